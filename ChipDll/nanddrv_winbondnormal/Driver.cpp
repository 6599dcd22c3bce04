// nanddrv_winbondnormal: one-die Winbond W25N parts, whose protection and
// configuration sit in status registers 1 (A0) and 2 (B0). Bit 0x02 of register 1
// (WP-E, which turns quad transfers off) is cleared around every transfer; the
// buffer-read bit 0x08 of register 2 is set before every operation. Verify, blank
// check and the bad-block scan are chiplink's; the IC-information block has one
// form for program and erase.
#include "kova/chipdrv/NandExports.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;

constexpr uint8_t kWriteProtectEnable = 0x02;  // status register 1
constexpr uint8_t kBufferRead = 0x08;          // status register 2
// Belongs to status register 2 as well: enableEcc writes it through WRSR2, next to the buffer-read
// bit.
constexpr uint8_t kEccEnable = 0x10;
// Limits the re-reads in protectBlocks. There is no delay between them, so the longest wait
// depends on how long one register read takes.
constexpr int kUnprotectPolls = 1000;
constexpr uint8_t kBlankCheckMode = 9;

// Two ways of writing registers meet here: bufferRead, writeProtectEnableOff and enableEcc change
// one bit of the value they have read, while protectBlocks writes the whole of register 1 to 0.
class CWinbondNormal final : public NandFamily {
public:
    CWinbondNormal()
        : NandFamily({.className = "CWinbondNormal",
                      .statusRead = 0x15,  // no W25N command: the registers are reached by get/set feature
                      .statusWrite = 0x01,
                      .modeWrite = 2,
                      .modeRead = 2,
                      .ic = {.oneForm = true},
                      .programFromDieZero = false,
                      .programInTwoPasses = false,
                      .programUnits = kova::chiplink::nand::UnitSplit::None,
                      .readMainOnlyUnits = true})
    {
    }

    // Sends no command. The buffer-read bit is set by bufferRead, which beforeReadUnit,
    // rangeProgram, rangeBlankCheck and chipErase call themselves.
    bool startOfOperation(int) override { return exists(); }

    bool beforeRead(CKovaContext*, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        return bound(ctx, chip) && writeProtectEnableOff(true, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
    }

    // Does not restore the bit that beforeRead cleared: with `before` false, register 1 is written
    // with the bit cleared once more, whatever it held.
    bool afterRead(CKovaContext*, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        return bound(ctx, chip) && writeProtectEnableOff(false, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
    }

    // Leaves register 1 to beforeRead and afterRead; the buffer-read bit is the business of the
    // beforeReadUnit hook.
    bool rangeRead(CKovaContext*, int imgCnt, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!CUSB_IsOpen(false) || !bound(ctx, chip)) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        return bulkPipeRead(t.modeRead, t.ReadCom, imgCnt, usbIndex);
    }

    bool rangeVerify(CKovaContext*, int imgCnt, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip)) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        return writeProtectEnableOff(true, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex) &&
               TQ_Nand_bulkPipeVerify(ctx, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, imgCnt, usbIndex) &&
               writeProtectEnableOff(false, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
    }

    bool rangeProgram(CKovaContext*, CAddressRange* range, int imgCnt, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip) || !range) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        bufferRead(usbIndex);
        // The write-protect bit has to be cleared before protectBlocks, which takes a set bit in
        // register 1 as protection. With register 1 at 0x02, the clearing makes it 0 and
        // protectBlocks finds nothing to report; in the other order it would warn, and refuse when
        // automatic unprotection is off.
        if (!enableEcc(usbIndex) || !writeProtectEnableOff(true, ctx->bus(usbIndex).is_EnWriteQuadIO, usbIndex) ||
            !protectBlocks(usbIndex))
            return false;
        // The programmer programs the whole range from one set-up packet.
        if (!TQ_Nand_waitForWEL(usbIndex) || !bulkPipeProgram(*range, t.modeWrite, t.WriteCom, imgCnt, usbIndex))
            return false;
        return writeProtectEnableOff(false, ctx->bus(usbIndex).is_EnWriteQuadIO, usbIndex);
    }

    bool rangeBlankCheck(CKovaContext*, CAddressRange* range, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip) || !range || !bufferRead(usbIndex) || !enableEcc(usbIndex) ||
            !writeProtectEnableOff(true, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex))
            return false;
        // Kept in a variable so that the closing register step below also runs for a chip that is
        // not blank.
        const bool blank = TQ_Nand_bulkPipeBlankCheck(ctx, range, kBlankCheckMode,
                                                      ctx->bus(usbIndex).SerialFlashCmdTable.ReadCom, usbIndex);
        return writeProtectEnableOff(false, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex) && blank;
    }

    bool chipErase(CKovaContext*, int usbIndex) override
    {
        if (!exists()) return false;
        bufferRead(usbIndex);
        // Erasing depends on this step: it returns false when blocks are protected and the user
        // has not allowed unprotecting them, and the chip is then left as it is.
        if (!protectBlocks(usbIndex)) return false;
        log_level_add_ascii(0, "CWinbondNormal::ChipErase(USBIndex=%d)", usbIndex);
        return eraseSelectedDie(usbIndex);
    }

    bool scanBadBlockExport(CKovaContext* ctx, int imgCnt, int usbIndex) override
    {
        return TQ_Nand_ScanBadBlock(ctx, imgCnt, usbIndex);
    }

