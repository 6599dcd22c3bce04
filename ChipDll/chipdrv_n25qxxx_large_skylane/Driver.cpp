// chipdrv_n25qxxx_large_skylane: single-die Micron N25Q/MT25Q parts above 16 MB
// with volatile sector locks (the Skylane build). Before a sector is erased or
// programmed its volatile lock is cleared (E5) and read back (E8) until it shows
// clear; programs go in 64 KB pieces, each under its own set-up packet after its
// sector's lock clearing and a write enable; erases and programs run in 4-byte
// address mode; reads, verifies and blank checks are chiplink's, with 3-byte
// addresses (the programmer reaches the windows above 16 MB through the chip's
// extended address register). Quad options are only logged.
#include "kova/chipdrv/ControlRegisters.h"
#include "kova/chipdrv/N25qLarge.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr char16_t kLockNotCleared[] = u"Unprotecting Volatile Lock bits failed";
constexpr uint8_t kLockWrite = 0xE5, kLockRead = 0xE8, kWriteLocked = 0x01;
constexpr int kLockRereads = 1000;
constexpr uint32_t kPiece = 0x10000;

class CN25Qxxx_Large_Skylane final : public N25qLargeFamily {
public:
    CN25Qxxx_Large_Skylane()
        : N25qLargeFamily({.className = "CN25Qxxx_Large_Skylane",
                           .commands = {{&T::chipErase, 0xC7},
                                        {&T::modeRead, 0x05},
                                        {&T::blockErase, 0xDC},
                                        {&T::ReadCom, 0x0B}},
                           .lockWalkEdge = 0x20000,
                           .masks = {0x9C, 0x63, 0x0C},
                           .chipPartFlag = true,
                           .unprotectHint = texts::kAutoUnprotectHint,
                           .nonvolatileLockPart = false})
    {
    }

    bool startOfOperation(int) override { return true; }
    bool endOfOperation() override { return true; }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        logQuad(true, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
        return true;
    }

    bool afterRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObject)) return false;
        logQuad(false, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
        return true;
    }

    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !passes(kConnection) || !acceptable(ctx, range, usbIndex)) return false;
        const TransferBytes b = readBytes(*ctx, usbIndex);
        CAddressRange r = *range;
        return TQ_bulkPipeRead(ctx, &r, b.mode, b.opcode, b.addrLen, b.dummyLen, usbIndex);
    }

    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange* verifyRange,
                     int usbIndex) override
    {
        if (!ctx || !passes(kObject) || !acceptable(ctx, range, usbIndex) || !verifyRange) return false;
        const bool quad = ctx->bus(usbIndex).is_EnReadQuadIO;
        logQuad(true, quad, usbIndex);
        const TransferBytes b = readBytes(*ctx, usbIndex);
        CAddressRange r = *range, compared = *verifyRange;
        if (!TQ_bulkPipeVerify(ctx, &r, b.mode, b.opcode, b.addrLen, b.dummyLen, &compared, usbIndex)) return false;
        logQuad(false, quad, usbIndex);
        return true;
    }

    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !passes(kObject) || !acceptable(ctx, range, usbIndex)) return false;
        const bool quad = ctx->bus(usbIndex).is_EnReadQuadIO;
        logQuad(true, quad, usbIndex);
        const TransferBytes b = readBytes(*ctx, usbIndex);
        CAddressRange r = *range;
        const bool blank = TQ_bulkPipeBlankCheck(ctx, &r, b.mode, b.opcode, b.addrLen, b.dummyLen, usbIndex);
        logQuad(false, quad, usbIndex);
        return blank;
    }

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection) || !acceptable(ctx, range, usbIndex) ||
            !ctx->chip.file_buff_ptr[size_t(usbIndex)] || !ProtectBlock(ctx, false, usbIndex))
            return false;
        const bool quad = ctx->bus(usbIndex).is_EnWriteQuadIO;
        logQuad(true, quad, usbIndex);
        const bool done = inFourByteMode(usbIndex, [&] {
            return bulkPipeProgram(*range, writeBytes(*ctx, usbIndex), usbIndex) &&
                   ProtectBlock(ctx, ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
        });
        if (done) logQuad(false, quad, usbIndex);
        return done;
    }

    bool chipErase(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection) || !ProtectBlock(ctx, false, usbIndex)) return false;
        return inFourByteMode(usbIndex, [&] { return ChipErase(usbIndex); }) &&
               ProtectBlock(ctx, ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
    }

    // No re-protection: the sectors are erased for a program that follows.
    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        if (ctx->bus(usbIndex).SerialFlashCmdTable.blockErase == 0) return true;
        if (!sectorStarts || !SectorsInside(*sectorStarts, chipSize()) || !ProtectBlock(ctx, false, usbIndex))
            return false;
        return inFourByteMode(usbIndex, [&] { return BatchErase(*sectorStarts, usbIndex); });
    }

