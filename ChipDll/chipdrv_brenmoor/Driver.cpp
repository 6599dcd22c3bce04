// chipdrv_brenmoor: the Brenmoor family: its own program mode (8), and a second
// status register written on its own.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/lib/chiplink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CBrenmoore final : public SerialFlashFamily {
public:
    CBrenmoore()
        : SerialFlashFamily({.className = "CBrenmoore", .commands = TemplateBytes({{&T::modeWrite, 8}})},
                            ChipPartMaskProtect())
    {
    }

    // The value is the second register's byte alone.
    bool writeSR2(uint16_t value, int usbIndex) override { return TQ_WriteSR2(uint8_t(value), usbIndex); }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CBrenmoore);
KOVA_NOR_EXIT_EXPORT(CBrenmoore);
KOVA_NOR_BLANKCHECK_EXPORT(CBrenmoore);
