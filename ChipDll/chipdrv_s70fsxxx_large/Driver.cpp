// chipdrv_s70fsxxx_large: Spansion S70FS parts, two S25FS-S dies behind one chip
// select reached with 4-byte opcodes. Every status and configuration register is
// read (RDAR 0x65) and written (WRAR 0x71) by its any-register address, whose top
// byte names the die (0x00, 0x04); the driver waits for write enable and for the
// end of a write itself, bounded by the record's Timeout, and a program or erase
// the chip refused (P_ERR, E_ERR) fails. Block protection is lifted and set again
// on both dies; a chip erase is two die erases (FE), a batch erase eight 4 KB
// erases and the block behind them per address. The Varn programmer cannot move
// this part's data with 4-byte addresses: reads and programs there are refused.
#include <array>
#include <chrono>

#include "kova/UsbTypes.h"
#include "kova/chipdrv/LargeFlashFamily.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/platform/Delay.h"

namespace {

using namespace kova::chipdrv;
namespace platform = kova::platform;
using T = CSerialFlashCmdTable;

// Shown to the user by varnRefused, which rangeRead and rangeProgram consult.
constexpr char16_t kVarnRefused[] = u"The Varn programmer cannot read or program this chip.";

// kRdar and kWrar are sent by readRegister and writeRegister, the others by the 4-byte set-up,
// doUnlockDYB and BatchErase. They are constants here, whereas write enable, die erase and block
// erase come from the command table.
constexpr uint8_t kRdar = 0x65, kWrar = 0x71, kEnter4Byte = 0xB7, kDybWrite = 0xE1, kErase4K = 0x20;
// These fill the low 24 bits of a register address; the die byte is OR-ed in above them. Bit 23
// separates the volatile copy from the nonvolatile one: status register 1 is 0x000000 nonvolatile
// and 0x800000 volatile.
constexpr uint32_t kSr1nv = 0x000000, kCr1nv = 0x000002, kSr1v = 0x800000, kCr2v = 0x800003;
// The first four are tested in status register 1, kFourByteMode in configuration register 2.
constexpr uint8_t kWip = 0x01, kWel = 0x02, kEraseFail = 0x20, kProgramFail = 0x40, kFourByteMode = 0x80;
constexpr uint8_t kVolatileProtect = 0x08;
// 0x9C is the status-register protect bit (7) and BP2..BP0 (4..2). Only bits 3 and 2 (0x0C) decide
// whether a write of them took effect.
constexpr uint8_t kProtectBits = 0x9C, kCheckedBits = 0x0C;
constexpr unsigned kDies = 2;
constexpr uint32_t kDieSize = 0x4000000;  // the die byte 0x04
constexpr uint32_t kPauseMs = 100;

// Builds one instruction: head, the address with its most significant byte first, then tail. For
// example {0x65}, 0x04800000, {0x00, 0x00} gives 65 04 80 00 00 00 00.
std::vector<uint8_t> WithAddress(std::initializer_list<uint8_t> head, uint32_t a, std::initializer_list<uint8_t> tail)
{
    std::vector<uint8_t> bytes(head);
    bytes.insert(bytes.end(), {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)});
    bytes.insert(bytes.end(), tail);
    return bytes;
}

// Public methods check their arguments and preconditions, then call the private steps. Those steps
// share selectedDie_: readRegister and writeRegister put that die into the register address, so
// waitForWEL and waitForWIP watch one die only. Code that erases must therefore select the die it
// erases before it waits. Reads, verifies and programs hand the data to the bulk pipe methods of
// the base class.
class CS70FSxxx_Large final : public LargeFlashFamily {
public:
    // doWREN, dieErase and BatchErase take WREN, chipErase and blockErase from the bus's command
    // table, not from constants, so a changed entry there changes what they send. The 0xFE entry
    // erases one die and is sent with an address.
    CS70FSxxx_Large()
        : LargeFlashFamily({.className = "CS70FSxxx_Large",
                            .commands = {{&T::WREN, 0x06},
                                         {&T::chipErase, 0xFE},
                                         {&T::modeWrite, 0x0D},
                                         {&T::modeRead, 0x04},
                                         {&T::blockErase, 0xD8},
                                         {&T::WriteCom, 0x12},
                                         {&T::ReadCom, 0x0C}},
                            .readUnit = 512,
                            .programUnit = 256})
    {
    }

