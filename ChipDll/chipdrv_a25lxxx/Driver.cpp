// chipdrv_a25lxxx: the A25Lxxx family, the plain serial-flash template itself.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;

class CA25Lxxx final : public SerialFlashFamily {
public:
    CA25Lxxx() : SerialFlashFamily({.className = "CA25Lxxx"}, ChipPartMaskProtect()) {}
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CA25Lxxx);
KOVA_NOR_EXIT_EXPORT(CA25Lxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CA25Lxxx);
