// Macronix MX25UM / MX66UM / MX66LM octal parts (chipdrv_mx66um_octal) on the large
// serial-flash frame: one die, 4-byte commands, 16 MB windows, 512-byte reads and
// 256-byte programs, CRC-32 verify. Around a transfer whose octal option is set the
// chip goes to octal DTR (configuration register 2 address 0 := 0x02) and the
// programmer to I/O mode 0x89 with the clock of the DOPI clock table; afterwards
// both come back (0x00 in the octal framing, I/O mode 0, the user's SPIClock).
// Block protection by the status register's protect bits (0xFC), or in the
// individual write-protect mode, once the mode has been told, by 0x98 and 0xE4.
#include <array>
#include <string>

#include "kova/UsbTypes.h"
#include "kova/chipdrv/LargeFlashFamily.h"
#include "kova/chipdrv/MacronixWp.h"
#include "kova/lib/DevSharedNames.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/platform/Delay.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr uint8_t kWriteCr2 = 0x72;
constexpr uint8_t kSpiInterface = 0x00, kDopiInterface = 0x02;
constexpr uint32_t kInterfaceAddress = 0x000, kDummyAddress = 0x300;
constexpr uint8_t kDummy8Cycles = 0x06;
constexpr uint16_t kLeavingClock = 2;
constexpr uint8_t kGangUnlock = 0x98, kEraseLocks = 0xE4, kWel = 0x02;
// The engine's octal row: read and write mode 0x81, read 0xEE with eight dummy
// cycles, program 0x12, four address bytes.
constexpr TransferBytes kDopiRead{0x81, 0xEE, 4, 8};
constexpr TransferBytes kDopiWrite{0x81, 0x12, 4, 0};
constexpr uint8_t kDopiMode = 0x81;
constexpr TransferBytes kSpiRead{0x04, 0x0C, 4, 0};
constexpr TransferBytes kSpiWrite{0x09, 0x12, 4, 0};

// Programmer clock codes of DOPI reads by SPIClock: (B << 8) | A.
constexpr std::array<uint16_t, 8> kClockA{1, 7, 3, 11, 24, 49, 62, 124};
constexpr std::array<uint16_t, 8> kClockB{3, 2, 3, 11, 24, 49, 62, 124};

constexpr char16_t kClockOutOfRange[] = u"The SPI clock setting is out of range (0 to 7): the operation is not started.";

// Block protection of these parts: in the individual mode (WPSEL set, the mode
// told to the user) the gang unlock and the erase of the persistent locks; else the
// protect bits 0xFC of the status register.
class Mx66umProtect final : public MaskProtect {
public:
    // The closing text comes with every write that sets protect bits.
    Mx66umProtect()
        : MaskProtect({.pmask = 0xFC, .keep = 0x03, .check = 0xFC}, UnprotectFlag::ExportChipPart, true,
                      FinishText::AfterProtectingWrite)
    {
    }

    bool apply(const SerialFlashFamily& family, CKovaContext* exportContext, bool protect, int usbIndex) override;
};

class CMX66UM_Octal final : public LargeFlashFamily {
public:
    CMX66UM_Octal()
        : LargeFlashFamily({.className = "CMX66UM_Octal",
                            .commands = TemplateBytes({{&T::RDSR, 0x05},
                                                       {&T::WRSR, 0x01},
                                                       {&T::chipErase, 0xC7},
                                                       {&T::modeWrite, 0x09},
                                                       {&T::modeRead, 0x04},
                                                       {&T::WREN, 0x06},
                                                       {&T::blockErase, 0xDC},
                                                       {&T::WriteCom, 0x12},
                                                       {&T::ReadCom, 0x0C}}),
                            .windowedReadProgress = false},
                           std::make_unique<Mx66umProtect>())
    {
        log_level_add_ascii(0, "Enter CMX66UM_Octal::CMX66UM_Octal");
    }

    // Configuration register 2 at `address`: SPI framing while the chip is in SPI,
    // octal DTR framing while it is in DOPI.
    bool doWRCR2(bool spiFraming, uint8_t value, uint32_t address, int usbIndex)
    {
        log_level_add_ascii(0, "CMX66UM_Octal::doWRCR2(bENOctal=%s,cCR=0x%x,Addr=0x%x,USBIndex=%d)",
                            BoolText(spiFraming), value, address, usbIndex);
        const std::array<uint8_t, 4> a{uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                                       uint8_t(address)};
        if (spiFraming) {
            if (!TQ_waitForWEL(usbIndex)) return false;
            return Dev_SendOutOnlyInstruction({kWriteCr2, a[0], a[1], a[2], a[3], value}, usbIndex);
        }
        if (!TQ_waitForWEL_MXIC_Octal(usbIndex)) return false;
        return Dev_SendOutOnlyInstruction({uint8_t(~kWriteCr2), kWriteCr2, a[0], a[1], a[2], a[3], value, 0x00},
                                          usbIndex);
    }

