// chipdrv_w25bxx: the W25Bxx family. It leaves the block-erase opcode as the
// host set it, and its batch erase lifts and restores block protection.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;

constexpr TemplateShape kShape{.beforeRead = kObjectAndConnection,
                               .batchErase = {kObjectAndConnection, Protection::Bracketed}};

class CW25Bxx final : public SerialFlashFamily {
public:
    CW25Bxx() : SerialFlashFamily("CW25Bxx", kShape, SerialFlashPartMaskProtect()) {}

protected:
    void writeCommandBytes(CSerialFlashCmdTable& table, const memory_id&) const override
    {
        const uint8_t blockErase = table.blockErase;
        WriteTemplateBytes(table);
        table.blockErase = blockErase;
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CW25Bxx);
KOVA_NOR_EXIT_EXPORT(CW25Bxx);
KOVA_NOR_BLANKCHECK_EXPORT(CW25Bxx);
