// chipdrv_mcf: the flash of MCF microcontrollers behind their VuRodu interface
// (the engine enters it before the operation): read 0x03, no protect step; its
// Chip_Exit keeps the family object.
#include "kova/chipdrv/NorExports.h"

namespace {

using namespace kova::chipdrv;

constexpr TemplateShape kShape{.beforeRead = kObjectAndConnection,
                               .chipErase = {kObjectAndConnection, Protection::None},
                               .rangeProgram = {kObjectAndConnection, Protection::None},
                               .batchErase = {kConnection, Protection::None}};

class CMCF final : public SerialFlashFamily {
public:
    CMCF() : SerialFlashFamily("CMCF", kShape) {}

protected:
    void writeCommandBytes(CSerialFlashCmdTable& table, const memory_id&) const override
    {
        WriteTemplateBytes(table);
        table.ReadCom = 0x03;
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CMCF);
KOVA_NOR_EXIT_KEEPS_FAMILY_EXPORT();
KOVA_NOR_BLANKCHECK_EXPORT(CMCF);
