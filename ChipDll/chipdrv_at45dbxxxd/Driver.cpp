// chipdrv_at45dbxxxd: the AT45DBxxxD DataFlash family, with the 1024/1056-byte
// pages of the 64 Mbit part; reads through the command library and takes the
// automatic-unprotect flag from the chip part of the export's context.
#include "kova/chipdrv/DataFlashFamily.h"
#include "kova/chipdrv/NorExports.h"

namespace {

using namespace kova::chipdrv;

class CAT45DBxxxD final : public DataFlashFamily {
public:
    CAT45DBxxxD()
        : DataFlashFamily({.className = "CAT45DBxxxD",
                           .midPageIds = {0x1F2600, 0x1F2700},
                           .largePageId = 0x1F2800,
                           .unprotectFlag = UnprotectFlag::ExportChipPart,
                           .writeSRNeedsObject = true})
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CAT45DBxxxD);
KOVA_NOR_EXIT_EXPORT(CAT45DBxxxD);
KOVA_NOR_BLANKCHECK_EXPORT(CAT45DBxxxD);
KOVA_DATAFLASH_EXPORTS(CAT45DBxxxD);
