// chipdrv_n25qxxx_large_2die: Micron N25Q/MT25Q parts of two dies stacked behind
// one chip select. Every operation rewrites the volatile and enhanced volatile
// configuration registers; reads, verifies and blank checks reach the windows above
// 16 MB through the extended address register; programs, erases and the lock-bit
// walk run in 4-byte address mode; a chip erase is two die erases (C4). Quad
// transfers need the non-volatile configuration register's quad value (F7EF),
// read after a power cycle of the target; the value the chip was found with is put
// back after the transfer.
#include <chrono>

#include "kova/UsbTypes.h"
#include "kova/chipdrv/N25qLarge.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/platform/Delay.h"

namespace {

using namespace kova::chipdrv;
namespace platform = kova::platform;

constexpr char16_t kUnprotectHint[] =
    u"You may go to \" Config->Miscellaneous Settings->Flash Options\" to enable unprotect. ";

constexpr uint8_t kWrvcr = 0x81, kRdvcr = 0x85, kWrevcr = 0x61, kRdevcr = 0x65;
constexpr uint8_t kRdnvcr = 0xB5, kWrnvcr = 0xB1, kRdfsr = 0x70, kRdear = 0xC8, kWriteLock = 0xE5;
constexpr uint8_t kVcrValue = 0xFB;
constexpr uint16_t kQuadNvcr = 0xF7EF;  // bits 11 and 4 clear
constexpr uint8_t kFsrEraseFail = 0x20, kFsrProgramFail = 0x10;
constexpr uint8_t kProtectBits = 0xFC, kKeptBits = 0x03, kCheckedBits = 0x0C;
constexpr uint32_t k16MiB = 0x1000000, k64KiB = 0x10000, k4KiB = 0x1000;
constexpr uint32_t kPauseMs = 100;

class CN25Qxxx_Large_2Die final : public N25qLargeFamily {
public:
    CN25Qxxx_Large_2Die() : N25qLargeFamily("CN25Qxxx_Large_2Die") {}

    // The operation start runs inside the other exports.
    bool startOfOperation(int) override { return true; }
    bool endOfOperation() override { return true; }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection) || !supplyFor(ctx->serialFlash.is_EnReadQuadIO)) return false;
        // The quad step's power cycle resets the volatile registers: it goes first.
        return EnableQuadIO(true, ctx->serialFlash.is_EnReadQuadIO, usbIndex) && StartofOperation(usbIndex);
    }

    bool afterRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        return EnableQuadIO(false, ctx->serialFlash.is_EnReadQuadIO, usbIndex);
    }

    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObject)) return false;
        return bulkPipeRead(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
    }

    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange*, int usbIndex) override
    {
        return readTransfer(ctx, range, usbIndex, [&] {
            return bulkPipeVerify(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
        });
    }

    // Windows through the extended address register, as the read: no 4-byte mode.
    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        return readTransfer(ctx, range, usbIndex, [&] {
            return bulkPipeBlankCheck(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
        });
    }

    bool chipErase(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection) || !timeoutUsable() || secureRefused(ctx)) return false;
        return ProtectBlock(ctx, false, usbIndex) && Enable4ByteAddrMode(true, usbIndex) && ChipErase(usbIndex) &&
               Enable4ByteAddrMode(false, usbIndex) &&
               ProtectBlock(ctx, ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
    }

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection) || !transferAllowed(ctx, *range, usbIndex)) return false;
        if (range->end > range->start && !ctx->chip.file_buff_ptr[size_t(usbIndex)]) return false;
        const bool quad = ctx->serialFlash.is_EnWriteQuadIO;
        if (!supplyFor(quad) || secureRefused(ctx)) return false;
        // The quad step's power cycle resets the volatile state (registers, 4-byte
        // mode, volatile locks): it comes before the steps that set it.
        if (!EnableQuadIO(true, quad, usbIndex)) return false;
        bool done = StartofOperation(usbIndex) && ProtectBlock(ctx, false, usbIndex) &&
                    Enable4ByteAddrMode(true, usbIndex) &&
                    bulkPipeProgram(*range, writeBytes(*ctx, usbIndex), usbIndex) &&
                    Enable4ByteAddrMode(false, usbIndex) &&
                    ProtectBlock(ctx, ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
        done = EnableQuadIO(false, quad, usbIndex) && done;
        log_level_add_ascii(0, "CN25Qxxx_Large_2Die::EndofOperation(Index=%d)", usbIndex);
        return done;
    }

    // No re-protection: the sectors are erased for a program that follows.
    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !passes(kObject)) return false;
        if (ctx->serialFlash.SerialFlashCmdTable.blockErase == 0) return true;
        if (!sectorStarts || !SectorsInside(*sectorStarts, chipSize()) || !passes(kConnection) || secureRefused(ctx))
            return false;
        return StartofOperation(usbIndex) && ProtectBlock(ctx, false, usbIndex) &&
               BatchErase(*sectorStarts, usbIndex) && EnableQuadIO(false, ctx->serialFlash.is_EnReadQuadIO, usbIndex);
    }