    bool enableOctal(bool enable, int usbIndex)
    {
        if (!passes(kObject) || !ValidProgrammerIndex(usbIndex)) return false;
        if (enable) return doWRCR2(true, kDopiInterface, kInterfaceAddress, usbIndex);
        // The programmer goes to octal for the write and comes back to single I/O, so
        // a caller in I/O mode 0 reaches the chip and finds the programmer as it left it.
        const CKovaContext* ctx = binding().context;
        return leaveDopi(ctx ? uint16_t(ctx->chip.SPIClock) : kLeavingClock, usbIndex);
    }

    // Write-protect modes.
    void prependWPModeInfo(int usbIndex)
    {
        if (!exists()) return;
        // Marked as told only when the security register could be read.
        if (TellMacronixWpMode(*this, usbIndex)) wpInfoShown_ = true;
    }
    void enableUnprotectWPMode(bool enable)
    {
        if (exists()) StoreMacronixUnprotectWPMode(*this, enable);
    }
    bool isIndividualWPMode(int usbIndex)
    {
        if (!exists()) return false;
        log_level_add_ascii(0, "CMX66UM_Octal::IsIndividualWPMode(Index=%d)", usbIndex);
        uint8_t security = 0;
        return ReadMacronixSecurity(*this, security, usbIndex) && (security & kMacronixWpsel);
    }
    bool wpInfoShown() const { return wpInfoShown_; }

    // The individual-mode unlock: both instructions must be taken (write enable
    // seen, the latch cleared again once the chip is ready).
    bool doUnlockAdvanceProtection(int usbIndex)
    {
        log_level_add_ascii(0, "CMX66UM_Octal::doUnlockAdvanceProtection(Index=%d)", usbIndex);
        for (uint8_t opcode : {kGangUnlock, kEraseLocks}) {
            uint8_t status = 0;
            if (!TQ_waitForWEL(usbIndex) || !Dev_SendOutOnlyInstruction({opcode}, usbIndex) ||
                !ReadStatusSettled(status, usbIndex) || (status & kWel))
                return false;
        }
        return true;
    }

    bool startOfOperation(int) override { return true; }
    bool endOfOperation() override { return true; }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObject) || !ValidProgrammerIndex(usbIndex) || !CUSB_IsOpen(false)) return false;
        if (!clockAcceptable(*ctx)) return false;
        openOperation(usbIndex);
        const bool octal = ctx->bus(usbIndex).is_EnReadOctalIO;
        const bool on = switchOn(octal, usbIndex);
        log_level_add_ascii(0, "CMX66UM_Octal::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", "true", usbIndex);
        prepared_.get(usbIndex) = on;
        return on;
    }

    bool afterRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObject) || !ValidProgrammerIndex(usbIndex)) return false;
        prepared_.get(usbIndex) = false;
        log_level_add_ascii(0, "CMX66UM_Octal::EndofOperation(bENOctal=%s,Index=%d)",
                            BoolText(ctx->bus(usbIndex).is_EnReadOctalIO), usbIndex);
        doWRCR2(true, kSpiInterface, kInterfaceAddress, usbIndex);  // no effect on a chip already in SPI
        return true;
    }

    // A read switches DOPI off at its end; one made without Chip_beforeRead (or
    // after an earlier read of the same bracket) switches it on itself first.
    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!passes(kObject) || !RequestAcceptable(ctx, range, chipSize(), true, usbIndex) || !clockAcceptable(*ctx))
            return false;
        const bool octal = ctx->bus(usbIndex).is_EnReadOctalIO;
        bool& prepared = prepared_.get(usbIndex);
        const bool wasPrepared = prepared;
        prepared = false;
        if (!wasPrepared) {
            openOperation(usbIndex);
            if (!switchOn(octal, usbIndex)) return false;
        }
        setUpReading(*ctx, usbIndex);
        const bool read = bulkPipeRead(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
        log_level_add_ascii(0, "CMX66UM_Octal::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", "false", usbIndex);
        const bool off = switchOff(*ctx, octal, usbIndex);
        if (!read || !off) return false;  // the progress stays where the read left it
        ctx->chip.setProgress(100, usbIndex);
        return true;
    }

    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange*, int usbIndex) override
    {
        return compareTransfer(ctx, range, usbIndex, [&](const TransferBytes& b) {
            return bulkPipeVerify(ctx, *range, b, usbIndex);
        });
    }

    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        return compareTransfer(ctx, range, usbIndex, [&](const TransferBytes& b) {
            return bulkPipeBlankCheck(ctx, *range, b, usbIndex);
        });
    }

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!passes(kObjectAndConnection) || !RequestAcceptable(ctx, range, chipSize(), false, usbIndex)) return false;
        const bool octal = ctx->bus(usbIndex).is_EnWriteOctalIO;
        if (!ctx->chip.file_buff_ptr[size_t(usbIndex)] || (octal && !clockAcceptable(*ctx))) return false;
        openOperation(usbIndex);
        if (!ProtectBlock(false, usbIndex)) return false;
        if (!switchOn(octal, usbIndex)) return false;
        log_level_add_ascii(0, "\t\tm_context->bus(usbIndex).is_EnWriteOctalIO==%s", BoolText(octal));
        Dev_SetIOMode(octal ? kova::wire::kIoOctalMx66 : kova::wire::kIoSingle, usbIndex);
        const bool idle = octal ? TQ_waitForWIP_MXIC_Octal(usbIndex) : TQ_waitForWIP(usbIndex);
        const bool programmed = idle && bulkPipeProgram(*range, writeBytes(*ctx, usbIndex), usbIndex);
        if (programmed) kova::platform::DelayMs(10);
        const bool off = switchOff(*ctx, octal, usbIndex);
        return programmed && off && ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
    }

    bool chipErase(CKovaContext* ctx, int usbIndex) override
    {
        return ctx && passes(kObjectAndConnection) && ValidProgrammerIndex(usbIndex) &&
               ProtectBlock(false, usbIndex) && TQ_ChipErase(usbIndex) &&
               ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
    }

    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection) || !ValidProgrammerIndex(usbIndex)) return false;
        if (sectorStarts && !SectorsInside(*sectorStarts, chipSize())) return false;
        return ProtectBlock(false, usbIndex) && eraseSectors(sectorStarts ? *sectorStarts : std::vector<uint32_t>{},
                                                             usbIndex) &&
               ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
    }

