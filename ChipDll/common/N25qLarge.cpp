/*
 * Runs die and sector erases, block protection and windowed reads for a family of large serial
 * flash chips, on top of LargeFlashFamily. A chip erase checks its refusals first, lifts the
 * protection, enters 4-byte mode, erases die by die, leaves the mode and then sets the protection
 * the user asked for. Erases are judged in two stages: the status register tells when the chip is
 * no longer busy, the flag status register whether the work failed. Erase opcodes come from the
 * programmer's command table, so the family has to be bound to a context before an erase starts.
 */
#include "kova/chipdrv/N25qLarge.h"

#include <array>
#include <chrono>

#include "kova/UsbTypes.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/platform/Delay.h"

namespace kova::chipdrv {

namespace {
using T = CSerialFlashCmdTable;
constexpr uint8_t kWrear = 0xC5, kRdear = 0xC8, kRdfsr = 0x70;
constexpr uint8_t kWrvcr = 0x81, kRdvcr = 0x85, kWrevcr = 0x61, kRdevcr = 0x65, kVcrValue = 0xFB;
constexpr uint8_t kFsrEraseFail = 0x20, kFsrProgramFail = 0x10;
constexpr uint32_t k16MiB = 0x1000000;
constexpr uint32_t kPauseMs = 100;

LargeTraits FrameTraits(const N25qTraits& t)
{
    CommandBytes commands{{&T::RDSR, 0x05},     {&T::WRSR, 0x01},       {&T::chipErase, 0xC4}, {&T::modeWrite, 0x0C},
                          {&T::modeRead, 0x01}, {&T::blockErase, 0xD8}, {&T::WriteCom, 0x02},  {&T::ReadCom, 0x03}};
    // The part's own bytes follow the defaults, so where the list is applied in order they replace
    // a default given for the same field.
    commands.insert(commands.end(), t.commands.begin(), t.commands.end());
    return {.className = t.className,
            .commands = std::move(commands),
            .readUnit = 0x10000,
            .programUnit = 0x100,
            .protectMasks = t.masks};
}
}  // namespace

// The base is initialised before n25q_, so FrameTraits copies from traits while it is still whole.
// Moving traits into the base instead would leave n25q_ with emptied members.
N25qLargeFamily::N25qLargeFamily(N25qTraits traits) : LargeFlashFamily(FrameTraits(traits)), n25q_(std::move(traits))
{
}

bool N25qLargeFamily::waitForFSR(int usbIndex) { return WaitForFlagStatusReady(*this, usbIndex); }

bool N25qLargeFamily::Enable4ByteAddrMode(bool enable, int usbIndex)
{
    return Enable4ByteModeByFlagStatus(*this, enable, usbIndex);
}

bool N25qLargeFamily::unlockNonvolatileLockBits(int usbIndex)
{
    log_level_add_ascii(0, "%s::unlockNonvolatileLockBits(Index=%d)", className(), usbIndex);
    return UnlockNonvolatileLockBits(usbIndex);
}

std::optional<uint16_t> N25qLargeFamily::supplyCode() const
{
    const CKovaContext* ctx = binding().context;
    const memory_id* chip = binding().chip;
    if (!ctx || !chip) return std::nullopt;
    // A nonzero Misc_Vcc wins over currentVcc. If the chosen value is zero, negative or above
    // 0xFFFF, the voltage text of the chip record decides instead.
    const int32_t applied = ctx->power.Misc_Vcc ? ctx->power.Misc_Vcc : ctx->power.currentVcc;
    if (applied > 0 && applied <= 0xFFFF) return uint16_t(applied);
    constexpr std::array<std::pair<std::u16string_view, uint16_t>, 3> kTexts{
        {{u"3.3", 16}, {u"2.5", 17}, {u"1.8", 18}}};
    // Stays empty when the text names none of the three voltages, so nullopt stands both for no
    // match and for several. A text of "1.8V" gives 18, while one holding both "2.5" and "3.3"
    // gives nullopt.
    std::optional<uint16_t> code;
    for (const auto& [text, value] : kTexts) {
        if (chip->Voltage.find(text) == std::u16string::npos) continue;
        if (code) return std::nullopt;  // a wide-range part: which one is the host's to say
        code = value;
    }
    return code;
}

bool N25qLargeFamily::SetVccPower(uint16_t code, int usbIndex)
{
    log_level_add_ascii(0, "%s::SetVccPower(v=0x%x,Index=%d)", className(), code, usbIndex);
    CNTRPIPE_RQ rq;
    rq.Request = CNTRPIPE_RQ::REQ_SET_VCC;
    rq.Value = code;
    rq.Index = 0;
    rq.Length = 0;
    rq.Direction = CNTRPIPE_RQ::DIR_OUT;
    if (!CUSB_OutCtrlRequest(rq, {}, usbIndex)) return false;
    // A nonzero code is followed by 200 ms in which the supply can settle; code 0 returns at once.
    if (code) platform::DelayMs(200);
    return true;
}

bool N25qLargeFamily::unprotectAllowed(const CKovaContext* ctx) const
{
    // This is the flag in ctx->chip, whatever chipPartFlag says; ProtectBlock applies chipPartFlag
    // only to its status register step. A null context counts as no permission.
    return ctx && ctx->chip.ApplyUnProtectBlock;
}

bool N25qLargeFamily::secureRefused(const CKovaContext* ctx) const
{
    // True means refused, and the user has then been told why. Parts whose type lacks "Secure"
    // pass without a message.
    if (!typeContains(u"Secure") || unprotectAllowed(ctx)) return false;
    say(texts::kAutoUnprotectOff);
    say(n25q_.unprotectHint);
    return true;
}

bool N25qLargeFamily::timeoutUsable() const
{
    const memory_id* chip = binding().chip;
    // With a Timeout of 0 the deadline in pollWhileBusy would expire at once, and a die erase
    // would be reported as failed while the chip was still working. Hence the refusal before
    // anything is sent.
    if (chip && chip->Timeout > 0) return true;
    log_level_add_ascii(0, "\t\tthe chip record has no time-out: the die erase is refused");
    return false;
}

bool N25qLargeFamily::StartofOperation(int usbIndex)
{
    log_level_add_ascii(0, "%s::StartofOperation(Index=%d)", className(), usbIndex);
    if (typeContains(u"MT35")) return true;
    // The second register is written only after the first has read back as written.
    return writeVolatile(kWrvcr, kRdvcr, kVcrValue, usbIndex) &&
           writeVolatile(kWrevcr, kRdevcr, enhancedVolatileValue(), usbIndex);
}

// A volatile register written and read back (three reads, 100 ms apart).
bool N25qLargeFamily::writeVolatile(uint8_t write, uint8_t read, uint8_t value, int usbIndex)
{
    log_level_add_ascii(0, write == kWrvcr ? "%s::doWRVCR(cVCR=0x%x,Index=%d)" : "%s::doWRENVCR(cSR=0x%x,Index=%d)",
                        className(), value, usbIndex);
    if (!CUSB_IsOpen(false) || !WriteRegisterBytes({write, value}, usbIndex) || !TQ_waitForWIP(usbIndex)) return false;
    for (int round = 0; round < 3; ++round) {
        log_level_add_ascii(0, read == kRdvcr ? "%s::doRDVCR(cSR,Index=%d)" : "%s::doRDENVCR(cSR,Index=%d)",
                            className(), usbIndex);
        uint8_t readBack = 0;
        const bool shows = ReadRegisterByRequest(read, readBack, usbIndex) && readBack == value;
        // The pause also follows a matching read, so each register costs at least 100 ms on
        // success and 300 ms when no read matches.
        platform::DelayMs(kPauseMs);
        if (shows) return true;
    }
    return false;
}

// Rounds of {status read, 100 ms} within the record's Timeout.
bool N25qLargeFamily::pollWhileBusy(int usbIndex)
{
    const memory_id* chip = binding().chip;
    const platform::Deadline deadline(std::chrono::seconds(chip ? chip->Timeout : 0));
    for (;;) {
        std::vector<uint8_t> status(1);
        if (!Dev_SendOneOutOneIn({0x05}, status, usbIndex)) return false;
        if (!(status[0] & 0x01)) return true;
        // The deadline is tested only after a status read that showed busy, so a chip that became
        // ready during the last pause still counts as finished.
        if (deadline.expired()) {
            log_level_add_ascii(0, "\t\twrite in progress after %d s (Index=%d)", int(chip ? chip->Timeout : 0),
                                usbIndex);
            return false;
        }
        platform::DelayMs(kPauseMs);
    }
}

// Ready in the flag status register, and no erase or program fail bit there.
bool N25qLargeFamily::flagStatusClean(int usbIndex)
{
    if (!waitForFSR(usbIndex)) return false;
    log_level_add_ascii(0, "%s::RDFSR(cSR,Index=%d)", className(), usbIndex);
    uint8_t fsr = 0;
    // A cleared busy bit says only that the erase ended, not that it worked. With the fail mask
    // 0x30, a value of 0xA0 leaves 0x20 and fails, while 0x80 leaves 0 and passes.
    return ReadRegisterByRequest(kRdfsr, fsr, usbIndex) && !(fsr & (kFsrEraseFail | kFsrProgramFail));
}

bool N25qLargeFamily::dieErase(uint32_t address, int usbIndex)
{
    if (!TQ_waitForWEL(usbIndex)) return false;
    const uint8_t opcode = binding().context->bus(usbIndex).SerialFlashCmdTable.chipErase;
    // The address always goes out as four bytes, high byte first, so the chip must already be in
    // 4-byte mode; chipErase sees to that through inFourByteMode.
    Dev_SendOutOnlyInstruction(
        {opcode, uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)}, usbIndex);
    return pollWhileBusy(usbIndex) && flagStatusClean(usbIndex);
}