protected:
    // Programs run in 4-byte mode with absolute addresses: one set-up for the range,
    // 256 bytes per write; a range that crosses a window and ends inside one goes
    // by windows, 32 KB per write with the programmer's program mode.
    ProgramPlan programPlan(const CAddressRange& range) const override
    {
        const bool windows = (range.end / k16MiB) > (range.start / k16MiB) && range.end % k16MiB != 0;
        return {.windows = windows, .unit = windows ? 0x8000u : 0x100u, .withMode = windows};
    }

    std::optional<WindowAddressing> enterWindow(Transfer kind, uint32_t window, const TransferBytes&,
                                                int usbIndex) override
    {
        if (kind == Transfer::Program) return WindowAddressing::Absolute;
        log_level_add_ascii(0, "\t\tuse extended address,EAR=%d", int(window));
        log_level_add_ascii(0, "\t\tEAR=%d", int(window));
        if (!SelectWindowRegister(*this, {.write = 0xC5, .read = kRdear}, uint8_t(window), usbIndex))
            return std::nullopt;
        return WindowAddressing::InWindow;
    }

private:
    template <class Step>
    bool readTransfer(CKovaContext* ctx, const CAddressRange* range, int usbIndex, Step step)
    {
        if (!ctx || !range || !passes(kObject) || !transferAllowed(ctx, *range, usbIndex)) return false;
        const bool quad = ctx->serialFlash.is_EnReadQuadIO;
        if (!supplyFor(quad) || !EnableQuadIO(true, quad, usbIndex)) return false;
        bool done = StartofOperation(usbIndex) && step();
        done = EnableQuadIO(false, quad, usbIndex) && done;
        log_level_add_ascii(0, "CN25Qxxx_Large_2Die::EndofOperation(Index=%d)", usbIndex);
        return done;
    }

    // A quad transfer power-cycles the target: without a supply to come back to it
    // is refused before the chip is touched.
    bool supplyFor(bool quad) const
    {
        if (!quad || supplyCode()) return true;
        log_level_add_ascii(0, "\t\tno supply to power the target up again: the quad transfer is refused");
        return false;
    }

    bool timeoutUsable() const
    {
        const memory_id* chip = binding().chip;
        if (chip && chip->Timeout > 0) return true;
        log_level_add_ascii(0, "\t\tthe chip record has no time-out: the die erase is refused");
        return false;
    }

    bool unprotectAllowed(const CKovaContext* ctx) const { return ctx && ctx->chip.ApplyUnProtectBlock; }

    // "Secure" parts are unlocked by their lock-bit walk only when the user allows it.
    bool secureRefused(const CKovaContext* ctx) const
    {
        if (!typeContains(u"Secure") || unprotectAllowed(ctx)) return false;
        say(texts::kAutoUnprotectOff);
        say(kUnprotectHint);
        return true;
    }

    bool StartofOperation(int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_2Die::StartofOperation(Index=%d)", usbIndex);
        if (typeContains(u"MT35")) return true;
        if (!writeVolatile(kWrvcr, kRdvcr, kVcrValue, usbIndex)) return false;
        return writeVolatile(kWrevcr, kRdevcr, typeContains(u"N25Q512") ? 0xDF : 0xFF, usbIndex);
    }

    // A volatile register written and read back (three reads, 100 ms apart).
    bool writeVolatile(uint8_t write, uint8_t read, uint8_t value, int usbIndex)
    {
        log_level_add_ascii(0, write == kWrvcr ? "CN25Qxxx_Large_2Die::doWRVCR(cVCR=0x%x,Index=%d)"
                                               : "CN25Qxxx_Large_2Die::doWRENVCR(cVCR=0x%x,Index=%d)",
                            value, usbIndex);
        if (!TQ_waitForWIP(usbIndex) || !TQ_waitForWEL(usbIndex) ||
            !Dev_SendOutOnlyInstruction({write, value}, usbIndex) || !TQ_waitForWIP(usbIndex))
            return false;
        for (int round = 0; round < 3; ++round) {
            log_level_add_ascii(0, read == kRdvcr ? "CN25Qxxx_Large_2Die::doRDVCR(cSR,Index=%d)"
                                                  : "CN25Qxxx_Large_2Die::doRDENVCR(cSR,Index=%d)",
                                usbIndex);
            uint8_t readBack = 0;
            const bool shows = ReadRegisterByRequest(read, readBack, usbIndex) && readBack == value;
            platform::DelayMs(kPauseMs);
            if (shows) return true;
        }
        return false;
    }

    // The non-volatile configuration register, read after a power cycle of the target.
    bool doRDNVCR(uint16_t& value, int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_2Die::doRDNVCR(cSR,Index=%d)", usbIndex);
        const auto supply = supplyCode();
        if (!CUSB_IsOpen(false) || !supply) return false;
        SetVccPower(0, usbIndex);
        platform::DelayMs(kPauseMs);
        if (!SetVccPower(*supply, usbIndex)) return false;
        platform::DelayMs(kPauseMs);
        std::vector<uint8_t> answer(2);
        if (!ReadAnswerByRequest(kRdnvcr, answer, usbIndex)) return false;
        value = uint16_t(answer[1] << 8 | answer[0]);
        log_level_add_ascii(0, "\t\tcSR=0x%x", value);
        return true;
    }

    // Written, then awaited: the power cycle of the read-back must not cut it short.
    bool doWRNVCR(uint16_t value, int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_2Die::doWRNVCR(cSR=0x%x,Index=%d)", value, usbIndex);
        return CUSB_IsOpen(false) && TQ_waitForWIP(usbIndex) && TQ_waitForWEL(usbIndex) &&
               Dev_SendOutOnlyInstruction({kWrnvcr, uint8_t(value), uint8_t(value >> 8)}, usbIndex) &&
               TQ_waitForWIP(usbIndex);
    }

    // Six rounds of write, 100 ms, read back.
    bool writeNvcr(uint16_t value, int usbIndex)
    {
        for (int round = 0; round < 6; ++round) {
            if (!TQ_waitForWEL(usbIndex)) return false;
            doWRNVCR(value, usbIndex);  // the read-back decides
            platform::DelayMs(kPauseMs);
            uint16_t readBack = 0;
            if (doRDNVCR(readBack, usbIndex) && readBack == value) return true;
        }
        return false;
    }

    // Before a transfer the register gets the quad value unless every bit but 11
    // and 4 is set already; after it, the register gets back the value it had
    // before (per programmer), so nothing non-volatile stays changed.
    bool EnableQuadIO(bool on, bool wanted, int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_2Die::EnableQuadIO(bENQuad=%s,boRW=%s,Index=%d)", BoolText(on),
                            BoolText(wanted), usbIndex);
        if (!wanted) return true;
        std::optional<uint16_t>* saved = savedNvcr_.at(usbIndex);
        if (!saved) return false;
        if (!on) {
            if (!*saved) return true;
            const uint16_t before = **saved;
            saved->reset();
            return writeNvcr(before, usbIndex);
        }
        if (*saved) return true;  // prepared already in this operation
        uint16_t value = 0;
        if (!doRDNVCR(value, usbIndex)) return false;
        if ((value & kQuadNvcr) == kQuadNvcr) return true;
        *saved = value;
        return writeNvcr(kQuadNvcr, usbIndex);
    }

    // Rounds of {status read, 100 ms} within the record's Timeout.
    bool pollWhileBusy(int usbIndex)
    {
        const memory_id* chip = binding().chip;
        const platform::Deadline deadline(std::chrono::seconds(chip ? chip->Timeout : 0));
        for (;;) {
            std::vector<uint8_t> status(1);
            if (!Dev_SendOneOutOneIn({0x05}, status, usbIndex)) return false;
            if (!(status[0] & 0x01)) return true;
            if (deadline.expired()) {
                log_level_add_ascii(0, "\t\twrite in progress after %d s (Index=%d)", int(chip ? chip->Timeout : 0),
                                    usbIndex);
                return false;
            }
            platform::DelayMs(kPauseMs);
        }
    }

    // Ready in the flag status register, and no erase or program fail bit there.
    bool flagStatusClean(int usbIndex)
    {
        if (!waitForFSR(usbIndex)) return false;
        log_level_add_ascii(0, "CN25Qxxx_Large_2Die::RDFSR(cSR,Index=%d)", usbIndex);
        uint8_t fsr = 0;
        return ReadRegisterByRequest(kRdfsr, fsr, usbIndex) && !(fsr & (kFsrEraseFail | kFsrProgramFail));
    }

    bool dieErase(uint32_t address, int usbIndex)
    {
        if (!TQ_waitForWEL(usbIndex)) return false;
        const uint8_t opcode = binding().context->serialFlash.SerialFlashCmdTable.chipErase;
        Dev_SendOutOnlyInstruction(
            {opcode, uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)},
            usbIndex);
        return pollWhileBusy(usbIndex) && flagStatusClean(usbIndex);
    }

    // The second die begins at half the chip, on a 16 MB boundary.
    bool ChipErase(int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_2Die::ChipErase(Index=%d)", usbIndex);
        return dieErase(0, usbIndex) && dieErase((chipSize() / 2) & ~(k16MiB - 1), usbIndex);
    }

    // Sector erases with four address bytes (in 4-byte mode) above 16 MB.
    bool BatchErase(const std::vector<uint32_t>& sectors, int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_2Die::BatchErase(vAddrs,Index=%d)", usbIndex);
        const bool four = chipSize() > k16MiB;
        if (four && !Enable4ByteAddrMode(true, usbIndex)) return false;
        const uint8_t opcode = binding().context->serialFlash.SerialFlashCmdTable.blockErase;
        for (uint32_t a : sectors) {
            if (!TQ_waitForWEL(usbIndex)) return false;
            std::vector<uint8_t> payload{opcode};
            if (four) payload.push_back(uint8_t(a >> 24));
            payload.insert(payload.end(), {uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)});
            CNTRPIPE_RQ rq;
            rq.Request = kova::wire::kSpiCommand;
            rq.Value = kova::wire::kFrameEnds;
            rq.Index = 0;
            rq.Length = uint32_t(payload.size());
            rq.Direction = CNTRPIPE_RQ::DIR_OUT;
            if (!CUSB_OutCtrlRequest(rq, payload, usbIndex) || !TQ_waitForWIP(usbIndex) || !flagStatusClean(usbIndex))
                return false;
        }
        return !four || Enable4ByteAddrMode(false, usbIndex);
    }

    // The volatile lock bits of the whole chip cleared in 4-byte mode: 4 KB steps in
    // the first and the last 64 KB, 64 KB steps between.
    bool doUnlockSector(int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_2Die::doUnlockSector(cSR=0x%x,Index=%d)", 0, usbIndex);
        Enable4ByteAddrMode(true, usbIndex);
        if (!TQ_waitForWIP(usbIndex) || !TQ_waitForWEL(usbIndex)) return false;
        const uint32_t size = chipSize();
        if (size < 2 * k64KiB) return false;
        auto walk = [&](uint32_t from, uint32_t to, uint32_t step) {
            for (uint32_t a = from; a < to; a += step) {
                if (!TQ_waitForWEL(usbIndex)) return false;
                Dev_SendOutOnlyInstruction(
                    {kWriteLock, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0x00}, usbIndex);
                TQ_waitForWIP(usbIndex);
            }
            return true;
        };
        if (!walk(0, k64KiB, k4KiB) || !walk(k64KiB, size - k64KiB, k64KiB) || !walk(size - k64KiB, size, k4KiB))
            return false;
        return Enable4ByteAddrMode(false, usbIndex);
    }

    bool ProtectBlock(CKovaContext* ctx, bool protect, int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_2Die::ProtectBlock(bProtect=%s,Index=%d)", BoolText(protect),
                            usbIndex);
        // Its non-volatile lock bits are erased to unprotect, and only with the user's leave.
        if (typeContains(u"MT25QU256ABA8E") && !protect && unprotectAllowed(ctx)) {
            if (TQ_waitForWIP(usbIndex)) unlockNonvolatileLockBits(usbIndex);
            if (CUSB_IsOpen(false)) doUnlockSector(usbIndex);
        }
        if (!protect && typeContains(u"Secure")) {
            if (secureRefused(ctx)) return false;
            if (CUSB_IsOpen(false)) doUnlockSector(usbIndex);
        }
        if (TQ_is_protectbits_set(usbIndex) == protect) return true;
        uint8_t status = 0;
        if (!TQ_ReadSR(&status, usbIndex)) return false;
        const bool blocksProtected = status & kProtectBits;
        if (blocksProtected) say(texts::kBlocksProtected);
        if (blocksProtected && !ctx->serialFlash.ApplyUnProtectBlock) {
            say(texts::kAutoUnprotectOff);
            say(kUnprotectHint);
            return false;
        }
        if (blocksProtected) say(texts::kUnprotecting);
        const uint8_t written = uint8_t((status & kKeptBits) | (protect ? kProtectBits : 0));
        TQ_WriteSR(written, usbIndex);
        uint8_t readBack = 0;
        if (!ReadStatusSettled(readBack, usbIndex)) return false;
        if (written & kProtectBits) say(texts::kUnprotectFinished);
        return ((readBack ^ written) & kCheckedBits) == 0;
    }

    PerProgrammer<std::optional<uint16_t>> savedNvcr_;
};

}  // namespace

KOVA_LARGE_EXPORTS(CN25Qxxx_Large_2Die);
