// chipdrv_fm25qxx: the FM25Qxx family; the template with the automatic-unprotect
// flag of the serial-flash part.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;

class CFM25Qxx final : public SerialFlashFamily {
public:
    CFM25Qxx() : SerialFlashFamily({.className = "CFM25Qxx"}, SerialFlashPartMaskProtect()) {}
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CFM25Qxx);
KOVA_NOR_EXIT_EXPORT(CFM25Qxx);
KOVA_NOR_BLANKCHECK_EXPORT(CFM25Qxx);
