/*
 * Switches a chip's quad-enable bit on for an operation and puts it back afterwards, by reading,
 * changing and writing one status register. The switch-on keeps the bit's earlier state per
 * programmer, so it has to come before the switch-off that merges that state back in.
 */
#include "kova/chipdrv/QuadEnable.h"

#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/platform/Delay.h"

namespace kova::chipdrv {

namespace {
constexpr uint32_t kSettleMs = 100;
constexpr int kReadBacks = 101;
}  // namespace

StatusQuadEnable::Register StatusQuadEnable::StatusRegister1Bit6() { return {TQ_ReadSR, TQ_WriteSR, 0x40}; }

StatusQuadEnable::StatusQuadEnable(Register where) : where_(where) {}

bool StatusQuadEnable::apply(const SerialFlashFamily& family, bool wanted, bool on, int usbIndex)
{
    log_level_add_ascii(0, "%s::EnableQuadIO(bENQuad=%s,boRW=%s,Index=%d)", family.className(), BoolText(on),
                        BoolText(wanted), usbIndex);
    if (!wanted) return true;
    uint8_t* saved = saved_.at(usbIndex);
    uint8_t value = 0;
    if (!saved || !where_.read(&value, usbIndex)) return false;
    if (on) {
        *saved = value & where_.bit;
        value |= where_.bit;
    } else {
        // A bit the chip had before the operation stays set.
        value = uint8_t((value & ~where_.bit) | *saved);
    }
    const bool written = where_.write(value, usbIndex);
    platform::DelayMs(kSettleMs);
    if (!on) return written;
    // Success needs a read-back that shows the bit. With 101 reads and a 100 ms wait after each
    // miss, a chip that never shows it fails after roughly 10 s.
    for (int reads = 0; reads < kReadBacks; ++reads) {
        if (where_.read(&value, usbIndex) && (value & where_.bit)) return true;
        platform::DelayMs(kSettleMs);
    }
    return false;
}

}  // namespace kova::chipdrv
