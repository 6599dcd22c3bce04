// Deliberately broken copies of the plain FM25Qxx-style driver, each with one
// fault a driver author could make, built on the real driver frame. The test
// table (BrokenDriverTest.cpp) runs each against the emulator and expects a failed
// operation or a failed trace check, never "OK" with wrong content. The fault is
// chosen by the one KOVA_BROKEN_... definition the library is built with.
#include <algorithm>
#include <vector>

#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"

namespace {

using namespace kova::chipdrv;
using namespace std::chrono_literals;

// Unprotect by a status write of 0 after write enable, waited for in one of the
// broken ways (or properly, in the copies broken elsewhere).
class StatusZero final : public ProtectStep {
public:
    bool apply(const SerialFlashFamily&, CKovaContext*, bool protect, int usbIndex) override
    {
        if (protect) return true;
#if defined(KOVA_BROKEN_SKIPS_WREN)
        return Dev_SendOutOnlyInstruction({0x01, 0x00}, usbIndex);  // no write enable
#elif defined(KOVA_BROKEN_NEVER_POLLS_WIP)
        return TQ_WREN(usbIndex) && Dev_SendOutOnlyInstruction({0x01, 0x00}, usbIndex);  // no wait
#elif defined(KOVA_BROKEN_SLEEPS_TYPICAL)
        // The datasheet's typical status-write time instead of polling WIP.
        const bool sent = TQ_WREN(usbIndex) && Dev_SendOutOnlyInstruction({0x01, 0x00}, usbIndex);
        kova::platform::DelayFor(10ms);
        return sent;
#else
        return TQ_WriteSR(0x00, usbIndex);
#endif
    }
};

std::unique_ptr<ProtectStep> Protect()
{
#if defined(KOVA_BROKEN_SKIPS_UNPROTECT) || defined(KOVA_BROKEN_COUNTS_REFUSED_ERASE)
    return nullptr;
#else
    return std::make_unique<StatusZero>();
#endif
}

class CBroken final : public SerialFlashFamily {
public:
    CBroken() : SerialFlashFamily({.className = "CBroken"}, Protect()) {}

protected:
#if defined(KOVA_BROKEN_COUNTS_REFUSED_ERASE)
    // Chip erase by sector erases, each counted done once WIP reads clear (the
    // part drops WEL when it refuses, so WIP alone cannot tell).
    bool eraseChip(CKovaContext*, int usbIndex) override
    {
        const memory_id* chip = binding().chip;
        for (uint32_t a = 0; chip && a < chip->ChipSizeInByte; a += 0x10000) {
            if (!TQ_WREN(usbIndex) || !Dev_SendOutOnlyInstruction({0xD8, uint8_t(a >> 16), uint8_t(a >> 8), 0}, usbIndex) ||
                !TQ_waitForWIP(usbIndex))
                return false;
        }
        return true;
    }
#endif

#if defined(KOVA_BROKEN_PROGRAMS_512)
    // Program units of 512 bytes where the part's page is 256.
    bool programRange(CKovaContext* ctx, const CAddressRange& range, int usbIndex) override
    {
        const auto& t = ctx->serialFlash.SerialFlashCmdTable;
        if (!Dev_SendSetupPacketForBulkWrite(range, t.modeWrite, t.WriteCom, 512, 3, usbIndex)) return false;
        std::vector<uint8_t> packet;
        for (uint32_t done = 0; done < range.length();) {
            packet.resize(std::min<uint32_t>(0x10000, range.length() - done));
            if (vm_read(packet.data(), ctx->chip.file_buff_ptr[size_t(usbIndex)] + done, packet.size()) != VM_OK ||
                !CUSB_BulkPipeWrite(packet, usbIndex))
                return false;
            done += uint32_t(packet.size());
        }
        return true;
    }
#endif

#if defined(KOVA_BROKEN_LEAVES_QPI)
    // Enters QPI for its own reasons and never leaves it.
    bool programRange(CKovaContext* ctx, const CAddressRange& range, int usbIndex) override
    {
        return SerialFlashFamily::programRange(ctx, range, usbIndex) && Dev_SendOutOnlyInstruction({0x35}, usbIndex);
    }
#endif
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CBroken);
KOVA_NOR_EXIT_EXPORT(CBroken);
KOVA_NOR_BLANKCHECK_EXPORT(CBroken);
