/*
 * Drives a chip built of several dies behind one connection, where a select instruction decides
 * which die hears the commands that follow. Transfers are handed to the large-flash base and use
 * beginPart, enterWindow, endPart and abortPart as their per-die steps, while erases loop over the
 * dies here. Both ways rely on prepareDie to set up a die and on restoreDie to undo that. The
 * per-programmer DieSteps record links these calls, so a die must be selected before it is
 * prepared and restored before another is selected.
 */
#include "kova/chipdrv/StackedDieFamily.h"

#include "kova/chipdrv/RegisterAccess.h"
#include "kova/chipdrv/SecondRegisterQuad.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace kova::chipdrv {

namespace {

constexpr uint8_t kDieSelect = 0xC2, kEnter4Byte = 0xB7, kExit4Byte = 0xE9;
constexpr uint8_t kWriteStatus = 0x01, kWriteSecond = 0x31, kReadSecond = 0x35;
constexpr int kQuadReadBacks = 11;

// The mask step of the stacked parts: the closing text follows every write that
// sets protect bits.
class StackedProtect final : public MaskProtect {
public:
    // The pointer is kept and the text is not copied, so the text must outlive this object.
    StackedProtect(UnprotectFlag flag, const char* indexName)
        : MaskProtect(ProtectMasks{}, flag, true, FinishText::AfterProtectingWrite), indexName_(indexName)
    {
    }

protected:
    void logEntry(const SerialFlashFamily& family, bool protect, int usbIndex) override
    {
        log_level_add_ascii(0, "%s::ProtectBlock(bProtect=%s,%s=%d)", family.className(), BoolText(protect),
                            indexName_, usbIndex);
    }

private:
    const char* indexName_;
};

}  // namespace

// The base reads className and commands before traits is moved into stacked_. Members initialise
// in declaration order, so stacked_ has to be declared ahead of protect_ and quad_, whose
// initialisers use it. The lambdas hold this, which stays valid because a family cannot be copied.
StackedDieFamily::StackedDieFamily(StackedDieTraits traits)
    : LargeFlashFamily({.className = traits.className,
                        .commands = traits.commands,
                        .readUnit = 512,
                        .programUnit = traits.programUnit,
                        .dieCount = kDies}),
      stacked_(std::move(traits)),
      protect_(std::make_unique<StackedProtect>(stacked_.unprotectFlag, stacked_.indexName)),
      quad_(std::make_unique<SecondRegisterQuadEnable>(
          [this](uint8_t sr1, uint8_t sr2, int usbIndex) { return doWRSR2(sr1, sr2, usbIndex); }, kQuadReadBacks,
          [this](uint8_t& sr1, uint8_t& sr2, int usbIndex) {
              log_level_add_ascii(0, "%s::doRDSR2(cSR,%s=%d)", className(), stacked_.indexName, usbIndex);
              return TQ_ReadSR(&sr1, usbIndex) && CUSB_IsOpen(false) &&
                     ReadRegisterByRequest(kReadSecond, sr2, usbIndex);
          }))
{
}

// ---------------------------------------------------------------------------
// Chip steps

bool StackedDieFamily::doWRSR2(uint8_t sr1, uint8_t sr2, int usbIndex) const
{
    // With sr1 0x1C and sr2 0x02, the bytes sent are 0x31, 0x02 when the second register is
    // written alone, and 0x01, 0x1C, 0x02 otherwise.
    const bool alone = stacked_.secondRegisterAlone;
    log_level_add_ascii(0, "%s::doWRSR2(cSR=0x%x,%s=%d)", className(), alone ? sr2 : sr1, stacked_.indexName,
                        usbIndex);
    if (!CUSB_IsOpen(false)) return false;
    return alone ? WriteRegisterBytes({kWriteSecond, sr2}, usbIndex)
                 : WriteRegisterBytes({kWriteStatus, sr1, sr2}, usbIndex);
}

bool StackedDieFamily::Enable4ByteAddrMode(bool enable, int usbIndex)
{
    log_level_add_ascii(0, "%s::Enable4ByteAddrMode(Enable4Byte=%s,%s=%d)", className(), BoolText(enable),
                        stacked_.indexName, usbIndex);
    return Dev_SendOutOnlyInstruction({enable ? kEnter4Byte : kExit4Byte}, usbIndex);
}

