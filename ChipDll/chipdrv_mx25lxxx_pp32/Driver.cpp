// chipdrv_mx25lxxx_pp32: Macronix parts programmed with the quad page program
// (mode 0x0A, the opcode the mode implies); the batch erase lifts and restores
// block protection.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;

constexpr TemplateShape kShape{.batchErase = {kObjectAndConnection, Protection::Bracketed}};

class CMX25Lxxx_PP32 final : public SerialFlashFamily {
public:
    CMX25Lxxx_PP32() : SerialFlashFamily("CMX25Lxxx_PP32", kShape, SerialFlashPartMaskProtect()) {}

protected:
    void writeCommandBytes(CSerialFlashCmdTable& table, const memory_id&) const override
    {
        WriteTemplateBytes(table);
        table.WREN = 0x06;
        table.modeWrite = 0x0A;
        table.WriteCom = 0xFF;
        table.ReadCom = 0xFF;
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CMX25Lxxx_PP32);
KOVA_NOR_EXIT_EXPORT(CMX25Lxxx_PP32);
KOVA_NOR_BLANKCHECK_EXPORT(CMX25Lxxx_PP32);
