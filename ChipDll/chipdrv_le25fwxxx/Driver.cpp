// chipdrv_le25fwxxx: the LE25FWxxx family: no protect step; its chip erase tests
// only the connection.
#include "kova/chipdrv/NorExports.h"

namespace {

using namespace kova::chipdrv;

class CLE25FWxxx final : public SerialFlashFamily {
public:
    CLE25FWxxx()
        : SerialFlashFamily({.className = "CLE25FWxxx",
                             .shape = {.beforeRead = kConnection,
                                       .chipErase = {kConnection},
                                       .rangeProgram = {kObjectAndConnection}}})
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CLE25FWxxx);
KOVA_NOR_EXIT_EXPORT(CLE25FWxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CLE25FWxxx);
