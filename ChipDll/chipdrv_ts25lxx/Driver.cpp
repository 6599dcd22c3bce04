// chipdrv_ts25lxx: the TS25LXX family: no command bytes of its own and no protect
// step; every erase and program tests the family object and the connection.
#include "kova/chipdrv/NorExports.h"

namespace {

using namespace kova::chipdrv;

class CTS25Lxxx final : public SerialFlashFamily {
public:
    CTS25Lxxx()
        : SerialFlashFamily({.className = "CTS25Lxxx",
                             .commands = {},
                             .shape = {.beforeRead = kObjectAndConnection,
                                       .chipErase = {kObjectAndConnection},
                                       .rangeProgram = {kObjectAndConnection},
                                       .batchErase = {kObjectAndConnection}}})
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CTS25Lxxx);
KOVA_NOR_EXIT_EXPORT(CTS25Lxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CTS25Lxxx);
