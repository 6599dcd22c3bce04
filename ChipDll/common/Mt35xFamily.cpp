#include "kova/chipdrv/Mt35xFamily.h"

#include "kova/UsbTypes.h"
#include "kova/chipdrv/QuadFamilyProtect.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace kova::chipdrv {

namespace {

constexpr uint8_t kWriteVcr = 0x81, kReadVcr = 0x85;
constexpr uint8_t kIoModeRegister = 0, kDummyRegister = 1;
constexpr uint8_t kSpiMode = 0xFF, kOctalMode = 0xC7;
constexpr uint8_t kOperationDummy = 8, kDefaultDummy = 0x1F;
constexpr size_t kVcrAnswer = 32, kVcrValueAt = 8;
constexpr uint32_t k16MiB = 0x1000000;
// Transfers in octal: the engine's octal row (read 0x82 / 0x7C, program 0x82 / 0x84,
// four address bytes, eight dummy cycles).
constexpr TransferBytes kOctalRead{0x82, 0x7C, 4, 8};
constexpr TransferBytes kOctalWrite{0x82, 0x84, 4, 0};
constexpr uint8_t kOctalTransferMode = 0x82;

bool IsOctalMode(uint8_t value) { return value == 0xC7 || value == 0xE7; }

// Block protection of the MT35X parts (status register 1): the masks of the family,
// the automatic-unprotect flag of its traits, the texts of these libraries.
class Mt35xProtect final : public ProtectStep {
public:
    Mt35xProtect(ProtectMasks masks, UnprotectFlag flag, bool finishTextOnProtect)
        : masks_(masks), flag_(flag), finishTextOnProtect_(finishTextOnProtect)
    {
    }

    bool apply(const SerialFlashFamily& family, CKovaContext* exportContext, bool protect, int usbIndex) override
    {
        log_level_add_ascii(0, "%s::ProtectBlock(m_c,bProtect=%s,Index=%d)", family.className(), BoolText(protect),
                            usbIndex);
        if (TQ_is_protectbits_set(usbIndex) == protect) return true;
        uint8_t status = 0;
        TQ_ReadSR(&status, usbIndex);
        const bool blocksProtected = status & masks_.pmask;
        if (blocksProtected) family.say(texts::kBlocksProtected);
        const bool allowed = UnprotectAllowed(family, exportContext, flag_);
        if (!allowed && blocksProtected) {
            family.say(texts::kAutoUnprotectOff);
            family.say(texts::kAutoUnprotectHintMiscellaneous);
            return false;
        }
        const bool unprotecting = allowed && blocksProtected;
        if (unprotecting) family.say(texts::kUnprotecting);
        const uint8_t written = uint8_t((status & masks_.keep) | (protect ? masks_.pmask : 0));
        TQ_WriteSR(written, usbIndex);
        uint8_t readBack = 0;
        if (!ReadStatusSettled(readBack, usbIndex)) return false;
        if (!finishTextOnProtect_) {
            if (unprotecting) family.say(texts::kUnprotectFinished);
        } else if (bool* shown = unprotectShown_.at(usbIndex)) {
            if (unprotecting) *shown = true;
            if ((written & masks_.pmask) && *shown) {
                family.say(texts::kUnprotectFinishedShort);
                *shown = false;
            }
        }
        return ((readBack ^ written) & masks_.check) == 0;
    }

private:
    ProtectMasks masks_;
    UnprotectFlag flag_;
    bool finishTextOnProtect_;
    // "Unprotecting blocks..." was said and its closing text not yet.
    PerProgrammer<bool> unprotectShown_;
};

LargeTraits FrameTraits(const Mt35xTraits& t)
{
    // The dies of a stacked part sit behind one chip select with one 4-byte address
    // space: transfers need no die split.
    return {.className = t.className, .commands = t.commands, .readUnit = t.readUnit, .dieCount = 1};
}

}  // namespace

Mt35xFamily::Mt35xFamily(Mt35xTraits traits)
    : LargeFlashFamily(FrameTraits(traits),
                       std::make_unique<Mt35xProtect>(traits.masks, traits.unprotectFlag, traits.finishTextOnProtect)),
      traits_(std::move(traits))
{
}

