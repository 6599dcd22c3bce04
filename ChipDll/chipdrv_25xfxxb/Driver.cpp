// chipdrv_25xfxxb: SST25VF0xxB and SST25WF parts. Status writes are armed by EWSR
// (0x50) instead of write enable, chip erase is 0x60, and the programmer programs
// them by word auto-address-increment (transfer mode 4).
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/QuadCommandExports.h"
#include "kova/chipdrv/SstSteps.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class C25xFxxB final : public EwsrFamily {
public:
    C25xFxxB()
        : EwsrFamily({.className = "C25xFxxB",
                      .commands = {{&T::RDSR, 0x05}, {&T::WRSR, 0x01}, {&T::chipErase, 0x60}, {&T::modeWrite, 4},
                                   {&T::modeRead, 1}, {&T::WRDI, 0x04}, {&T::blockErase, 0xD8}}},
                     {"C25xFxx::doWRSR(cSR=0x%x,Index=%d)", "C25xFxxB::DoEWSR(Index=%d)"})
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(C25xFxxB);
KOVA_NOR_EXIT_EXPORT(C25xFxxB);
KOVA_NOR_BLANKCHECK_EXPORT(C25xFxxB);
KOVA_NOR_QUAD_COMMAND_EXPORTS();