    bool startOfOperation(int) override { return true; }
    bool endOfOperation() override { return true; }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        // The checks come first, so a null context or a failed precondition sends nothing to the
        // chip.
        return ctx && passes(kObjectAndConnection) && Enable4ByteAddrMode(true, usbIndex);
    }

    // Sends nothing and only logs: the chip stays in 4-byte mode after reads, verifies, erases and
    // programs.
    bool afterRead(CKovaContext*, int usbIndex) override
    {
        log_level_add_ascii(0, "CS70FSxxx_Large::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", "false", usbIndex);
        return true;
    }

    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        // varnRefused stands last because it shows a message; a call that fails for another reason
        // stays silent. 4-byte mode is not entered here, as beforeRead does that.
        if (!ctx || !range || !passes(kObject) || varnRefused(*ctx, usbIndex)) return false;
        return bulkPipeRead(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
    }

    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange*, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection) || !transferAllowed(ctx, *range, usbIndex)) return false;
        Enable4ByteAddrMode(true, usbIndex);
        // The result is held so that afterRead runs on a mismatch too. A Varn programmer is not
        // refused here; readBytes gives it its own read mode.
        const bool same = bulkPipeVerify(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
        afterRead(ctx, usbIndex);
        return same;
    }

    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection) || !transferAllowed(ctx, *range, usbIndex)) return false;
        Enable4ByteAddrMode(true, usbIndex);
        const bool blank = bulkPipeBlankCheck(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
        afterRead(ctx, usbIndex);
        return blank;
    }

    bool chipErase(CKovaContext* ctx, int usbIndex) override
    {
        // The time-out is checked before the erase starts, because ChipErase waits on each die
        // within it.
        return ctx && passes(kObjectAndConnection) && timeoutUsable() && ChipErase(ctx, usbIndex);
    }

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection) || !transferAllowed(ctx, *range, usbIndex) ||
            !timeoutUsable())
            return false;
        // A range that holds bytes needs this programmer's file buffer; an empty one (end not
        // above start) passes without it.
        if (range->end > range->start && !ctx->chip.file_buff_ptr[size_t(usbIndex)]) return false;
        if (!ProtectBlock(ctx, false, usbIndex) || !Enable4ByteAddrMode(true, usbIndex) || varnRefused(*ctx, usbIndex))
            return false;
        // Write enable must be seen set before the data goes out, since the chip ignores a program
        // without it.
        if (!waitForWEL(usbIndex) || !bulkPipeProgram(*range, writeBytes(*ctx, usbIndex), usbIndex)) return false;
        afterRead(ctx, usbIndex);
        // With is_ProtectAfterOperation false this asks for unprotect once more; protectDie then
        // finds the bits already 0 and returns without writing.
        return ProtectBlock(ctx, ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
    }

    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        // The connection and the time-out are tested inside BatchErase, after its check of the
        // opcode.
        return ctx && passes(kObject) && BatchErase(ctx, sectorStarts, usbIndex);
    }

protected:
    // Read mode 5 on the Varn programmer (verify and blank check), else 4.
    TransferBytes readBytes(const CKovaContext& ctx, int usbIndex) const override
    {
        TransferBytes bytes = LargeFlashFamily::readBytes(ctx, usbIndex);
        bytes.mode = IsVarn(usbIndex) ? 0x05 : 0x04;
        return bytes;
    }

    // Absolute 4-byte addresses: one set-up unless the range crosses a window and
    // ends inside one.
    ProgramPlan programPlan(const CAddressRange& range) const override
    {
        // With W for kWindowBytes, a range from 0 to 2W gives false, because it ends on a
        // boundary, and one from 0 to 2W + 256 gives true.
        const bool windows = (range.end / kWindowBytes) > (range.start / kWindowBytes) && range.end % kWindowBytes;
        return {.windows = windows, .unit = 256, .withMode = false};
    }