// The single-die parts read with 0x03 through 24-bit windows on the Varn model
// (the choice is made once, from programmer 0), else with 0x0B.
void Mt35xFamily::writeCommandBytes(CSerialFlashCmdTable& table, const memory_id& chip, int usbIndex) const
{
    LargeFlashFamily::writeCommandBytes(table, chip, usbIndex);
    if (stacked()) return;
    const bool varn = isVarn(usbIndex);
    table.modeRead = varn ? 0x01 : 0x05;
    table.ReadCom = varn ? 0x03 : 0x0B;
}

bool Mt35xFamily::isVarn(int usbIndex) const
{
    const CKovaContext* ctx = binding().context;
    return ctx && ValidProgrammerIndex(usbIndex) && ctx->board[size_t(usbIndex)].Is_Varn;
}

// Octal transfers always carry four address bytes, and the chip takes no SPI-framed
// EN4B while it is in octal; the single-die parts stay in 3-byte mode on the Varn
// model, whose transfers select 16 MB windows instead.
bool Mt35xFamily::wants4Byte(bool octal, int usbIndex) const { return !octal && (stacked() || !isVarn(usbIndex)); }

TransferBytes Mt35xFamily::readBytes(const CKovaContext& ctx, int usbIndex) const
{
    if (ctx.bus(usbIndex).is_EnReadOctalIO) return kOctalRead;
    TransferBytes b = LargeFlashFamily::readBytes(ctx, usbIndex);
    if (b.mode == kOctalTransferMode) {  // the octal row while the operation runs in SPI
        const bool varn = !stacked() && isVarn(usbIndex);
        b = {uint8_t(stacked() ? 0x04 : varn ? 0x01 : 0x05), uint8_t(varn ? 0x03 : 0x0B), 3, 0};
    }
    b.addrLen = wants4Byte(false, usbIndex) ? 4 : 3;
    return b;
}

TransferBytes Mt35xFamily::writeBytes(const CKovaContext& ctx, int usbIndex) const
{
    if (ctx.bus(usbIndex).is_EnWriteOctalIO) return kOctalWrite;
    TransferBytes b = LargeFlashFamily::writeBytes(ctx, usbIndex);
    if (b.mode == kOctalTransferMode) b = {0x0C, uint8_t(stacked() ? 0x12 : 0x02), 3, 0};
    b.addrLen = wants4Byte(false, usbIndex) ? 4 : 3;
    return b;
}

unsigned Mt35xFamily::programAddressWidth(const TransferBytes& bytes, int) const { return bytes.addrLen; }

// Reads on the Varn model reach a window through the extended address register and
// give their range inside it; a program there leaves the window to the programmer
// (write mode 0x0C with three address bytes).
std::optional<WindowAddressing> Mt35xFamily::enterWindow(Transfer kind, uint32_t window, const TransferBytes& bytes,
                                                         int usbIndex)
{
    if (kind == Transfer::Program || bytes.addrLen == 4) return WindowAddressing::Absolute;
    log_level_add_ascii(0, "\t\tEAR=%d", int(window));
    if (!SelectWindowRegister(*this, {0xC5, 0xC8}, uint8_t(window), usbIndex)) return std::nullopt;
    return WindowAddressing::InWindow;
}

bool Mt35xFamily::Enable4ByteAddrMode(bool enable, int usbIndex)
{
    return Enable4ByteModeByFlagStatus(*this, enable, usbIndex);
}

// ---------------------------------------------------------------------------
// Configuration register and the octal switch

bool Mt35xFamily::doWRVCR(int usbIndex, bool octalFraming, uint8_t value, uint8_t address)
{
    log_level_add_ascii(0, "%s::doWRVCR_MT35X(Index=%d,bENOctal=%s,cSR=0x%x,addr=%d)", className(), usbIndex,
                        BoolText(!octalFraming), value, address);
    if (!(octalFraming ? TQ_waitForWEL_MICRON_Octal(usbIndex) : TQ_waitForWEL(usbIndex))) return false;
    const std::vector<uint8_t> frame =
        octalFraming ? std::vector<uint8_t>{kWriteVcr, kWriteVcr, 0x00, 0x00, 0x00, address, value, value}
                     : std::vector<uint8_t>{kWriteVcr, 0x00, 0x00, address, value};
    return Dev_SendOutOnlyInstruction(frame, usbIndex);
}

