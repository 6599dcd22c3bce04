// chipdrv_mx25rxxx: Macronix MX25R parts with the two write-protect modes; the
// configuration register is set to high-performance mode at every protect step.
#include "kova/chipdrv/MacronixWp.h"
#include "kova/chipdrv/NorExports.h"

namespace {

class CMX25Rxxx final : public kova::chipdrv::MacronixRFamily {
public:
    CMX25Rxxx() : MacronixRFamily("CMX25Rxxx", "doWRCR") {}
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CMX25Rxxx);
KOVA_NOR_EXIT_EXPORT(CMX25Rxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CMX25Rxxx);
KOVA_MX_WPMODE_EXPORTS(CMX25Rxxx);