protected:
    // Pieces of 64 KB, 256 bytes per write; each piece's sector unlocked first.
    ProgramPlan programPlan(const CAddressRange&) const override
    {
        return {.windows = true, .unit = 0x100, .withMode = false, .piece = kPiece};
    }

    bool beginProgramPiece(const CAddressRange& piece, int usbIndex) override
    {
        return UnprotectVolatile(usbIndex, piece.start) && TQ_waitForWEL(usbIndex);
    }

    // The program runs in 4-byte mode, whatever the chip's size.
    unsigned programAddressWidth(const TransferBytes&, int) const override { return 4; }

private:
    bool doWRvolatileSR(uint32_t address, uint8_t value, int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_Skylane::doWRvolatileSR(addr=0x%x,cSR=0x%x,Index=%d)", address, value,
                            usbIndex);
        auto bytes = AddressedInstruction(kLockWrite, address, 4);
        bytes.push_back(value);
        return WriteRegisterBytes(bytes, usbIndex);
    }

    bool doRDvolatileSR(uint32_t address, uint8_t& value, int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_Skylane::doRDvolatileSR(addr=0x%x,cSR,Index=%d)", address, usbIndex);
        std::vector<uint8_t> answer(1);
        if (!Dev_SendOneOutOneIn(AddressedInstruction(kLockRead, address, 4), answer, usbIndex)) return false;
        value = answer[0];
        log_level_add_ascii(0, "\t\tcSR=0x%x", value);
        return true;
    }

    // The sector's volatile lock cleared and read back until it shows clear. A lock
    // that cannot be written or read, or stays set, fails.
    bool UnprotectVolatile(int usbIndex, uint32_t address)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_Skylane::UnprotectVolatile(addr=0x%x,bProtect=%s,Index=%d)", address,
                            "false", usbIndex);
        uint8_t lock = 0;
        if (!doWRvolatileSR(address, 0x00, usbIndex) || !doRDvolatileSR(address, lock, usbIndex)) return false;
        for (int n = 0; (lock & kWriteLocked) && n < kLockRereads; ++n) {
            if (!doRDvolatileSR(address, lock, usbIndex)) {
                say(kLockNotCleared);
                return false;
            }
        }
        return !(lock & kWriteLocked);
    }

    bool ChipErase(int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_Skylane::ChipErase(Index=%d)", usbIndex);
        const memory_id* chip = binding().chip;
        const uint32_t sector = chip && chip->SectorSizeInByte ? chip->SectorSizeInByte : kPiece;
        for (uint64_t a = 0; a < chipSize(); a += sector)
            if (!UnprotectVolatile(usbIndex, uint32_t(a))) return false;
        if (!TQ_waitForWEL(usbIndex)) return false;
        Dev_SendOutOnlyInstruction({binding().context->bus(usbIndex).SerialFlashCmdTable.chipErase}, usbIndex);
        return TQ_waitForWIP(usbIndex) && waitForFSR(usbIndex);
    }

    // Each sector unlocked, then write enable (the lock write used up the earlier
    // one) and the erase; the 4-byte erase opcode takes four address bytes in
    // either address mode.
    bool BatchErase(const std::vector<uint32_t>& sectors, int usbIndex)
    {
        log_level_add_ascii(0, "CN25Qxxx_Large_Skylane::BatchErase(vAddrs,Index=%d)", usbIndex);
        const uint8_t opcode = FourByteOpcode(binding().context->bus(usbIndex).SerialFlashCmdTable.blockErase);
        for (uint32_t a : sectors) {
            if (!UnprotectVolatile(usbIndex, a) || !TQ_waitForWEL(usbIndex) ||
                !SendEraseWithAddress(opcode, a, usbIndex) || !TQ_waitForWIP(usbIndex) || !waitForFSR(usbIndex))
                return false;
        }
        return true;
    }
};

}  // namespace

KOVA_LARGE_EXPORTS(CN25Qxxx_Large_Skylane);
