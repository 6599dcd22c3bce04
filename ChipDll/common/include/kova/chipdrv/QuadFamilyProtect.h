// Protect steps of the quad-enable families: the mask step with the entry line
// "C::ProtectBlock(bProtect=..,Index=..)", and its form whose closing text waits
// for the protect write that follows an unprotect, so that an unprotect and the
// re-protect of one operation end with a single closing line.
#pragma once
#include "kova/chipdrv/ProtectSteps.h"

namespace kova::chipdrv {

class NamedMaskProtect : public MaskProtect {
public:
    NamedMaskProtect(ProtectMasks masks, UnprotectFlag flag, FinishText finish = FinishText::AfterUnprotect)
        : MaskProtect(masks, flag, true, finish)
    {
    }

protected:
    void logEntry(const SerialFlashFamily& family, bool protect, int usbIndex) override;
};

class TiedFinishProtect final : public NamedMaskProtect {
public:
    TiedFinishProtect(ProtectMasks masks, UnprotectFlag flag, const char16_t* finishText)
        : NamedMaskProtect(masks, flag), finishText_(finishText)
    {
    }

protected:
    void reportWritten(const SerialFlashFamily& family, bool unprotecting, uint8_t written, int usbIndex) override;

private:
    const char16_t* finishText_;
    // Set by an unprotect of protected blocks until a protect write reports it.
    PerProgrammer<bool> blocksUnprotected_;
};

namespace texts {
inline constexpr char16_t kUnprotectFinishedShort[] = u"Unprotecting blocks finish.";
}  // namespace texts

}  // namespace kova::chipdrv
