// chipdrv_mx25vxxxf: Macronix MX25V parts: the MX25R family's driver under its own
// class name, whose configuration write logs itself as WRNVCR.
#include "kova/chipdrv/MacronixWp.h"
#include "kova/chipdrv/NorExports.h"

namespace {

class CMX25VxxxF final : public kova::chipdrv::MacronixRFamily {
public:
    CMX25VxxxF() : MacronixRFamily("CMX25VxxxF", "WRNVCR") {}
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CMX25VxxxF);
KOVA_NOR_EXIT_EXPORT(CMX25VxxxF);
KOVA_NOR_BLANKCHECK_EXPORT(CMX25VxxxF);
KOVA_MX_WPMODE_EXPORTS(CMX25VxxxF);
