// chipdrv_a25lqxxx: AMIC A25LQ parts: the plain template with register exports of
// its own (the second status register read by control request, a two-byte status
// write) and the quad-command state forwarded to the command library.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;

constexpr uint8_t kReadSR2 = 0x35;

class CA25LQxxx final : public SerialFlashFamily {
public:
    CA25LQxxx()
        : SerialFlashFamily({.className = "CA25LQxxx", .shape = {.protectAgainAfterFailure = true}},
                            ChipPartMaskProtect())
    {
    }

    bool readSR2(uint8_t* value, int usbIndex) override
    {
        if (!value || !passes(kObject)) return false;
        log_level_add_ascii(0, "CA25LQxxx::doRDSR2(cSR,Index=%d)", usbIndex);
        return CUSB_IsOpen(false) && ReadRegisterByRequest(kReadSR2, *value, usbIndex);
    }

    bool writeSR2(uint16_t value, int usbIndex) override
    {
        if (!passes(kObject)) return false;
        log_level_add_ascii(0, "CA25LQxxx::doWRSR(cSR=0x%x,Index=%d)", value, usbIndex);
        return CUSB_IsOpen(false) && WriteStatusPair(*this, value, usbIndex);
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CA25LQxxx);
KOVA_NOR_EXIT_EXPORT(CA25LQxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CA25LQxxx);

KOVA_CHIP_EXPORT bool Chip_SetEnableQuadCmd(bool enable, int usbIndex) { return TQ_SetEnableQuadCmd(enable, usbIndex); }
KOVA_CHECK_CHIP_EXPORT(Chip_SetEnableQuadCmd, Chip_SetEnableQuadCmd_t);
KOVA_CHIP_EXPORT bool Chip_GetEnableQuadCmd(int usbIndex) { return TQ_GetEnableQuadCmd(usbIndex); }
KOVA_CHECK_CHIP_EXPORT(Chip_GetEnableQuadCmd, Chip_GetEnableQuadCmd_t);
