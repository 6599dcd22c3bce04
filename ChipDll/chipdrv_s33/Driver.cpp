// chipdrv_s33: the xxxS33x family; its batch erase lifts and restores block
// protection.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;

class CxxxS33x final : public SerialFlashFamily {
public:
    CxxxS33x()
        : SerialFlashFamily({.className = "CxxxS33x",
                             .shape = {.beforeRead = kObjectAndConnection,
                                       .batchErase = {kObjectAndConnection, Protection::Bracketed}}},
                            ChipPartMaskProtect())
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CxxxS33x);
KOVA_NOR_EXIT_EXPORT(CxxxS33x);
KOVA_NOR_BLANKCHECK_EXPORT(CxxxS33x);
