/*
 * Sets the quad-enable bit in the second status register around an operation and restores its
 * former state, through exchangeable reader and writer functions. Calls nest: a per-programmer
 * depth lets just the outermost switch-on and its matching switch-off touch the chip. The entered
 * hook runs once the bit reads back as set, the leaving hook before the bit is restored.
 */
#include "kova/chipdrv/SecondRegisterQuad.h"

#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/platform/Delay.h"

namespace kova::chipdrv {

namespace {
constexpr uint32_t kSettleMs = 100;
}  // namespace

bool SecondRegisterQuadEnable::WriteBoth(uint8_t sr1, uint8_t sr2, int usbIndex)
{
    return TQ_Write2SR(uint16_t(sr1 << 8 | sr2), usbIndex);
}

bool SecondRegisterQuadEnable::WriteSecond(uint8_t, uint8_t sr2, int usbIndex) { return TQ_WriteSR2(sr2, usbIndex); }

bool SecondRegisterQuadEnable::ReadBoth(uint8_t& sr1, uint8_t& sr2, int usbIndex)
{
    return TQ_ReadSR(&sr1, usbIndex) && TQ_ReadSR2(&sr2, usbIndex);
}

SecondRegisterQuadEnable::SecondRegisterQuadEnable(Writer writer, int readBacks, Reader reader)
    : writer_(std::move(writer)), readBacks_(readBacks), reader_(std::move(reader))
{
}

bool SecondRegisterQuadEnable::apply(const SerialFlashFamily& family, bool wanted, bool on, int usbIndex)
{
    log_level_add_ascii(0, "%s::EnableQuadIO(bENQuad=%s,boRW=%s,Index=%d)", family.className(), BoolText(wanted),
                        BoolText(on), usbIndex);
    if (!wanted) return true;
    State* state = state_.at(usbIndex);
    if (!state) return false;
    // With two nested switch-ons the depth goes to 1 and then 2; the first switch-off drops it to
    // 1 and returns, the second restores the register. Without the count, the inner pair would end
    // quad mode under the outer one.
    if (on && state->depth > 0) return ++state->depth > 0;
    if (!on && state->depth > 1) return --state->depth > 0;
    uint8_t sr1 = 0, sr2 = 0;
    if (on) {
        if (!reader_(sr1, sr2, usbIndex)) return false;
        state->saved = sr2 & kQuadEnable;
        writer(family)(sr1, uint8_t(sr2 | kQuadEnable), usbIndex);  // the read-back decides
        platform::DelayMs(kSettleMs);
        for (int reads = 0; reads < readBacks_; ++reads) {
            const bool shows = reader_(sr1, sr2, usbIndex) && (sr2 & kQuadEnable);
            platform::DelayMs(kSettleMs);
            if (!shows) continue;
            if (entered(usbIndex)) {
                state->depth = 1;
                return true;
            }
            writer(family)(sr1, uint8_t((sr2 & ~kQuadEnable) | state->saved), usbIndex);  // back as found
            return false;
        }
        return false;
    }
    state->depth = 0;
    // A refusal here does not stop the register from being restored; it is joined to the result at
    // the end.
    const bool left = leaving(usbIndex);
    if (!reader_(sr1, sr2, usbIndex)) return false;
    const bool written = writer(family)(sr1, uint8_t((sr2 & ~kQuadEnable) | state->saved), usbIndex);
    platform::DelayMs(kSettleMs);
    return left && written;
}

}  // namespace kova::chipdrv
