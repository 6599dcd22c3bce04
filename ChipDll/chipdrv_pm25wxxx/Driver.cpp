// chipdrv_pm25wxxx: parts with four block-protect bits and the quad-enable bit 6
// of status register 1. Reads for the hex editor, programs, verifies and blank
// checks switch quad on around the transfer when the context asks for quad I/O;
// the batch erase lifts and restores block protection.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/chipdrv/QuadEnable.h"

namespace {

using namespace kova::chipdrv;

// BP0..BP3 and the status-register protect bit; the quad-enable bit is kept.
constexpr ProtectMasks kMasks{.pmask = 0xBC, .keep = 0x43, .check = 0xBC};

class CPM25Wxxx final : public SerialFlashFamily {
public:
    CPM25Wxxx()
        : SerialFlashFamily({.className = "CPM25Wxxx",
                             .shape = {.beforeRead = kObjectAndConnection,
                                       .batchErase = {kObjectAndConnection, Protection::Bracketed}}},
                            SerialFlashPartMaskProtect(kMasks), std::make_unique<StatusQuadEnable>())
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CPM25Wxxx);
KOVA_NOR_EXIT_EXPORT(CPM25Wxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CPM25Wxxx);
