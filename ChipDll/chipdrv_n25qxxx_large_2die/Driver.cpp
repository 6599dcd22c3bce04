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

constexpr uint8_t kRdnvcr = 0xB5, kWrnvcr = 0xB1;
constexpr uint16_t kQuadNvcr = 0xF7EF;  // bits 11 and 4 clear
constexpr uint32_t kPauseMs = 100;

class CN25Qxxx_Large_2Die final : public N25qLargeFamily {
public:
    CN25Qxxx_Large_2Die() : N25qLargeFamily({.className = "CN25Qxxx_Large_2Die", .dies = 2}) {}

    // The operation start runs inside the other exports.
    bool startOfOperation(int) override { return true; }
    bool endOfOperation() override { return true; }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection) || !supplyFor(ctx->bus(usbIndex).is_EnReadQuadIO)) return false;
        // The quad step's power cycle resets the volatile registers: it goes first.
        return EnableQuadIO(true, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex) && StartofOperation(usbIndex);
    }

    bool afterRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        return EnableQuadIO(false, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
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

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection) || !transferAllowed(ctx, *range, usbIndex)) return false;
        if (range->end > range->start && !ctx->chip.file_buff_ptr[size_t(usbIndex)]) return false;
        const bool quad = ctx->bus(usbIndex).is_EnWriteQuadIO;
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
        if (ctx->bus(usbIndex).SerialFlashCmdTable.blockErase == 0) return true;
        if (!sectorStarts || !SectorsInside(*sectorStarts, chipSize()) || !passes(kConnection) || secureRefused(ctx))
            return false;
        return StartofOperation(usbIndex) && ProtectBlock(ctx, false, usbIndex) &&
               BatchErase(*sectorStarts, usbIndex) && EnableQuadIO(false, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
    }

protected:
    uint8_t enhancedVolatileValue() const override { return typeContains(u"N25Q512") ? 0xDF : 0xFF; }

private:
    template <class Step>
    bool readTransfer(CKovaContext* ctx, const CAddressRange* range, int usbIndex, Step step)
    {
        if (!ctx || !range || !passes(kObject) || !transferAllowed(ctx, *range, usbIndex)) return false;
        const bool quad = ctx->bus(usbIndex).is_EnReadQuadIO;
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
        return CUSB_IsOpen(false) && WriteRegisterBytes({kWrnvcr, uint8_t(value), uint8_t(value >> 8)}, usbIndex) &&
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
        logQuad(on, wanted, usbIndex);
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

    PerProgrammer<std::optional<uint16_t>> savedNvcr_;
};

}  // namespace

KOVA_LARGE_EXPORTS(CN25Qxxx_Large_2Die);