bool Mt35xFamily::doRDVCR(bool octalFraming, uint8_t& value, int usbIndex)
{
    log_level_add_ascii(0, "%s::doRDVCR_MT35X(bENOctal=%s,Index=%d)", className(), BoolText(octalFraming), usbIndex);
    std::vector<uint8_t> frame = octalFraming ? std::vector<uint8_t>(14, 0x00) : std::vector<uint8_t>(5, 0x00);
    frame[0] = kReadVcr;
    if (octalFraming) frame[1] = kReadVcr;
    std::vector<uint8_t> answer(kVcrAnswer, 0x00);
    if (!CUSB_IsOpen(false) || !Dev_SendOneOutOneIn(frame, answer, usbIndex)) return false;
    value = answer[kVcrValueAt];
    log_level_add_ascii(0, "\t\tcSR=0x%x", value);
    return true;
}

// Back from octal: the programmer in octal I/O first, so that a chip whose
// programmer was set back to single I/O in between hears the octal frames; a chip
// that does not answer as an octal one is already in SPI and gets no octal write.
bool Mt35xFamily::EnableOctalIO(bool on, bool wanted, int usbIndex)
{
    log_level_add_ascii(0, "%s::EnableOctalIO(bENOctal=%s,boRW=%s,USBIndex=%d)", className(), BoolText(on),
                        BoolText(wanted), usbIndex);
    if (!wanted) return true;
    uint8_t value = 0;
    if (on) {
        if (!doWRVCR(usbIndex, false, kOctalMode, kIoModeRegister)) return false;
        Dev_SetIOMode(wire::kIoOctalMt35, usbIndex);
        return doRDVCR(true, value, usbIndex) && value == kOctalMode;
    }
    Dev_SetIOMode(wire::kIoOctalMt35, usbIndex);
    if (doRDVCR(true, value, usbIndex) && IsOctalMode(value) &&
        !doWRVCR(usbIndex, true, kSpiMode, kIoModeRegister))
        return false;
    Dev_SetIOMode(wire::kIoSingle, usbIndex);
    return doRDVCR(false, value, usbIndex) && value == kSpiMode;
}

bool Mt35xFamily::disableOctalIO(int usbIndex)
{
    if (!passes(kObject) || !ValidProgrammerIndex(usbIndex)) return false;
    return EnableOctalIO(false, true, usbIndex);
}

// ---------------------------------------------------------------------------
// Operation brackets

bool Mt35xFamily::enterOperation(bool octal, int usbIndex)
{
    log_level_add_ascii(0, "%s::StartofOperation(Index=%d)", className(), usbIndex);
    return doWRVCR(usbIndex, false, kOperationDummy, kDummyRegister) && EnableOctalIO(true, octal, usbIndex) &&
           (!wants4Byte(octal, usbIndex) || Enable4ByteAddrMode(true, usbIndex));
}

bool Mt35xFamily::closeOperation(int usbIndex)
{
    log_level_add_ascii(0, "%s::EndofOperation(USBIndex=%d)", className(), usbIndex);
    doWRVCR(usbIndex, false, kDefaultDummy, kDummyRegister);  // the default again; its result decides nothing
    return true;
}

bool Mt35xFamily::leaveOperation(bool octal, int usbIndex)
{
    const bool addressed = !wants4Byte(octal, usbIndex) || Enable4ByteAddrMode(false, usbIndex);
    const bool spi = EnableOctalIO(false, octal, usbIndex);
    return closeOperation(usbIndex) && addressed && spi;
}

bool Mt35xFamily::acceptable(const CKovaContext* ctx, const CAddressRange* range, bool read, int usbIndex) const
{
    return RequestAcceptable(ctx, range, chipSize(), read, usbIndex);
}

// ---------------------------------------------------------------------------
// Exports

bool Mt35xFamily::startOfOperation(int usbIndex)
{
    // A four-die MT35XU02GCBA2xxx may come out of the last operation in octal.
    if (!stacked() || traits_.dies != 4 || !typeContains(u"MT35XU02GCBA2xxx")) return true;
    if (!ValidProgrammerIndex(usbIndex)) return false;
    return EnableOctalIO(false, true, usbIndex);
}

bool Mt35xFamily::endOfOperation() { return true; }

bool Mt35xFamily::beforeRead(CKovaContext* ctx, int usbIndex)
{
    if (!ctx || !passes(kObject) || !ValidProgrammerIndex(usbIndex) || !CUSB_IsOpen(false)) return false;
    const bool prepared = enterOperation(ctx->bus(usbIndex).is_EnReadOctalIO, usbIndex);
    readPrepared_.get(usbIndex) = prepared;
    return prepared;
}