protected:
    void beforeReadUnit(int usbIndex) override { bufferRead(usbIndex); }

private:
    // Buffer-read mode (BUF of register 2): pages are read from their column, not
    // streamed on continuously.
    bool bufferRead(int usbIndex)
    {
        // Read, set one bit, write, read again. Only the last read decides the result: 0x10 is
        // written back as 0x18, and the method succeeds when the value then read has 0x08 set.
        // Calling it again with the bit already set does no harm.
        log_level_add_ascii(0, "CWinbondNormal::StartofOperation(USBIndex=%d)", usbIndex);
        unsigned char value = 0;
        TQ_Nand_WinbondNormal_RDSR2(&value, usbIndex);
        TQ_Nand_WinbondNormal_WRSR2(uint8_t(value | kBufferRead), usbIndex);
        return TQ_Nand_WinbondNormal_RDSR2(&value, usbIndex) && (value & kBufferRead);
    }

    // Bit 0x02 of register 1 cleared before (`before`) or after a transfer; before a
    // quad transfer it is only written when set.
    bool writeProtectEnableOff(bool before, bool quad, int usbIndex)
    {
        log_level_add_ascii(0, "CWinbondNormal::EnableQuadIO(bENQuad=%d,boRW=%d,Index=%d)", before ? 1 : 0,
                            quad ? 1 : 0, usbIndex);
        unsigned char value = 0;
        if (!TQ_Nand_WinbondNormal_RDSR1(&value, usbIndex)) return false;
        // The write is left out in one case only: before a quad transfer with the bit already
        // clear. Value 0x00 with `before` and `quad` true is not written; the same value after the
        // transfer is.
        const bool write = !(before && quad) || (value & kWriteProtectEnable);
        // The other bits of the register are kept, so block protection survives this step: 0x7E
        // becomes 0x7C.
        if (write && !TQ_Nand_WinbondNormal_WRSR1(uint8_t(value & ~kWriteProtectEnable), usbIndex)) return false;
        // Only the success of this read counts; the value read is not compared.
        return TQ_Nand_WinbondNormal_RDSR1(&value, usbIndex);
    }

    bool enableEcc(int usbIndex)
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip)) return false;
        const bool on = ctx->BatchNand_InternalECC;
        log_level_add_ascii(0, "CWinbondNormal::EnableInternalECC(is_ENECC=%d,Index=%d)", on ? 1 : 0, usbIndex);
        unsigned char value = 0;
        if (!TQ_Nand_RDSRFeature1(&value, usbIndex)) return false;
        // Changes bit 0x10 alone, so a buffer-read bit in the value read is carried along: 0x08
        // becomes 0x18 with ECC on, and 0x18 becomes 0x08 with ECC off.
        const uint8_t wanted = on ? uint8_t(value | kEccEnable) : uint8_t(value & ~kEccEnable);
        return TQ_Nand_WinbondNormal_WRSR2(wanted, usbIndex) && TQ_Nand_WinbondNormal_RDSR2(&value, usbIndex);
    }

    // Any bit of register 1 set counts as protected; unprotecting writes 0.
    bool protectBlocks(int usbIndex)
    {
        log_level_add_ascii(0, "CWinbondNormal::ProtectBlock(bProtect=%s,USBIndex=%d)", "false", usbIndex);
        CKovaContext* ctx;
        const memory_id* chip;
        unsigned char was = 0, now = 0;
        if (!bound(ctx, chip) || !TQ_Nand_WinbondNormal_RDSR1(&was, usbIndex)) return false;
        if (was) say(u"Warning: Block(s) are protected");
        // Without the user's consent the method stops before its first write, and the caller must
        // give up programming or erasing.
        if (was && !ctx->chip.ApplyUnProtectBlock) {
            say(u"Auto uprotect is disable!");
            say(u"You may go to \" Config->Flash Options\" to enable unprotect. ");
            return false;
        }
        if (was) say(u"Unprotecting blocks...");
        // The write is made even when the register already read 0; `was` governs only the messages
        // and the refusal above.
        if (!TQ_Nand_WinbondNormal_WRSR1(0, usbIndex) || !TQ_Nand_WinbondNormal_RDSR1(&now, usbIndex)) return false;
        // Waits on bit 0x01 alone, for at most 1000 further reads, and a failed read ends the
        // method.
        for (int poll = 0; poll < kUnprotectPolls && (now & 0x01); ++poll)
            if (!TQ_Nand_RDSRProtection(&now, usbIndex)) return false;
        if (was) say(u"Unprotecting blocks finish...");
        // Stricter than the loop: with 0x04 left in the register the loop ends at once, yet the
        // result is false, because each bit has to read 0.
        return now == 0;
    }
};

}  // namespace

KOVA_NAND_COMMON_EXPORTS(CWinbondNormal);
KOVA_NAND_READ_BRACKET_EXPORTS(CWinbondNormal);
