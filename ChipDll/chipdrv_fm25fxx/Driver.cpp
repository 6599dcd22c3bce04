// chipdrv_fm25fxx: the FM25Fxx family. Its program does not test the connection,
// and the library has no blank check: the hosts report a blank check as a missing
// export.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;

class CFM25Fxx final : public SerialFlashFamily {
public:
    CFM25Fxx()
        : SerialFlashFamily({.className = "CFM25Fxx", .shape = {.rangeProgram = {kObject, Protection::Bracketed}}},
                            SerialFlashPartMaskProtect())
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CFM25Fxx);
KOVA_NOR_EXIT_EXPORT(CFM25Fxx);