bool Mt35xFamily::afterRead(CKovaContext* ctx, int usbIndex)
{
    if (!ctx || !ValidProgrammerIndex(usbIndex)) return false;
    readPrepared_.get(usbIndex) = false;
    return leaveOperation(ctx->bus(usbIndex).is_EnReadOctalIO, usbIndex);
}

// The engine reads without Chip_beforeRead: the read then brackets itself.
bool Mt35xFamily::rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!passes(kObject) || !acceptable(ctx, range, true, usbIndex)) return false;
    const TransferBytes bytes = readBytes(*ctx, usbIndex);
    if (readPrepared_.get(usbIndex)) return bulkPipeRead(ctx, *range, bytes, usbIndex);
    const bool octal = ctx->bus(usbIndex).is_EnReadOctalIO;
    const bool read = enterOperation(octal, usbIndex) && bulkPipeRead(ctx, *range, bytes, usbIndex);
    return leaveOperation(octal, usbIndex) && read;
}

bool Mt35xFamily::rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange* verifyRange,
                              int usbIndex)
{
    if (!passes(kObject) || !acceptable(ctx, range, false, usbIndex)) return false;
    const bool octal = ctx->bus(usbIndex).is_EnReadOctalIO;
    const TransferBytes b = readBytes(*ctx, usbIndex);
    bool same = enterOperation(octal, usbIndex);
    if (same && stacked()) {
        const CAddressRange compared = verifyRange ? *verifyRange : *range;
        same = TQ_bulkPipeVerify(ctx, range, b.mode, b.opcode, b.addrLen, b.dummyLen, &compared, usbIndex);
    } else if (same) {
        same = bulkPipeVerify(ctx, *range, b, usbIndex);
    }
    return leaveOperation(octal, usbIndex) && same;
}

bool Mt35xFamily::rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!passes(kObject) || !acceptable(ctx, range, false, usbIndex)) return false;
    const bool octal = ctx->bus(usbIndex).is_EnReadOctalIO;
    const bool blank =
        enterOperation(octal, usbIndex) && bulkPipeBlankCheck(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
    return leaveOperation(octal, usbIndex) && blank;
}

bool Mt35xFamily::rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!passes(kObjectAndConnection) || !acceptable(ctx, range, false, usbIndex)) return false;
    if (!ctx->chip.file_buff_ptr[size_t(usbIndex)] || !ProtectBlock(false, usbIndex)) return false;
    const bool octal = ctx->bus(usbIndex).is_EnWriteOctalIO;
    const TransferBytes b = writeBytes(*ctx, usbIndex);
    bool programmed = enterOperation(octal, usbIndex);
    if (programmed)
        programmed = stacked() ? TQ_bulkPipeProgram(ctx, range, b.mode, b.opcode, usbIndex)
                               : bulkPipeProgram(*range, b, usbIndex);
    const bool left = leaveOperation(octal, usbIndex);
    return programmed && left && ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
}

// The single-die chip erase is the erase alone; the stacked parts erase die by die
// in 4-byte mode and protect again as asked.
bool Mt35xFamily::chipErase(CKovaContext* ctx, int usbIndex)
{
    if (!ctx || !passes(kObjectAndConnection) || !ValidProgrammerIndex(usbIndex) || !ProtectBlock(false, usbIndex))
        return false;
    if (!stacked()) return eraseChip(ctx, usbIndex);
    if (!Enable4ByteAddrMode(true, usbIndex)) return false;
    const bool erased = eraseDies(usbIndex);
    const bool left = Enable4ByteAddrMode(false, usbIndex);
    return erased && left && ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex) &&
           closeOperation(usbIndex);
}

bool Mt35xFamily::batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex)
{
    if (!ctx || !passes(kObjectAndConnection) || !ValidProgrammerIndex(usbIndex)) return false;
    if (sectorStarts && !SectorsInside(*sectorStarts, chipSize())) return false;
    if (!doWRVCR(usbIndex, false, kOperationDummy, kDummyRegister) || !ProtectBlock(false, usbIndex)) return false;
    const bool erased = ctx->bus(usbIndex).SerialFlashCmdTable.blockErase == 0 ||
                        (sectorStarts && eraseSectors(*sectorStarts, usbIndex));
    const bool protectedAgain = erased && ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
    return closeOperation(usbIndex) && protectedAgain;
}

