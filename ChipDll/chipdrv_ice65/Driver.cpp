// chipdrv_ice65: iCE65 FPGAs configured over SPI: a program sends the image as a
// configuration stream (mode 7); the chip erase goes to the command library
// without any guard.
#include "kova/chipdrv/NorExports.h"
#include "kova/lib/WireProtocol.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CiCE65 final : public SerialFlashFamily {
public:
    CiCE65()
        : SerialFlashFamily({.className = "CiCE65",
                             .commands = {{&T::modeWrite, kova::wire::kWriteConfigStream}},
                             .shape = {.chipErase = {kNoGuard}, .rangeProgram = {kConnection}}})
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CiCE65);
KOVA_NOR_EXIT_EXPORT(CiCE65);
KOVA_NOR_BLANKCHECK_EXPORT(CiCE65);
