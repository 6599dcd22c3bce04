// chipdrv_mcf: the flash of MCF microcontrollers behind their VuRodu interface
// (the engine enters it before the operation): read 0x03, no protect step; its
// Chip_Exit keeps the family object.
#include "kova/chipdrv/NorExports.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CMCF final : public SerialFlashFamily {
public:
    CMCF()
        : SerialFlashFamily({.className = "CMCF",
                             .commands = TemplateBytes({{&T::ReadCom, 0x03}}),
                             .shape = {.beforeRead = kObjectAndConnection,
                                       .chipErase = {kObjectAndConnection},
                                       .rangeProgram = {kObjectAndConnection},
                                       .batchErase = {kConnection}}})
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CMCF);
KOVA_NOR_EXIT_KEEPS_FAMILY_EXPORT();
KOVA_NOR_BLANKCHECK_EXPORT(CMCF);