// ---------------------------------------------------------------------------
// Erases and locks

bool Mt35xFamily::eraseChip(CKovaContext*, int usbIndex)
{
    log_level_add_ascii(0, "%s::ChipErase(Index=%d)", className(), usbIndex);
    const CKovaContext* ctx = binding().context;
    if (!ctx || !TQ_waitForWEL(usbIndex)) return false;
    Dev_SendOutOnlyInstruction({ctx->bus(usbIndex).SerialFlashCmdTable.chipErase}, usbIndex);
    return TQ_waitForWIP(usbIndex);
}

bool Mt35xFamily::eraseDies(int usbIndex)
{
    log_level_add_ascii(0, "%s::ChipErase(Index=%d)", className(), usbIndex);
    const CKovaContext* ctx = binding().context;
    if (!ctx) return false;
    const uint8_t dieErase = ctx->bus(usbIndex).SerialFlashCmdTable.chipErase;
    for (unsigned die = 0; die < traits_.dies; ++die) {
        const uint32_t base = uint32_t(uint64_t(chipSize()) * die / traits_.dies);
        if (!TQ_waitForWEL(usbIndex)) return false;
        Dev_SendOutOnlyInstruction({dieErase, uint8_t(base >> 24), 0x00, 0x00, 0x00}, usbIndex);
        if (!TQ_waitForWIP(usbIndex) || !WaitForFlagStatusReady(*this, usbIndex)) return false;
    }
    return true;
}

// Sector erases in 4-byte mode (four address bytes above 16 MB), each waited for
// by status and flag status; 4-byte mode is left also after a failure.
bool Mt35xFamily::eraseSectors(const std::vector<uint32_t>& sectorStarts, int usbIndex)
{
    log_level_add_ascii(0, "%s::BatchErase(vAddrs,Index=%d)", className(), usbIndex);
    const CKovaContext* ctx = binding().context;
    if (!ctx) return false;
    const uint8_t opcode = ctx->bus(usbIndex).SerialFlashCmdTable.blockErase;
    const uint32_t size = chipSize();
    const bool fourBytes = size > k16MiB;
    return in4ByteMode(usbIndex, [&] {
        for (uint32_t a : sectorStarts) {
            if (a >= size) return false;
            if (!TQ_waitForWEL(usbIndex) || !SendEraseWithAddress(opcode, a, usbIndex, fourBytes ? 4 : 3) ||
                !TQ_waitForWIP(usbIndex) || !WaitForFlagStatusReady(*this, usbIndex))
                return false;
        }
        return true;
    });
}

bool Mt35xFamily::unprotectRefused() const
{
    say(texts::kAutoUnprotectOff);
    say(texts::kAutoUnprotectHintMiscellaneous);
    return false;
}

// Before an unprotect: the lock bits of the parts that have them set.
bool Mt35xFamily::beforeUnprotect(int usbIndex)
{
    const CKovaContext* ctx = binding().context;
    if (!ctx) return false;
    const bool allowed = ctx->serialFlash.ApplyUnProtectBlock;
    if (traits_.dies == 4 && typeContains(u"MT25QU256ABA8E") && allowed) {
        log_level_add_ascii(0, "%s::unlockNonvolatileLockBits(Index=%d)", className(), usbIndex);
        if (TQ_waitForWIP(usbIndex)) UnlockNonvolatileLockBits(usbIndex);
        doUnlockSector(usbIndex);
    }
    if (!typeContains(u"Secure")) return true;
    if (!allowed) return unprotectRefused();
    doUnlockSector(usbIndex);  // a lock that stays set shows when the sector refuses its write
    return true;
}

bool Mt35xFamily::doUnlockSector(int usbIndex)
{
    log_level_add_ascii(0, "%s::doUnlockSector(cSR=0x%x,Index=%d)", className(), 0, usbIndex);
    if (!CUSB_IsOpen(false)) return false;
    const uint32_t limit = chipSize();
    return in4ByteMode(
        usbIndex, [&] { return TQ_waitForWIP(usbIndex) && ClearVolatileLocks(traits_.lockWalkEdge, limit, usbIndex); });
}

}  // namespace kova::chipdrv