bool StackedDieFamily::selectDie(unsigned die, int usbIndex)
{
    log_level_add_ascii(0, "%s::doSelectDie(cDie=0x%x,%s=%d)", className(), die, stacked_.indexName, usbIndex);
    if (!CUSB_IsOpen(false) || !TQ_waitForWIP(usbIndex) || !TQ_waitForWEL(usbIndex) ||
        !Dev_SendOutOnlyInstruction({kDieSelect, uint8_t(die)}, usbIndex)) {
        log_level_add_ascii(0, "\t\tdie %d not selected", int(die));
        return false;
    }
    return true;
}

bool StackedDieFamily::IsVarn(int usbIndex) const
{
    log_level_add_ascii(0, "%s::IsVarn(%s=%d)", className(), stacked_.indexName, usbIndex);
    const CKovaContext* ctx = binding().context;
    // The index is checked before it reaches the board array; without a context or with a bad
    // index the answer is false.
    return ctx && ValidProgrammerIndex(usbIndex) && ctx->board[size_t(usbIndex)].Is_Varn;
}

TransferBytes StackedDieFamily::readBytes(const CKovaContext& ctx, int usbIndex) const
{
    const auto& t = ctx.bus(usbIndex).SerialFlashCmdTable;
    return {uint8_t(IsVarn(usbIndex) ? 0x05 : 0x04), t.ReadCom, t.AddrLen, t.ReadDummyLen};
}

TransferBytes StackedDieFamily::writeBytes(const CKovaContext& ctx, int usbIndex) const
{
    const auto& t = ctx.bus(usbIndex).SerialFlashCmdTable;
    return {uint8_t(IsVarn(usbIndex) ? 0x0B : 0x09), t.WriteCom, t.AddrLen, 0};
}

bool StackedDieFamily::protectDie(bool protect, int usbIndex)
{
    return protect_->apply(*this, binding().context, protect, usbIndex);
}

bool StackedDieFamily::prepareDie(bool unprotect, bool fourByte, bool quadWanted, int usbIndex)
{
    // The record starts empty and gets a mark for each step that succeeded, so restoreDie undoes
    // just those. Starting afresh also wipes die and selected, which is why beginPart sets them
    // after this call.
    DieSteps* steps = steps_.at(usbIndex);
    if (!steps) return false;
    *steps = {};
    if (unprotect) {
        if (!protectDie(false, usbIndex)) return false;
        steps->unprotected = true;
    }
    if (fourByte) {
        if (!Enable4ByteAddrMode(true, usbIndex)) {
            restoreDie(usbIndex);
            return false;
        }
        steps->fourByte = true;
    }
    // The quad-enable write keeps the die busy for a while.
    const bool quadOn = quad_->apply(*this, quadWanted, true, usbIndex);
    // apply also answers true when quad is not wanted, so both values are needed here. Otherwise
    // restoreDie would run a switch-off that had no switch-on before it.
    steps->quad = quadOn && quadWanted;
    if (!quadOn || (quadWanted && !TQ_waitForWIP(usbIndex))) {
        restoreDie(usbIndex);
        return false;
    }
    return true;
}

bool StackedDieFamily::restoreDie(int usbIndex)
{
    DieSteps* steps = steps_.at(usbIndex);
    const CKovaContext* ctx = binding().context;
    if (!steps || !ctx) return false;
    // The record is copied and cleared before the work, so a second call finds nothing left to
    // undo.
    const DieSteps done = *steps;
    *steps = {};
    bool restored = true;
    // Steps are undone in reverse: quad, 4-byte mode, protection. Each line tests restored last,
    // so a step still runs after an earlier one failed and the failure stays in the result.
    if (done.quad) restored = quad_->apply(*this, true, false, usbIndex) && TQ_waitForWIP(usbIndex) && restored;
    if (done.fourByte) restored = Enable4ByteAddrMode(false, usbIndex) && restored;
    if (done.unprotected) restored = protectDie(ctx->serialFlash.is_ProtectAfterOperation, usbIndex) && restored;
    return restored;
}