protected:
    TransferBytes readBytes(const CKovaContext& ctx, int usbIndex) const override
    {
        if (ctx.bus(usbIndex).is_EnReadOctalIO) return kDopiRead;
        const TransferBytes b = LargeFlashFamily::readBytes(ctx, usbIndex);
        return b.mode == kDopiMode ? kSpiRead : b;  // the octal row while the operation runs in SPI
    }
    TransferBytes writeBytes(const CKovaContext& ctx, int usbIndex) const override
    {
        if (ctx.bus(usbIndex).is_EnWriteOctalIO) return kDopiWrite;
        const TransferBytes b = LargeFlashFamily::writeBytes(ctx, usbIndex);
        return b.mode == kDopiMode ? kSpiWrite : b;
    }

    bool eraseSectors(const std::vector<uint32_t>& sectorStarts, int usbIndex) override
    {
        log_level_add_ascii(0, "CMX66UM_Octal::BatchErase(vAddrs,USBIndex=%d)", usbIndex);
        const CKovaContext* ctx = binding().context;
        if (!ctx) return false;
        const uint8_t opcode = ctx->bus(usbIndex).SerialFlashCmdTable.blockErase;
        if (opcode == 0) return true;
        for (uint32_t a : sectorStarts) {
            if (!TQ_waitForWEL(usbIndex)) return false;
            SendEraseWithAddress(opcode, a, usbIndex);
            if (!TQ_waitForWIP(usbIndex)) return false;
        }
        return true;
    }

