/*
 * Writes the status register of chips that want an enable instruction (0x50) sent straight before
 * the WRSR byte from the command table; EwsrMaskProtect routes its status writes through here.
 */
#include "kova/chipdrv/SstSteps.h"

#include "kova/lib/DevSharedNames.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace kova::chipdrv {

namespace {
constexpr uint8_t kEnableWriteStatus = 0x50;
}

bool EwsrStatusWrite(const SerialFlashFamily& family, const EwsrLogLines& log, uint8_t value, int usbIndex)
{
    // log.write must be a format that takes the value and then the index; log.enable takes the
    // index alone.
    log_level_add_ascii(0, log.write, value, usbIndex);
    const CKovaContext* ctx = family.binding().context;
    if (!ctx || !CUSB_IsOpen(false) || !TQ_waitForWIP(usbIndex)) return false;
    log_level_add_ascii(0, log.enable, usbIndex);
    // A lost EWSR shows in the status read back by the caller.
    if (CUSB_IsOpen(false)) Dev_SendOutOnlyInstruction({kEnableWriteStatus}, usbIndex);
    return Dev_SendOutOnlyInstruction({ctx->bus(usbIndex).SerialFlashCmdTable.WRSR, value}, usbIndex);
}

void EwsrMaskProtect::writeStatus(const SerialFlashFamily& family, uint8_t value, int usbIndex) const
{
    EwsrStatusWrite(family, log_, value, usbIndex);
}

}  // namespace kova::chipdrv