bool StackedDieFamily::quadWantedFor(Transfer kind, int usbIndex) const
{
    const CKovaContext* ctx = binding().context;
    if (!ctx) return false;
    // Every kind of transfer other than Program follows the read flag.
    return kind == Transfer::Program ? ctx->bus(usbIndex).is_EnWriteQuadIO : ctx->bus(usbIndex).is_EnReadQuadIO;
}

bool StackedDieFamily::beginPart(Transfer kind, const DiePart& part, bool, int usbIndex)
{
    log_level_add_ascii(0, "\t\tdie %d: start=0x%x,end=0x%x", int(part.die), part.range.start, part.range.end);
    // No select is sent here: the die has to be selected already, since the preparation acts on
    // whichever die is listening. Only a program needs the unprotect.
    if (!prepareDie(kind == Transfer::Program, true, quadWantedFor(kind, usbIndex), usbIndex)) return false;
    DieSteps* steps = steps_.at(usbIndex);
    steps->die = part.die;
    // The first window uses up this mark. In a part of three windows, enterWindow sends no select
    // for the first and one each for the other two.
    steps->selected = true;
    return true;
}

bool StackedDieFamily::endPart(Transfer, const DiePart&, int usbIndex) { return restoreDie(usbIndex); }

void StackedDieFamily::abortPart(Transfer, const DiePart&, int usbIndex) { restoreDie(usbIndex); }

// Every window goes after a die select of its own (the part's first window after
// the one that began the part).
std::optional<WindowAddressing> StackedDieFamily::enterWindow(Transfer, uint32_t, const TransferBytes&, int usbIndex)
{
    DieSteps* steps = steps_.at(usbIndex);
    if (!steps) return std::nullopt;
    if (!steps->selected && !selectDie(steps->die, usbIndex)) return std::nullopt;
    steps->selected = false;
    return stacked_.dieAddresses ? WindowAddressing::Absolute : WindowAddressing::Chip;
}

// ---------------------------------------------------------------------------
// Exports

namespace {

// Ranges the transfers refuse before any chip traffic (the frame refuses the rest).
bool RangeGiven(const ChipFamily& family, const CAddressRange* range)
{
    if (!range) return false;
    // The end must lie above the start: 0x1000 to 0x1000 counts as empty, and a reversed range is
    // refused with the same log line. A null range is refused without one.
    if (range->end > range->start) return true;
    log_level_add_ascii(0, "%s: empty range refused: start=0x%x,end=0x%x", family.className(), range->start,
                        range->end);
    return false;
}

}  // namespace

// Every die a read touches is brought into 4-byte mode and its quad state by the
// read itself (the engine's reads come without Chip_beforeRead): these two only
// answer whether a read can start.
bool StackedDieFamily::beforeRead(CKovaContext* ctx, int usbIndex)
{
    log_level_add_ascii(0, "%s::beforeRead(%s=%d)", className(), stacked_.indexName, usbIndex);
    return ctx && passes(kObjectAndConnection) && ValidProgrammerIndex(usbIndex);
}

bool StackedDieFamily::afterRead(CKovaContext* ctx, int) { return ctx && passes(kObject); }

bool StackedDieFamily::rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!ctx || !passes(kObject) || !RangeGiven(*this, range)) return false;
    // The transfer bytes come from the base or from this class, whose version picks the first byte
    // by IsVarn. Verify and blank check use this class's version regardless of the flag.
    const TransferBytes bytes =
        stacked_.readModeFromTable ? LargeFlashFamily::readBytes(*ctx, usbIndex) : readBytes(*ctx, usbIndex);
    return bulkPipeRead(ctx, *range, bytes, usbIndex);
}

bool StackedDieFamily::rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange*, int usbIndex)
{
    if (!ctx || !passes(kObject) || !RangeGiven(*this, range)) return false;
    return bulkPipeVerify(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
}

bool StackedDieFamily::rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!ctx || !passes(kObject) || !RangeGiven(*this, range)) return false;
    return bulkPipeBlankCheck(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
}

bool StackedDieFamily::rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!ctx || !passes(kObjectAndConnection) || !RangeGiven(*this, range)) return false;
    return bulkPipeProgram(*range, writeBytes(*ctx, usbIndex), usbIndex);
}

