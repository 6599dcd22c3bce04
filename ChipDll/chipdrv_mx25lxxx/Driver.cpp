// chipdrv_mx25lxxx: Macronix MX25L / MX25U / MX66 parts with the two write-protect
// modes. In individual mode it lifts the block locks by the gang unlock, or block
// by block for the parts that need it; a chip that the command library reports in
// quad-command (QPI) state is taken to SPI mode before each operation (leave QPI,
// programmer I/O mode reset, target supply cycled) and put back afterwards.
#include <string_view>

#include "kova/chipdrv/ControlRegisters.h"
#include "kova/chipdrv/MacronixWp.h"
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/QuadEnable.h"
#include "kova/lib/DevSharedNames.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/platform/Delay.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr uint8_t kGangUnlock = 0x98, kSingleUnlock = 0x39, kLeaveQpi = 0xF5, kEnterQpi = 0x35;
constexpr uint32_t k4K = 0x1000, k64K = 0x10000;
// The parts whose locks are lifted block by block.
constexpr std::u16string_view kBlockByBlockParts[] = {u"MX25L6436E", u"MX25U4033E"};

bool UnlocksBlockByBlock(const memory_id& chip)
{
    for (auto part : kBlockByBlockParts)
        if (chip.TypeName.find(part) != std::u16string::npos) return true;
    return false;
}


class MacronixLProtect final : public ProtectStep {
public:
    bool apply(const SerialFlashFamily& family, CKovaContext* ctx, bool protect, int usbIndex) override;

private:
    static bool unlockBlockByBlock(const memory_id& chip, int usbIndex);
    MaskProtect masks_{kMacronixMasks, UnprotectFlag::FamilySerialFlashPart, false};
};

class CMX25Lxxx final : public MacronixWpFamily {
public:
    CMX25Lxxx()
        : MacronixWpFamily({.className = "CMX25Lxxx",
                            .commands = TemplateBytes({{&T::WREN, 0x06}, {&T::WriteCom, 0x02}, {&T::ReadCom, 0x0B}}),
                            .shape = {.beforeRead = kObjectAndConnection,
                                      .batchErase = {kObjectAndConnection, Protection::Bracketed}}},
                           std::make_unique<MacronixLProtect>(), std::make_unique<StatusQuadEnable>())
    {
    }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        return ctx && passes(kObjectAndConnection) && leaveQpi(usbIndex) &&
               SerialFlashFamily::beforeRead(ctx, usbIndex);
    }
    bool afterRead(CKovaContext* ctx, int usbIndex) override
    {
        return SerialFlashFamily::afterRead(ctx, usbIndex) && backToQpi(usbIndex);
    }
    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange* verifyRange,
                     int usbIndex) override
    {
        return inSpi(kObject, usbIndex, [&] { return SerialFlashFamily::rangeVerify(ctx, range, verifyRange, usbIndex); });
    }
    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        return inSpi(kObject, usbIndex, [&] { return SerialFlashFamily::rangeBlankCheck(ctx, range, usbIndex); });
    }
    bool chipErase(CKovaContext* ctx, int usbIndex) override
    {
        return inSpi(kObjectAndConnection, usbIndex, [&] { return SerialFlashFamily::chipErase(ctx, usbIndex); });
    }
    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        return inSpi(kObjectAndConnection, usbIndex,
                     [&] { return SerialFlashFamily::rangeProgram(ctx, range, usbIndex); });
    }
    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx) return false;
        return inSpi(kObjectAndConnection, usbIndex, [&] {
            return runProtected(Protection::Bracketed, ctx, usbIndex, [&] {
                return runWithQuad(ctx->bus(usbIndex).is_EnWriteQuadIO, usbIndex,
                                   [&] { return TQ_BatchErase(sectorStarts, usbIndex); });
            });
        });
    }