private:
    bool IsVarn(int usbIndex) const
    {
        log_level_add_ascii(0, "CS70FSxxx_Large::IsVarn(USBIndex=%d)", usbIndex);
        const CKovaContext* ctx = binding().context;
        // The index is validated before it subscripts the board array. Without a bound context, or
        // with a bad index, the answer is false, which callers treat as an ordinary programmer.
        return ctx && ValidProgrammerIndex(usbIndex) && ctx->board[size_t(usbIndex)].Is_Varn;
    }

    // True means refused, and the user has then been told; callers must stop.
    bool varnRefused(const CKovaContext&, int usbIndex) const
    {
        if (!IsVarn(usbIndex)) return false;
        say(kVarnRefused);
        return true;
    }

    // Timeout is in seconds and bounds waitForWIP. At 0 the deadline would be over after the first
    // poll, and an erase still running would count as failed.
    bool timeoutUsable() const
    {
        const memory_id* chip = binding().chip;
        if (chip && chip->Timeout > 0) return true;
        log_level_add_ascii(0, "\t\tthe chip record has no time-out: the write is refused");
        return false;
    }

    // The die the register commands address, per programmer.
    unsigned& die(int usbIndex) { return selectedDie_.get(usbIndex); }
    uint8_t dieByte(int usbIndex) { return die(usbIndex) ? 0x04 : 0x00; }

    // The log text is used as a format string with the index as its one argument, so it must hold
    // exactly one %d. On failure value is left untouched.
    bool readRegister(const char* log, uint32_t reg, uint8_t& value, int usbIndex)
    {
        log_level_add_ascii(0, log, usbIndex);
        if (!CUSB_IsOpen(false)) return false;
        std::vector<uint8_t> answer(1);
        // Status register 1 volatile of the second die becomes 0x04 << 24 | 0x800000 = 0x04800000.
        const uint32_t a = uint32_t(dieByte(usbIndex)) << 24 | reg;
        if (!Dev_SendOneOutOneIn(WithAddress({kRdar}, a, {0x00, 0x00}), answer, usbIndex)) return false;
        value = answer[0];
        log_level_add_ascii(0, "\t\tcSR=0x%x", value);
        return true;
    }
    bool doRDSR1V(uint8_t& v, int i) { return readRegister("CS70FSxxx_Large::doRDSR1V(cSR=0x0,Index=%d)", kSr1v, v, i); }
    bool doRDSR1NV(uint8_t& v, int i) { return readRegister("CS70FSxxx_Large::doRDSR1NV(cSR,Index=%d)", kSr1nv, v, i); }
    bool doRDCR1NV(uint8_t& v, int i) { return readRegister("CS70FSxxx_Large::doRDCR1NV(cSR,Index=%d)", kCr1nv, v, i); }
    bool RDCR2V(uint8_t& v, int i) { return readRegister("CS70FSxxx_Large::RDCR2V(cSR,Index=%d)", kCr2v, v, i); }

    // Here the log format takes two arguments, value and then index. True means the instruction
    // was sent, not that the write has ended; protectDie waits and reads back for that.
    bool writeRegister(const char* log, uint32_t reg, uint8_t value, int usbIndex)
    {
        log_level_add_ascii(0, log, value, usbIndex);
        // The order matters: the chip accepts write enable only when no write is in progress, and
        // WRAR only when write enable is set.
        if (!CUSB_IsOpen(false) || !waitForWIP(usbIndex) || !waitForWEL(usbIndex)) return false;
        const uint32_t a = uint32_t(dieByte(usbIndex)) << 24 | reg;
        return Dev_SendOutOnlyInstruction(WithAddress({kWrar}, a, {value}), usbIndex);
    }
    bool doWRSR1V(uint8_t v, int i) { return writeRegister("CS70FSxxx_Large::doWRSR1V(cSR=0x%x,Index=%d)", kSr1v, v, i); }
    bool doWRSR1NV(uint8_t v, int i)
    {
        return writeRegister("CS70FSxxx_Large::doWRSR1NV(cSR=0x%x,Index=%d)", kSr1nv, v, i);
    }

    void doWREN(int usbIndex)
    {
        if (CUSB_IsOpen(false))
            Dev_SendOutOnlyInstruction({binding().context->bus(usbIndex).SerialFlashCmdTable.WREN}, usbIndex);
    }

    // Sends write enable and reads it back from the selected die, up to three times. A failed read
    // counts as a failed round.
    bool waitForWEL(int usbIndex)
    {
        log_level_add_ascii(0, "CS70FSxxx_Large::waitForWEL(Index=%d)", usbIndex);
        for (int round = 0; round < 3; ++round) {
            doWREN(usbIndex);
            uint8_t status = 0;
            if (doRDSR1V(status, usbIndex) && (status & kWel)) return true;
        }
        return false;
    }

    // Status register 1 volatile of the selected die until write-in-progress clears,
    // within the record's Timeout; a fail bit there fails the write.
    bool waitForWIP(int usbIndex)
    {
        log_level_add_ascii(0, "CS70FSxxx_Large::waitForWIP(Index=%d)", usbIndex);
        CKovaContext* ctx = binding().context;
        const memory_id* chip = binding().chip;
        if (!ctx || !chip) return false;
        const platform::Deadline deadline(std::chrono::seconds(chip->Timeout));
        ctx->chip.setProgress(0, usbIndex);
        for (int32_t progress = 0;;) {
            // The length of the wait is unknown, so progress only shows activity: it runs from 1
            // to 99, falls to 0 and starts again. 100 is set when the write ends.
            progress = (progress + 1) % 100;
            ctx->chip.setProgress(progress, usbIndex);
            uint8_t status = 0;
            // A failed register read counts as still busy and is tried again until the deadline.
            // The fail bits are judged only once WIP is clear.
            if (doRDSR1V(status, usbIndex) && !(status & kWip)) {
                ctx->chip.setProgress(100, usbIndex);
                if (!(status & (kEraseFail | kProgramFail))) return true;
                log_level_add_ascii(0, "\t\tthe chip refused the write: cSR=0x%x", status);
                return false;
            }
            // Tested after the read, so the status is polled at least once however short the
            // time-out is.
            if (deadline.expired()) {
                log_level_add_ascii(0, "\t\twrite in progress after %d s (Index=%d)", int(chip->Timeout), usbIndex);
                return false;
            }
            platform::DelayMs(kPauseMs);
        }
    }

    // EN4B, confirmed in configuration register 2 volatile; never left.
    bool Enable4ByteAddrMode(bool enable, int usbIndex) override
    {
        log_level_add_ascii(0, "CS70FSxxx_Large::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", BoolText(enable),
                            usbIndex);
        // Leaving the mode is a request that succeeds without a command.
        if (!enable) return true;
        for (int attempt = 0; attempt < 6; ++attempt) {
            Dev_SendOutOnlyInstruction({kEnter4Byte}, usbIndex);
            platform::DelayMs(kPauseMs);
            uint8_t cr2 = 0;
            // Each attempt sends the opcode, pauses 100 ms and checks bit 7, so a chip that never
            // confirms costs at least 600 ms before this fails.
            if (RDCR2V(cr2, usbIndex) && (cr2 & kFourByteMode)) return true;
        }
        return false;
    }

    // One die's block protection, in the status register that its configuration
    // register 1 makes the protecting one.
    bool protectDie(CKovaContext* ctx, bool protect, int usbIndex)
    {
        uint8_t cr1 = 0, status = 0;
        if (!doRDCR1NV(cr1, usbIndex)) return false;
        // Selects the register for the whole step: status read, write and read-back must use the
        // same copy, or the comparison would be between two different registers.
        const bool volatileBits = cr1 & kVolatileProtect;
        if (!(volatileBits ? doRDSR1V(status, usbIndex) : doRDSR1NV(status, usbIndex))) return false;
        // Nothing to lift, so no write is made and the user sees no message. A nonvolatile
        // register is also spared a write cycle.
        if (!protect && (status & kProtectBits) == 0) return true;
        const bool blocksProtected = status & kProtectBits;
        if (blocksProtected) say(texts::kBlocksProtected);
        // Protection is lifted only with the user's setting; otherwise the refusal is reported and
        // the register stays as it is.
        if (blocksProtected && !ctx->serialFlash.ApplyUnProtectBlock) {
            ReportUnprotectRefused(*this);
            return false;
        }
        if (blocksProtected) say(texts::kUnprotecting);
        // The register's other bits are the chip's state (fail bits, WEL, WIP), not settings.
        const uint8_t written = protect ? kProtectBits : 0;
        uint8_t readBack = 0;
        for (int round = 0; round < 6; ++round) {
            volatileBits ? doWRSR1V(written, usbIndex) : doWRSR1NV(written, usbIndex);
            if (!waitForWIP(usbIndex)) return false;
            // Up to six writes, ending at the first read-back that succeeds with WIP clear.
            if ((volatileBits ? doRDSR1V(readBack, usbIndex) : doRDSR1NV(readBack, usbIndex)) && !(readBack & kWip))
                break;
        }
        if (written & kProtectBits) say(texts::kUnprotectFinished);
        // Only BP1 and BP0 are compared. Written 0x9C and read 0x9E differ in bit 1 and pass; read
        // 0x94 differs in bit 3 and fails.
        return ((readBack ^ written) & kCheckedBits) == 0;
    }

    // Both dies, each in turn; the selected die is left as it was.
    bool ProtectBlock(CKovaContext* ctx, bool protect, int usbIndex)
    {
        log_level_add_ascii(0, "CS70FSxxx_Large::ProtectBlock(bProtect=%s,Index=%d)", BoolText(protect), usbIndex);
        // For types named "Secure" the sector protection bits are handled first, and only when
        // protection is being lifted.
        if (!protect && typeContains(u"Secure")) {
            log_level_add_ascii(0, "CS70FSxxx_Large::doUnlockDYB(cSR=0x%x,Index=%d)", 0, usbIndex);
            if (CUSB_IsOpen(false)) doUnlockDYB(usbIndex);
        }
        const unsigned selected = die(usbIndex);
        bool done = true;
        // A failure on the first die ends the loop before the second is touched. The earlier
        // selection is put back below in either case.
        for (unsigned d = 0; d < kDies && done; ++d) {
            die(usbIndex) = d;
            done = protectDie(ctx, protect, usbIndex);
        }
        die(usbIndex) = selected;
        return done;
    }

    // Every sector's dynamic protection bit cleared: 4 KB steps over the parameter
    // areas of both dies, 64 KB steps between.
    bool doUnlockDYB(int usbIndex)
    {
        if (!waitForWIP(usbIndex) || !waitForWEL(usbIndex)) return false;
        CKovaContext* ctx = binding().context;
        ctx->chip.setProgress(0, usbIndex);
        const uint32_t size = chipSize();
        // Rows are start, end (exclusive) and step. On a 0x8000000-byte chip they make 32 + 1022 +
        // 32 + 1020 + 32 = 2138 writes.
        const std::array<std::array<uint32_t, 3>, 5> stretches{{{0x0, 0x20000, 0x1000},
                                                                 {0x20000, 0x4000000, 0x10000},
                                                                 {0x4000000, 0x4020000, 0x1000},
                                                                 {0x4020000, 0x7FE0000, 0x10000},
                                                                 {0x7FE0000, 0x8000000, 0x1000}}};
        for (const auto& [from, to, step] : stretches) {
            // The size test ends the walk early on a smaller chip, so no address beyond its end is
            // sent.
            for (uint32_t a = from; a < to && a < size; a += step) {
                // The chip drops write enable after each completed write, so it is set again for
                // every sector.
                if (!waitForWEL(usbIndex)) return false;
                Dev_SendOutOnlyInstruction(WithAddress({kDybWrite}, a, {0xFF}), usbIndex);
            }
        }
        return true;
    }

    bool dieErase(unsigned which, int usbIndex)
    {
        // Selected first, because the write-enable check and the wait below must read the status
        // of the die being erased.
        die(usbIndex) = which;
        log_level_add_ascii(0, which == 0 ? "\t\tdie1=true" : "\t\tdie1=false");
        if (!waitForWEL(usbIndex)) return false;
        const uint8_t opcode = binding().context->bus(usbIndex).SerialFlashCmdTable.chipErase;
        // The address picks the die: the second one gets FE 04 00 00 00.
        Dev_SendOutOnlyInstruction(WithAddress({opcode}, which * kDieSize, {}), usbIndex);
        return waitForWIP(usbIndex);
    }

    bool ChipErase(CKovaContext* ctx, int usbIndex)
    {
        log_level_add_ascii(0, "CS70FSxxx_Large::ChipErase(Index=%d)", usbIndex);
        if (!CUSB_IsOpen(false)) return false;
        Enable4ByteAddrMode(true, usbIndex);
        // dieErase waits for its die to finish, so the second erase starts only after the first
        // has succeeded.
        if (!ProtectBlock(ctx, false, usbIndex) || !dieErase(0, usbIndex) || !dieErase(1, usbIndex)) return false;
        if (!ProtectBlock(ctx, ctx->serialFlash.is_ProtectAfterOperation, usbIndex)) return false;
        afterRead(ctx, usbIndex);
        return true;
    }

    bool eraseAt(uint8_t opcode, uint32_t address, int usbIndex)
    {
        // Addresses from 0x4000000 up belong to the second die: 0x3FFF000 selects 0, 0x4000000
        // selects 1. Without this the waits could poll the idle die and return while the erase
        // still runs. The selection stays after the call.
        die(usbIndex) = address >= kDieSize ? 1 : 0;
        return waitForWEL(usbIndex) && SendEraseWithAddress(opcode, address, usbIndex) && waitForWIP(usbIndex);
    }

    // Per address: eight 4 KB erases from it, then the block behind them.
    bool BatchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex)
    {
        log_level_add_ascii(0, "CS70FSxxx_Large::BatchErase(vAddrs,Index=%d)", usbIndex);
        const uint8_t blockErase = ctx->bus(usbIndex).SerialFlashCmdTable.blockErase;
        // An opcode of 0 means there is no block erase to do: success is returned before the list
        // is looked at.
        if (blockErase == 0) return true;
        if (!sectorStarts || !CUSB_IsOpen(false) || !timeoutUsable()) return false;
        // Every address is checked before the first erase, so a bad one leaves the chip unchanged.
        // The sum is 64-bit because 0xFFFFF000 + 0x8000 would wrap to 0x7000 in 32 bits and pass.
        for (uint32_t a : *sectorStarts)
            if (uint64_t(a) + 0x8000 >= chipSize()) return false;
        Enable4ByteAddrMode(true, usbIndex);
        if (!ProtectBlock(ctx, false, usbIndex)) return false;
        for (uint32_t a : *sectorStarts) {
            // For address 0x10000 the 4 KB erases run from 0x10000 to 0x17000 and the block erase
            // goes to 0x18000. The first failure ends the batch, with earlier sectors already
            // erased.
            for (uint32_t i = 0; i < 8; ++i)
                if (!eraseAt(kErase4K, a + i * 0x1000, usbIndex)) return false;
            if (!eraseAt(blockErase, a + 0x8000, usbIndex)) return false;
        }
        return true;
    }

    // Kept per programmer, so that work on one programmer does not change the die another one
    // addresses.
    PerProgrammer<unsigned> selectedDie_;
};

}  // namespace

// The class sits in an unnamed namespace and cannot be named from other source files, so its
// exports have to be made here.
KOVA_LARGE_EXPORTS(CS70FSxxx_Large);