// Each die erased on its own, between its unprotect and its protection as asked.
bool StackedDieFamily::chipErase(CKovaContext* ctx, int usbIndex)
{
    log_level_add_ascii(0, "%s::ChipErase(m_c,Index=%d)", className(), usbIndex);
    if (!ctx || !passes(kObjectAndConnection) || !ValidProgrammerIndex(usbIndex)) return false;
    const uint8_t opcode = ctx->bus(usbIndex).SerialFlashCmdTable.chipErase;
    for (unsigned die = 0; die < kDies; ++die) {
        // A chip erase carries no address, so the die needs neither 4-byte mode nor quad, just the
        // unprotect. The loop stops at the first failure: if die 1 fails, die 0 is already erased.
        if (!selectDie(die, usbIndex) || !prepareDie(true, false, false, usbIndex)) return false;
        const bool erased = TQ_waitForWEL(usbIndex) && Dev_SendOutOnlyInstruction({opcode}, usbIndex) &&
                            TQ_waitForWIP(usbIndex);
        // restoreDie stands first in the test so that it also runs after a failed erase.
        if (!restoreDie(usbIndex) || !erased) return false;
    }
    return true;
}

bool StackedDieFamily::eraseDieSectors(unsigned die, const std::vector<uint32_t>& sectors, int usbIndex)
{
    const CKovaContext* ctx = binding().context;
    if (!ctx || !selectDie(die, usbIndex) || !prepareDie(true, true, false, usbIndex)) return false;
    const uint8_t opcode = ctx->bus(usbIndex).SerialFlashCmdTable.blockErase;
    // With dies of 0x4000000 bytes, die 1 has base 0x4000000 and sector 0x4010000 is sent as
    // 0x10000. Without dieAddresses the sector address goes out unchanged.
    const uint32_t base = stacked_.dieAddresses ? die * (chipSize() / kDies) : 0;
    bool erased = true;
    for (uint32_t a : sectors) {
        // The chip clears its write enable latch after each erase, so the latch is needed anew for
        // every sector, and the next erase may start only when the chip is idle.
        erased = TQ_waitForWEL(usbIndex) && SendEraseWithAddress(opcode, a - base, usbIndex) && TQ_waitForWIP(usbIndex);
        if (!erased) break;
    }
    // Restoring comes first here too, so a failed sector does not leave the die in 4-byte mode.
    return restoreDie(usbIndex) && erased;
}

// The sectors in their order, one run of sectors per die in turn; each run erased
// with its die in 4-byte mode, unprotected before and protected again as asked.
bool StackedDieFamily::batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex)
{
    if (!ctx || !passes(kObjectAndConnection) || !ValidProgrammerIndex(usbIndex)) return false;
    // A zero block-erase opcode makes this a successful no-op, even for a null list, because the
    // test comes before the list is looked at.
    if (ctx->bus(usbIndex).SerialFlashCmdTable.blockErase == 0) return true;
    if (!sectorStarts) return false;
    log_level_add_ascii(0, "%s::BatchErase(vAddrs,Index=%d)", className(), usbIndex);
    const uint32_t size = chipSize(), dieSize = size / kDies;
    // The whole list is checked before the first erase, so one bad address is refused with nothing
    // erased.
    if (!SectorsInside(*sectorStarts, size)) {
        log_level_add_ascii(0, "\t\ta sector past the chip's end 0x%x refused", size);
        return false;
    }
    const auto& sectors = *sectorStarts;
    for (size_t from = 0; from < sectors.size();) {
        // With dies of 0x4000000 bytes, the starts 0x0, 0x10000, 0x4000000, 0x20000 give three
        // runs: two sectors on die 0, one on die 1, one on die 0 again. The list need not be
        // sorted, but each run costs its own select, unprotect and restore. An empty list returns
        // true without an erase.
        const unsigned die = sectors[from] / dieSize;
        size_t to = from;
        while (to < sectors.size() && sectors[to] / dieSize == die) ++to;
        if (!eraseDieSectors(die, {sectors.begin() + long(from), sectors.begin() + long(to)}, usbIndex)) return false;
        from = to;
    }
    return true;
}

}  // namespace kova::chipdrv
