// chipdrv_n25qxxx_large_4die: Micron N25Q/MT25Q parts of four dies stacked behind
// one chip select (128 and 256 MB). Verifies and blank checks first set the
// volatile and enhanced volatile configuration registers; reads, verifies and blank
// checks reach the windows above 16 MB through the extended address register with
// 3-byte addresses; programs and erases run in 4-byte address mode; a chip erase is
// four die erases (C4 at each die's base). Quad options are only logged.
#include "kova/chipdrv/N25qLarge.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;

class CN25Qxxx_Large_4Die final : public N25qLargeFamily {
public:
    CN25Qxxx_Large_4Die() : N25qLargeFamily({.className = "CN25Qxxx_Large_4Die",
                           .dies = 4,
                           .lockWalkEdge = 0x20000,
                           .masks = {0xDC, 0x23, 0x0C}})
    {
    }

    // The operation start runs inside the read preparation, verify and blank check.
    bool startOfOperation(int) override { return true; }
    bool endOfOperation() override { return true; }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObject)) return false;
        if (!typeContains(u"MT35") && !passes(kConnection)) return false;
        if (!StartofOperation(usbIndex)) return false;
        logQuad(true, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
        return true;
    }

    bool afterRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObject)) return false;
        logQuad(false, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
        log_level_add_ascii(0, "CN25Qxxx_Large_4Die::EndofOperation(Index=%d)", usbIndex);
        return true;
    }

    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !passes(kObject) || !acceptable(ctx, range, usbIndex)) return false;
        return bulkPipeRead(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
    }

    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange*, int usbIndex) override
    {
        return readTransfer(ctx, range, usbIndex, [&] {
            return bulkPipeVerify(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
        });
    }

    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        return readTransfer(ctx, range, usbIndex, [&] {
            return bulkPipeBlankCheck(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
        });
    }

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection) || !acceptable(ctx, range, usbIndex) ||
            !ctx->chip.file_buff_ptr[size_t(usbIndex)] || secureRefused(ctx))
            return false;
        const bool quad = ctx->bus(usbIndex).is_EnWriteQuadIO;
        if (!ProtectBlock(ctx, false, usbIndex)) return false;
        const bool programmed = inFourByteMode(usbIndex, [&] {
            logQuad(true, quad, usbIndex);
            if (!bulkPipeProgram(*range, writeBytes(*ctx, usbIndex), usbIndex)) return false;
            logQuad(false, quad, usbIndex);
            return true;
        });
        return programmed && ProtectBlock(ctx, ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
    }

    // No re-protection: the sectors are erased for a program that follows.
    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !passes(kObject)) return false;
        if (ctx->bus(usbIndex).SerialFlashCmdTable.blockErase == 0) return true;
        if (!sectorStarts || !SectorsInside(*sectorStarts, chipSize()) || !passes(kConnection) || secureRefused(ctx))
            return false;
        return ProtectBlock(ctx, false, usbIndex) && BatchErase(*sectorStarts, usbIndex);
    }

private:
    template <class Step>
    bool readTransfer(CKovaContext* ctx, const CAddressRange* range, int usbIndex, Step step)
    {
        if (!ctx || !passes(kObjectAndConnection) || !acceptable(ctx, range, usbIndex) ||
            !StartofOperation(usbIndex))
            return false;
        const bool quad = ctx->bus(usbIndex).is_EnReadQuadIO;
        logQuad(true, quad, usbIndex);
        if (!step()) return false;
        logQuad(false, quad, usbIndex);
        return true;
    }
};

}  // namespace

KOVA_LARGE_EXPORTS(CN25Qxxx_Large_4Die);
