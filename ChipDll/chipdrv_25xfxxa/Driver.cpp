// chipdrv_25xfxxa: SST25VF0xxA parts. Status writes are armed by EWSR (0x50)
// instead of write enable, chip erase is 0x60, and the programmer programs them
// by byte auto-address-increment (transfer mode 3).
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/QuadCommandExports.h"
#include "kova/chipdrv/SstSteps.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class C25xFxxA final : public EwsrFamily {
public:
    C25xFxxA()
        : EwsrFamily({.className = "C25xFxxA",
                      .commands = {{&T::RDSR, 0x05}, {&T::WRSR, 0x01}, {&T::chipErase, 0x60}, {&T::modeWrite, 3},
                                   {&T::modeRead, 1}}},
                     {"C25xFxxA::doWRSR(cSR=%d,Index=%d)", "C25xFxx::DoEWSR(Index=%d)"})
    {
    }

    bool writeSR2(uint16_t value, int usbIndex) override
    {
        return passes(kObject) && SerialFlashFamily::writeSR2(value, usbIndex);
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(C25xFxxA);
KOVA_NOR_EXIT_EXPORT(C25xFxxA);
KOVA_NOR_BLANKCHECK_EXPORT(C25xFxxA);
KOVA_NOR_QUAD_COMMAND_EXPORTS();
