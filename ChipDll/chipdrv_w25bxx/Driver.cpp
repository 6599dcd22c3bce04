// chipdrv_w25bxx: the W25Bxx family. It leaves the block-erase opcode as the
// host set it, and its batch erase lifts and restores block protection.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CW25Bxx final : public SerialFlashFamily {
public:
    CW25Bxx()
        : SerialFlashFamily({.className = "CW25Bxx",
                             .commands = {{&T::RDSR, 0x05}, {&T::WRSR, 0x01}, {&T::chipErase, 0xC7},
                                          {&T::modeWrite, 1}, {&T::modeRead, 2}},
                             .shape = {.beforeRead = kObjectAndConnection,
                                       .batchErase = {kObjectAndConnection, Protection::Bracketed}}},
                            SerialFlashPartMaskProtect())
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CW25Bxx);
KOVA_NOR_EXIT_EXPORT(CW25Bxx);
KOVA_NOR_BLANKCHECK_EXPORT(CW25Bxx);
