// chipdrv_at25fsxxx: Atmel AT25FS parts: program mode 5 and read mode 1; the
// protect step sets the block-protect bits without the status lock bit, and
// writes no log line of its own.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CAT25FSxxx final : public SerialFlashFamily {
public:
    CAT25FSxxx()
        : SerialFlashFamily({.className = "CAT25FSxxx", .commands = TemplateBytes({{&T::modeWrite, 5}, {&T::modeRead, 1}})},
                            std::make_unique<BlockBitsProtect>(ProtectMasks{}, UnprotectFlag::ExportChipPart, false))
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CAT25FSxxx);
KOVA_NOR_EXIT_EXPORT(CAT25FSxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CAT25FSxxx);
