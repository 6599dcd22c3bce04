// chipdrv_mx25lxxx_pp32: Macronix parts programmed with the quad page program
// (mode 0x0A, the opcode the mode implies); the batch erase lifts and restores
// block protection.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CMX25Lxxx_PP32 final : public SerialFlashFamily {
public:
    CMX25Lxxx_PP32()
        : SerialFlashFamily({.className = "CMX25Lxxx_PP32",
                             .commands = TemplateBytes({{&T::WREN, 0x06}, {&T::modeWrite, 0x0A},
                                                        {&T::WriteCom, 0xFF}, {&T::ReadCom, 0xFF}}),
                             .shape = {.batchErase = {kObjectAndConnection, Protection::Bracketed}}},
                            SerialFlashPartMaskProtect())
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CMX25Lxxx_PP32);
KOVA_NOR_EXIT_EXPORT(CMX25Lxxx_PP32);
KOVA_NOR_BLANKCHECK_EXPORT(CMX25Lxxx_PP32);
