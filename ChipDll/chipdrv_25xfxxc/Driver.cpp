// chipdrv_25xfxxc: SST25VF064C-type parts: the plain template with chip erase 0x60,
// BP0..BP3 and the lock bit as protection, and register writes only while the
// family object exists.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

// BP0..BP3 and BPL; BP0..BP3 must read back as written.
constexpr ProtectMasks kMasks{.pmask = 0xBC, .keep = 0x43, .check = 0x3C};

class C25xFxxC final : public SerialFlashFamily {
public:
    C25xFxxC()
        : SerialFlashFamily({.className = "C25xFxxC",
                             .commands = {{&T::RDSR, 0x05}, {&T::WRSR, 0x01}, {&T::chipErase, 0x60},
                                          {&T::modeWrite, 1}, {&T::modeRead, 1}, {&T::blockErase, 0xD8},
                                          {&T::WriteCom, 0x02}}},
                            ChipPartMaskProtect(kMasks))
    {
    }

    bool writeSR(uint8_t value, int usbIndex) override
    {
        return passes(kObject) && SerialFlashFamily::writeSR(value, usbIndex);
    }
    bool writeSR2(uint16_t value, int usbIndex) override
    {
        return passes(kObject) && SerialFlashFamily::writeSR2(value, usbIndex);
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(C25xFxxC);
KOVA_NOR_EXIT_EXPORT(C25xFxxC);
KOVA_NOR_BLANKCHECK_EXPORT(C25xFxxC);
