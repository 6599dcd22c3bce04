// chipdrv_at25fsxxx: Atmel AT25FS parts: program mode 5 and read mode 1; the
// protect step sets the block-protect bits without the status lock bit, and
// writes no log line of its own.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;

class CAT25FSxxx final : public SerialFlashFamily {
public:
    CAT25FSxxx()
        : SerialFlashFamily("CAT25FSxxx", TemplateShape{},
                            std::make_unique<BlockBitsProtect>(ProtectMasks{}, UnprotectFlag::ExportChipPart, false))
    {
    }

protected:
    void writeCommandBytes(CSerialFlashCmdTable& table, const memory_id&) const override
    {
        WriteTemplateBytes(table);
        table.modeWrite = 5;
        table.modeRead = 1;
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CAT25FSxxx);
KOVA_NOR_EXIT_EXPORT(CAT25FSxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CAT25FSxxx);