// Each die begins on a 16 MB boundary.
bool N25qLargeFamily::ChipErase(int usbIndex)
{
    log_level_add_ascii(0, "%s::ChipErase(Index=%d)", className(), usbIndex);
    // A die count of 0 is taken as 1; otherwise the loop would not run and the erase would report
    // success with nothing erased.
    const unsigned dies = std::max(1u, n25q_.dies);
    // For a chip size of 0x4000000 and two dies the start addresses are 0 and 0x2000000. The first
    // die that fails ends the erase, and later dies are not touched.
    for (unsigned d = 0; d < dies; ++d)
        if (!dieErase(uint32_t(uint64_t(chipSize()) / dies * d) & ~(k16MiB - 1), usbIndex)) return false;
    return true;
}

bool N25qLargeFamily::chipErase(CKovaContext* ctx, int usbIndex)
{
    if (!ctx || !passes(kObjectAndConnection) || !timeoutUsable() || secureRefused(ctx)) return false;
    // Each step runs only if the one before it succeeded, so the closing ProtectBlock is reached
    // only after a complete erase and a successful return from 4-byte mode.
    return ProtectBlock(ctx, false, usbIndex) && inFourByteMode(usbIndex, [&] { return ChipErase(usbIndex); }) &&
           ProtectBlock(ctx, ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
}

// A part of 16 MB stays in 3-byte mode for its 3-byte addresses.
bool N25qLargeFamily::BatchErase(const std::vector<uint32_t>& sectors, int usbIndex)
{
    log_level_add_ascii(0, "%s::BatchErase(vAddrs,Index=%d)", className(), usbIndex);
    // The last address of a 0x1000000-byte part is 0xFFFFFF, which still fits in three bytes.
    const bool four = chipSize() > k16MiB;
    return four ? inFourByteMode(usbIndex, [&] { return eraseSectorList(sectors, true, usbIndex); })
                : eraseSectorList(sectors, false, usbIndex);
}

// The flag four must match the address mode the chip is in, because it sets how many address bytes
// follow the opcode. An empty list succeeds without sending anything.
bool N25qLargeFamily::eraseSectorList(const std::vector<uint32_t>& sectors, bool four, int usbIndex)
{
    const uint8_t opcode = binding().context->bus(usbIndex).SerialFlashCmdTable.blockErase;
    for (uint32_t a : sectors) {
        if (!TQ_waitForWEL(usbIndex) || !SendEraseWithAddress(opcode, a, usbIndex, four ? 4 : 3) ||
            !TQ_waitForWIP(usbIndex) || !flagStatusClean(usbIndex))
            return false;
    }
    return true;
}

bool N25qLargeFamily::doUnlockSector(int usbIndex)
{
    log_level_add_ascii(0, "%s::doUnlockSector(cSR=0x%x,Index=%d)", className(), 0, usbIndex);
    Enable4ByteAddrMode(true, usbIndex);
    if (!TQ_waitForWIP(usbIndex) || !TQ_waitForWEL(usbIndex) ||
        !ClearVolatileLocks(n25q_.lockWalkEdge, chipSize(), usbIndex))
        return false;
    return Enable4ByteAddrMode(false, usbIndex);
}

bool N25qLargeFamily::ProtectBlock(CKovaContext* ctx, bool protect, int usbIndex)
{
    log_level_add_ascii(0, "%s::ProtectBlock(bProtect=%s,Index=%d)", className(), BoolText(protect), usbIndex);
    if (!ctx) return false;
    // Its non-volatile lock bits are erased to unprotect, and only with the user's leave.
    if (n25q_.nonvolatileLockPart && typeContains(u"MT25QU256ABA8E") && !protect && unprotectAllowed(ctx)) {
        if (TQ_waitForWIP(usbIndex)) unlockNonvolatileLockBits(usbIndex);
        if (CUSB_IsOpen(false)) doUnlockSector(usbIndex);
    }
    if (!protect && typeContains(u"Secure")) {
        if (secureRefused(ctx)) return false;
        if (CUSB_IsOpen(false)) doUnlockSector(usbIndex);
    }
    // This shortcut looks only at the status register bits. The lock bits are separate from them,
    // so their unlocking has to come before it or would be skipped on a part whose block bits are
    // already clear.
    if (TQ_is_protectbits_set(usbIndex) == protect) return true;
    const ProtectMasks& m = n25q_.masks;
    uint8_t status = 0;
    if (!TQ_ReadSR(&status, usbIndex)) return false;
    const bool blocksProtected = status & m.pmask;
    if (blocksProtected) say(texts::kBlocksProtected);
    // The traits choose which of the two user settings gives permission for this step.
    const bool allowed = n25q_.chipPartFlag ? ctx->chip.ApplyUnProtectBlock : ctx->serialFlash.ApplyUnProtectBlock;
    if (blocksProtected && !allowed) {
        say(texts::kAutoUnprotectOff);
        say(n25q_.unprotectHint);
        return false;
    }
    if (blocksProtected) say(texts::kUnprotecting);
    // Bits in keep survive, pmask is set or cleared as a whole, and the rest become 0. With keep
    // 0x80 and pmask 0x7C, for example, a status of 0x9C becomes 0x80 to unprotect and 0xFC to
    // protect.
    const uint8_t written = uint8_t((status & m.keep) | (protect ? m.pmask : 0));
    TQ_WriteSR(written, usbIndex);
    uint8_t readBack = 0;
    if (!ReadStatusSettled(readBack, usbIndex)) return false;
    if (written & m.pmask) say(texts::kUnprotectFinished);
    // Only differences within check count. With check 0x7C and 0x80 written, reading back 0x82
    // passes, but 0x84 leaves 0x04 and fails.
    return ((readBack ^ written) & m.check) == 0;
}

bool N25qLargeFamily::inFourByteMode(int usbIndex, const std::function<bool()>& step)
{
    if (!Enable4ByteAddrMode(true, usbIndex)) return false;
    // After a successful step the result is that of leaving the mode; after a failed one it is
    // false, even if the mode is left properly.
    if (step()) return Enable4ByteAddrMode(false, usbIndex);
    // A chip still busy (an erase that outlasted its wait) takes no mode change.
    uint8_t status = 0;
    if (TQ_ReadSR(&status, usbIndex) && !(status & 0x01)) Enable4ByteAddrMode(false, usbIndex);
    return false;
}

bool N25qLargeFamily::acceptable(const CKovaContext* ctx, const CAddressRange* range, int usbIndex) const
{
    // A null range and one whose end does not lie above its start are refused here, before
    // transferAllowed sees the range.
    return range && range->end > range->start && transferAllowed(ctx, *range, usbIndex);
}

void N25qLargeFamily::logQuad(bool on, bool wanted, int usbIndex) const
{
    log_level_add_ascii(0, "%s::EnableQuadIO(bENQuad=%s,boRW=%s,Index=%d)", className(), BoolText(on), BoolText(wanted),
                        usbIndex);
}

TransferBytes N25qLargeFamily::readBytes(const CKovaContext& ctx, int usbIndex) const
{
    TransferBytes bytes = LargeFlashFamily::readBytes(ctx, usbIndex);
    // Reads go through 16 MB windows with three address bytes, so a 4-byte opcode chosen by the
    // base has to be turned into its 3-byte counterpart; opcode and addrLen must change together.
    bytes.opcode = ThreeByteOpcode(bytes.opcode);
    bytes.addrLen = 3;
    return bytes;
}

ProgramPlan N25qLargeFamily::programPlan(const CAddressRange& range) const
{
    // A range from 0xFF0000 to 0x1010000 goes from window 0 into window 1 and ends 0x10000 past
    // the boundary, so it is split with unit 0x8000. One from 0 to 0x1000000 ends exactly on the
    // boundary and keeps the plain 0x100 plan.
    const bool windows = (range.end / k16MiB) > (range.start / k16MiB) && range.end % k16MiB != 0;
    return {.windows = windows, .unit = windows ? 0x8000u : 0x100u, .withMode = windows};
}

std::optional<WindowAddressing> N25qLargeFamily::enterWindow(Transfer kind, uint32_t window, const TransferBytes&,
                                                             int usbIndex)
{
    // Programming keeps absolute addresses and leaves the extended address register alone.
    if (kind == Transfer::Program) return WindowAddressing::Absolute;
    log_level_add_ascii(0, "\t\tuse extended address,EAR=%d", int(window));
    log_level_add_ascii(0, "\t\tEAR=%d", int(window));
    // For a read at 0x1010000 the register gets window 1 and the address sent is 0x10000. If the
    // window cannot be selected, nullopt reports it, since the same three bytes would otherwise
    // reach another window.
    if (!SelectWindowRegister(*this, {.write = kWrear, .read = kRdear}, uint8_t(window), usbIndex))
        return std::nullopt;
    return WindowAddressing::InWindow;
}

}  // namespace kova::chipdrv