private:
    friend class Mx66umProtect;

    bool clockAcceptable(const CKovaContext& ctx) const
    {
        const int32_t code = ctx.chip.SPIClock;
        if (code >= 0 && code < int32_t(kClockA.size())) return true;
        log_level_add_ascii(0, "\t\tSPIClock=%d out of range", int(code));
        say(kClockOutOfRange);
        return false;
    }

    static uint16_t dopiClock(int32_t code) { return uint16_t((kClockB[size_t(code)] << 8) | kClockA[size_t(code)]); }

    void openOperation(int usbIndex)
    {
        log_level_add_ascii(0, "CMX66UM_Octal::StartofOperation(Index=%d)", usbIndex);
        doWRCR2(true, kDummy8Cycles, kDummyAddress, usbIndex);  // its result decides nothing
    }

    bool switchOn(bool octal, int usbIndex)
    {
        log_level_add_ascii(0, "CMX66UM_Octal::EnableOctalIO(bENOctal=%s,boRW=%s,Index=%d)", "true", BoolText(octal),
                            usbIndex);
        return !octal || doWRCR2(true, kDopiInterface, kInterfaceAddress, usbIndex);
    }

    // Back to SPI: the programmer in I/O mode 0x89 at the leaving clock for the
    // octal write, then I/O mode 0 at the user's clock (also after a failed write,
    // so the programmer never stays in octal for the next operation).
    bool switchOff(const CKovaContext& ctx, bool octal, int usbIndex)
    {
        log_level_add_ascii(0, "CMX66UM_Octal::EnableOctalIO(bENOctal=%s,boRW=%s,Index=%d)", "false", BoolText(octal),
                            usbIndex);
        return !octal || leaveDopi(uint16_t(ctx.chip.SPIClock), usbIndex);
    }

    // The octal-framed 0x00 into the interface byte at the leaving clock, then the
    // programmer in I/O mode 0 at clockAfter, whatever the write gave.
    bool leaveDopi(uint16_t clockAfter, int usbIndex)
    {
        Dev_SetIOMode(kova::wire::kIoOctalMx66, usbIndex);
        Dev_SetSPIClock(kLeavingClock, usbIndex);
        const bool written = doWRCR2(false, kSpiInterface, kInterfaceAddress, usbIndex);
        Dev_SetIOMode(kova::wire::kIoSingle, usbIndex);
        Dev_SetSPIClock(clockAfter, usbIndex);
        return written;
    }

    void setUpReading(const CKovaContext& ctx, int usbIndex)
    {
        const bool octal = ctx.bus(usbIndex).is_EnReadOctalIO;
        log_level_add_ascii(0, "\t\tm_context->bus(usbIndex).is_EnReadOctalIO==%s", BoolText(octal));
        Dev_SetIOMode(octal ? kova::wire::kIoOctalMx66 : kova::wire::kIoSingle, usbIndex);
        Dev_SetSPIClock(octal ? dopiClock(ctx.chip.SPIClock) : uint16_t(ctx.chip.SPIClock), usbIndex);
    }

    // Verify and blank check: bracketed from the start-of-operation write to the
    // SPI-framed 0x00 at the end.
    template <class Step>
    bool compareTransfer(CKovaContext* ctx, const CAddressRange* range, int usbIndex, Step step)
    {
        if (!passes(kObject) || !RequestAcceptable(ctx, range, chipSize(), false, usbIndex) || !clockAcceptable(*ctx))
            return false;
        const bool octal = ctx->bus(usbIndex).is_EnReadOctalIO;
        openOperation(usbIndex);
        if (!switchOn(octal, usbIndex)) return false;
        log_level_add_ascii(0, "CMX66UM_Octal::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", "true", usbIndex);
        setUpReading(*ctx, usbIndex);
        const bool same = step(readBytes(*ctx, usbIndex));
        log_level_add_ascii(0, "CMX66UM_Octal::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", "false", usbIndex);
        const bool off = switchOff(*ctx, octal, usbIndex);
        log_level_add_ascii(0, "CMX66UM_Octal::EndofOperation(bENOctal=%s,Index=%d)", BoolText(octal), usbIndex);
        doWRCR2(true, kSpiInterface, kInterfaceAddress, usbIndex);
        ctx->chip.setProgress(100, usbIndex);
        return same && off;
    }

    std::atomic<bool> wpInfoShown_{false};
    PerProgrammer<bool> prepared_;
};

bool Mx66umProtect::apply(const SerialFlashFamily& base, CKovaContext* exportContext, bool protect, int usbIndex)
{
    auto& family = const_cast<CMX66UM_Octal&>(static_cast<const CMX66UM_Octal&>(base));
    log_level_add_ascii(0, "CMX25Lxxx::ProtectBlock(m_c,bProtect=%s,Index=%d)", BoolText(protect), usbIndex);
    uint8_t security = 0;
    // A security register that cannot be read counts as the normal mode.
    if (ReadMacronixSecurity(family, security, usbIndex) && (security & kMacronixWpsel) && family.wpInfoShown()) {
        const CKovaContext* ctx = family.binding().context;
        if (!ctx || !ctx->serialFlash.EnableUnprotectWPMode) return false;
        return family.doUnlockAdvanceProtection(usbIndex);
    }
    return MaskProtect::apply(base, exportContext, protect, usbIndex);
}

}  // namespace

KOVA_LARGE_EXPORTS(CMX66UM_Octal);
KOVA_MX_WPMODE_EXPORTS_LOGGED(CMX66UM_Octal, "CHIPDRV_MX66UM_OCTAL_API");

KOVA_CHIP_EXPORT bool Chip_EnableOctal(bool enable, int usbIndex)
{
    return GuardedExport(__func__, [&] { return TheFamily<CMX66UM_Octal>().enableOctal(enable, usbIndex); });
}
KOVA_CHECK_CHIP_EXPORT(Chip_EnableOctal, Chip_EnableOctal_t);
