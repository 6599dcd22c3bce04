// chipdrv_at45dbxxxe: the AT45DBxxxE DataFlash family. It reads the chip itself
// (file names made unique), reads the page mode again before each program and
// takes the automatic-unprotect flag from its own context's serial-flash part.
#include "kova/chipdrv/DataFlashFamily.h"
#include "kova/chipdrv/NorExports.h"

namespace {

using namespace kova::chipdrv;

class CAT45DBxxxE final : public DataFlashFamily {
public:
    CAT45DBxxxE()
        : DataFlashFamily({.className = "CAT45DBxxxE",
                           .midPageIds = {0x1F2600, 0x1F2701},
                           .unprotectFlag = UnprotectFlag::FamilySerialFlashPart,
                           .ownRead = true,
                           .redetectBeforeProgram = true,
                           .writeEnableReads = 6})
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CAT45DBxxxE);
KOVA_NOR_EXIT_EXPORT(CAT45DBxxxE);
KOVA_NOR_BLANKCHECK_EXPORT(CAT45DBxxxE);
KOVA_DATAFLASH_EXPORTS(CAT45DBxxxE);
