// chipdrv_at25fxxx: Atmel AT25F parts: chip erase 0x62, sector erase 0x52, read
// 0x03 in read mode 1, program mode 5; the protect step sets the block-protect
// bits without the status lock bit.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CAT25Fxxx final : public SerialFlashFamily {
public:
    CAT25Fxxx()
        : SerialFlashFamily({.className = "CAT25Fxxx",
                             .commands = TemplateBytes({{&T::chipErase, 0x62}, {&T::modeWrite, 5}, {&T::modeRead, 1},
                                                        {&T::ReadCom, 0x03}, {&T::blockErase, 0x52}})},
                            std::make_unique<BlockBitsProtect>(ProtectMasks{}, UnprotectFlag::ExportChipPart))
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CAT25Fxxx);
KOVA_NOR_EXIT_EXPORT(CAT25Fxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CAT25Fxxx);
