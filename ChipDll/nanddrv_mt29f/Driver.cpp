// nanddrv_mt29f: the Micron MT29F SPI NAND family, the reference of the NAND frame.
// MT29F4G and MT29F8G parts can read continuously; the MT29F8G is two dies
// selected through feature register D0.
#include "kova/chipdrv/NandExports.h"

namespace {

using namespace kova::chipdrv;

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

class CMT29F final : public NandFamily {
public:
    CMT29F() : NandFamily({.className = "CMT29F", .statusRead = 0x0F, .statusWrite = 0x1F, .modeWrite = 1, .modeRead = 2}) {}

    unsigned dies(const memory_id& chip) const override { return Contains(chip.TypeName, u"MT29F8G") ? 2 : 1; }
    bool readsContinuously(const memory_id& chip) const override
    {
        return Contains(chip.TypeName, u"MT29F4G") || Contains(chip.TypeName, u"MT29F8G");
    }
};

}  // namespace

KOVA_NAND_COMMON_EXPORTS(CMT29F);
KOVA_NAND_READ_BRACKET_EXPORTS(CMT29F);
KOVA_NAND_SIZE_EXPORTS(CMT29F);
KOVA_NAND_ECC_EXPORT(CMT29F);