private:
    // The guard, SPI mode, the step and QPI again; a failed step leaves the chip in SPI mode.
    bool inSpi(Guard guard, int usbIndex, const std::function<bool()>& step)
    {
        return passes(guard) && leaveQpi(usbIndex) && step() && backToQpi(usbIndex);
    }

    bool leaveQpi(int usbIndex) const
    {
        log_level_add_ascii(0, "CMX25Lxxx::StartofOperation(Index=%d)", usbIndex);
        if (!TQ_GetEnableQuadCmd(usbIndex)) return true;
        if (!TQ_waitForWIP(usbIndex)) return false;
        Dev_SendOutOnlyInstruction({kLeaveQpi}, usbIndex);
        // The chip answers on one line from here on: the programmer follows before
        // the status is polled again.
        if (!singleIoMode(usbIndex) || !TQ_waitForWIP(usbIndex)) return false;
        cycleSupply(usbIndex);
        return true;
    }

    bool backToQpi(int usbIndex) const
    {
        log_level_add_ascii(0, "CMX25Lxxx::EndofOperation(Index=%d)", usbIndex);
        if (!TQ_GetEnableQuadCmd(usbIndex)) return true;
        if (!TQ_waitForWIP(usbIndex)) return false;
        Dev_SendOutOnlyInstruction({kEnterQpi}, usbIndex);
        // The programmer frames on four lines again, as the chip now expects.
        return TQ_SetEnableQuadCmd(true, usbIndex) && TQ_waitForWIP(usbIndex);
    }

    // The programmer back to single I/O.
    static bool singleIoMode(int usbIndex)
    {
        log_level_add_ascii(0, "CMX25Lxxx::SetIOMode(value=%d,Index=%d)", 0, usbIndex);
        CNTRPIPE_RQ rq;
        rq.Request = CNTRPIPE_RQ::REQ_SET_IO_MODE;
        rq.Value = 0;
        return CUSB_OutCtrlRequest(rq, {}, usbIndex);
    }

    // The target's supply cycled, back on at the supply the host applied.
    void cycleSupply(int usbIndex) const
    {
        const CKovaContext* ctx = binding().context;
        const int32_t applied = ctx ? (ctx->power.Misc_Vcc ? ctx->power.Misc_Vcc : ctx->power.currentVcc) : 0;
        // Without a supply to come back to, the target is not switched off.
        if (applied <= 0 || applied > 0xFFFF) return;
        setVcc(0, usbIndex);
        kova::platform::DelayMs(100);
        setVcc(uint16_t(applied), usbIndex);
        kova::platform::DelayMs(100);
    }

    static bool setVcc(uint16_t code, int usbIndex)
    {
        log_level_add_ascii(0, "CMX25Lxxx::SetVccPower(v=%d,Index=%d)", code, usbIndex);
        CNTRPIPE_RQ rq;
        rq.Request = CNTRPIPE_RQ::REQ_SET_VCC;
        rq.Value = code;
        if (!CUSB_OutCtrlRequest(rq, {}, usbIndex)) return false;
        if (code) kova::platform::DelayMs(200);
        return true;
    }
};

bool MacronixLProtect::apply(const SerialFlashFamily& base, CKovaContext* ctx, bool protect, int usbIndex)
{
    const auto& family = static_cast<const MacronixWpFamily&>(base);
    log_level_add_ascii(0, "CMX25Lxxx::ProtectBlock(m_c,bProtect=%s,Index=%d)", BoolText(protect), usbIndex);
    if (!family.individualMode(usbIndex) || !family.wpInfoShown()) return masks_.apply(family, ctx, protect, usbIndex);
    CKovaContext* own = family.binding().context;
    if (!own || !own->serialFlash.ApplyUnProtectBlock || !own->serialFlash.EnableUnprotectWPMode) {
        ReportUnprotectRefused(family);
        return false;
    }
    own->serialFlash.is_ProtectAfterOperation = true;
    // The lock bits are not set again: they come back locked at the next power-up.
    if (protect) return true;
    const memory_id* chip = family.binding().chip;
    if (chip && UnlocksBlockByBlock(*chip)) return unlockBlockByBlock(*chip, usbIndex);
    if (!TQ_waitForWEL(usbIndex)) return false;
    return Dev_SendOutOnlyInstruction({kGangUnlock}, usbIndex);
}

// Every block's lock lifted one by one: the first and last 64 KB in 4 KB units,
// the others once per record sector. The first unlock that fails fails the step.
bool MacronixLProtect::unlockBlockByBlock(const memory_id& chip, int usbIndex)
{
    log_level_add_ascii(0, "CMX25Lxxx::doUnlockAdvanceProtection(USBIndex=%d)", usbIndex);
    const uint64_t size = chip.ChipSizeInByte, step = chip.SectorSizeInByte;
    if (!step) return false;
    auto unlock = [usbIndex](uint64_t address) {
        return TQ_waitForWEL(usbIndex) &&
               ControlInstruction(AddressedInstruction(kSingleUnlock, uint32_t(address), 3), usbIndex) &&
               TQ_waitForWIP(usbIndex);
    };
    for (uint64_t a = 0; a < size; a += step) {
        if (a == 0 || a + k64K == size) {
            for (uint64_t b = a; b < a + k64K; b += k4K)
                if (!unlock(b)) return false;
        } else if (!unlock(a)) {
            return false;
        }
    }
    log_level_add_ascii(0, "\t\tdoUnlockAdvanceProtection(USBIndex=%d) return true", usbIndex);
    return true;
}

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CMX25Lxxx);
KOVA_NOR_EXIT_EXPORT(CMX25Lxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CMX25Lxxx);
KOVA_MX_WPMODE_EXPORTS(CMX25Lxxx);
