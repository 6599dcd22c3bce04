/*
 * Logs protect calls and says the closing text once per unprotect and protect cycle, using a flag
 * kept for each programmer.
 */
#include "kova/chipdrv/QuadFamilyProtect.h"

#include "kova/lib/logsink.h"

namespace kova::chipdrv {

void NamedMaskProtect::logEntry(const SerialFlashFamily& family, bool protect, int usbIndex)
{
    log_level_add_ascii(0, "%s::ProtectBlock(bProtect=%s,Index=%d)", family.className(), BoolText(protect), usbIndex);
}

void TiedFinishProtect::reportWritten(const SerialFlashFamily& family, bool unprotecting, uint8_t written,
                                      int usbIndex)
{
    bool* pending = blocksUnprotected_.at(usbIndex);
    if (!pending) return;
    if (unprotecting) *pending = true;
    // A write without protect mask bits leaves the flag pending, so the text waits for the first
    // write that carries one.
    if (*pending && (written & masks().pmask)) {
        family.say(finishText_);
        *pending = false;
    }
}

}  // namespace kova::chipdrv
