/*
 * Runs the jobs of serial NAND chips on a programmer: registers are prepared first, then page
 * streams, erases and bad block scans go to the chiplink::nand helpers. The jobs fetch context and
 * chip record through bound and give up if either is missing. Stacked parts keep registers per die
 * but share one address range, so onEveryDie repeats register steps and transfer turns a chip
 * address into a die and an address within it. The Site of a programmer index holds the die last
 * asked for and the job block; transferLock_ is shared by sendWriteEnable and the program stream.
 */
#include "kova/chipdrv/NandFamily.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"

namespace kova::chipdrv {

namespace {

namespace nand = chiplink::nand;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kProtectKeep = 0x03;     // ProtectBlock writes only bits 0-1 back
// Complement of kProtectKeep: a single set bit among bits 2-7 makes protectBlock treat the chip as
// locked.
constexpr uint8_t kProtectBits = 0xFC;
// Compared after the write. The written byte has only bits 0-1, so bits 2 and 3 must both read
// back as zero.
constexpr uint8_t kProtectMustClear = 0x0C;
constexpr int kProtectPolls = 1000;
constexpr uint8_t kEccEnable = 0x10;
constexpr uint8_t kQuadEnable = 0x01;
constexpr uint8_t kContinuousRead = 0x03;
constexpr uint8_t kDieOne = 0x40;
constexpr uint8_t kWriteEnable = 0x06, kGetFeature = 0x0F, kStatusRegister = 0xC0, kWelBit = 0x02;
constexpr int kWriteEnableTries = 3;
constexpr uint8_t kBlankCheckMode = 9;

}  // namespace

NandFamily::NandFamily(NandTraits traits) : ChipFamily(traits.className), traits_(traits) {}

uintptr_t NandFamily::bind(CKovaContext* ctx, memory_id* chip, MessageCallback callback, uintptr_t site)
{
    // A zero in one of these three sizes refuses the record and returns 0 before adaptRecord sees
    // it. A null chip skips both steps and goes straight to getClassName.
    if (chip && (chip->PageSizeInByte == 0 || chip->SpareSizeInByte == 0 || chip->BlockSizeInByte == 0)) {
        log_level_add_ascii(0, "%s: record without NAND geometry (page=0x%x,spare=0x%x,block=0x%x)", className(),
                            chip->PageSizeInByte, chip->SpareSizeInByte, chip->BlockSizeInByte);
        if (callback) callback(u"Error: the chip record has no NAND page, spare area or block size.");
        return 0;
    }
    // Must run before getClassName, which then gets the record with any adaptations already made.
    if (ctx && chip) adaptRecord(*ctx, *chip);
    return getClassName(ctx, chip, callback, site);
}

void NandFamily::writeCommandBytes(CSerialFlashCmdTable& t, const memory_id& chip, int) const
{
    // Status and mode bytes differ between parts and come from the traits, while the opcodes below
    // are fixed. Address width, cycle counts and dummy length are cut to one byte each.
    t.RDSR = traits_.statusRead;
    t.WRSR = traits_.statusWrite;
    t.modeWrite = traits_.modeWrite;
    t.modeRead = traits_.modeRead;
    t.WREN = 0x06;
    t.blockErase = 0xD8;
    t.WriteCom = 0x02;
    t.ReadCom = 0x0B;
    t.AddrLen = uint8_t(chip.AddrWidth);
    t.nCA_Rd = uint8_t(chip.nCA_Rd);
    t.nCA_Wr = uint8_t(chip.nCA_Wr);
    t.ReadDummyLen = uint8_t(chip.ReadDummyLen);
}

bool NandFamily::bound(CKovaContext*& ctx, const memory_id*& chip) const
{
    // Both outputs are set even when the result is false, and either may then be null, so callers
    // must test the result before using them.
    const Binding b = binding();
    ctx = b.context;
    chip = b.chip;
    return exists() && ctx && chip;
}

unsigned NandFamily::selectedDie(int usbIndex)
{
    Site* s = site(usbIndex);
    // Gives the die last recorded in the site, not one read from the chip, and 0 when the index
    // has no site.
    return s ? s->die : 0;
}

std::optional<wire::NandIcBlock> NandFamily::icBlock(int usbIndex)
{
    Site* s = site(usbIndex);
    // Hands out a copy, so the caller's block does not follow later jobs; an index without a site
    // gives nullopt.
    return s ? std::optional(s->icBlock) : std::nullopt;
}

// ---------------------------------------------------------------------------
// Exports

bool NandFamily::startOfOperation(int usbIndex)
{
    if (!exists()) return false;
    log_level_add_ascii(0, "%s::StartofOperation(Index=%d)", className(), usbIndex);
    return true;
}

// Runs a register step once on a single-die part, without touching the die select. On two dies the
// order is select 0, step, select 1, step, select 0. The first failure ends the run at once,
// without going back to die 0.
bool NandFamily::onEveryDie(int usbIndex, const std::function<bool()>& step)
{
    CKovaContext* ctx;
    const memory_id* chip;
    if (!bound(ctx, chip)) return false;
    if (dies(*chip) < 2) return step();
    // Each die of a stacked part has registers of its own.
    for (unsigned die = 0; die < dies(*chip); ++die)
        if (!selectDie(die, usbIndex) || !step()) return false;
    return selectDie(0, usbIndex);
}

bool NandFamily::beforeRead(CKovaContext*, int usbIndex)
{
    CKovaContext* ctx;
    const memory_id* chip;
    // The bound context is used instead of the argument. rangeRead sets neither continuous read
    // nor ECC itself, so a read depends on this step for both.
    return bound(ctx, chip) && onEveryDie(usbIndex, [&] {
               return disableContinueRead(usbIndex) && enableInternalECC(ctx->BatchNand_InternalECC, usbIndex);
           });
}

bool NandFamily::rangeRead(CKovaContext*, int imgCnt, int usbIndex)
{
    CKovaContext* ctx;
    const memory_id* chip;
    if (!bound(ctx, chip)) return false;
    const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
    return bulkPipeRead(t.modeRead, t.ReadCom, imgCnt, usbIndex);
}

bool NandFamily::rangeVerify(CKovaContext*, int imgCnt, int usbIndex)
{
    CKovaContext* ctx;
    const memory_id* chip;
    if (!bound(ctx, chip)) return false;
    const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
    // ECC is left as it stands; only continuous read is cleared before the compare.
    return onEveryDie(usbIndex, [&] { return disableContinueRead(usbIndex); }) &&
           bulkPipeVerify(t.modeRead, t.ReadCom, imgCnt, usbIndex);
}

bool NandFamily::rangeProgram(CKovaContext*, CAddressRange* range, int imgCnt, int usbIndex)
{
    CKovaContext* ctx;
    const memory_id* chip;
    if (!bound(ctx, chip) || !range) return false;
    const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
    // The && chain keeps the order: a die that stays protected, or whose ECC setting fails, stops
    // the job before a page is sent. ApplyUnProtectBlock is the user's permission to clear
    // protection.
    return onEveryDie(usbIndex, [&] {
               return protectBlock(ctx->chip.ApplyUnProtectBlock, usbIndex) &&
                      enableInternalECC(ctx->BatchNand_InternalECC, usbIndex);
           }) &&
           bulkPipeProgram(*range, t.modeWrite, t.WriteCom, imgCnt, usbIndex);
}

bool NandFamily::rangeBlankCheck(CKovaContext*, CAddressRange* range, int usbIndex)
{
    CKovaContext* ctx;
    const memory_id* chip;
    if (!bound(ctx, chip) || !range) return false;
    // Makes the same register settings as beforeRead, so a blank check does not depend on that
    // having run.
    return onEveryDie(usbIndex, [&] {
               return disableContinueRead(usbIndex) && enableInternalECC(ctx->BatchNand_InternalECC, usbIndex);
           }) &&
           bulkPipeBlankCheck(*range, ctx->bus(usbIndex).SerialFlashCmdTable.ReadCom, usbIndex);
}

bool NandFamily::chipErase(CKovaContext*, int usbIndex) { return exists() && eraseChip(usbIndex); }

bool NandFamily::batchErase(CKovaContext*, std::vector<uint32_t>* blocks, int usbIndex)
{
    return TQ_BatchErase(blocks, usbIndex);
}

bool NandFamily::downloadICInfoExport(CKovaContext*, bool isEraseCmd, bool isAfterDLPrj, int imgCnt, int usbIndex)
{
    return exists() && downloadICInfo(isEraseCmd, isAfterDLPrj, imgCnt, usbIndex);
}

bool NandFamily::scanBadBlockExport(CKovaContext*, int, int usbIndex)
{
    // The scan always covers the whole chip, whatever the image.
    return exists() && onEveryDie(usbIndex, [&] { return disableContinueRead(usbIndex); }) && scanBadBlock(usbIndex);
}

int32_t NandFamily::spareAreaSizeInBytes()
{
    CKovaContext* ctx;
    const memory_id* chip;
    // Zero stands for no bound chip, here and in chipSizeInBytes.
    if (!bound(ctx, chip)) return 0;
    log_level_add_ascii(0, "%s::GetSpareAreaSizeInBytes()", className());
    log_level_add_ascii(0, "\t\tm_mid->SpareSizeInByte=0x%x", chip->SpareSizeInByte);
    return int32_t(chip->SpareSizeInByte);
}

int32_t NandFamily::chipSizeInBytes()
{
    CKovaContext* ctx;
    const memory_id* chip;
    if (!bound(ctx, chip)) return 0;
    log_level_add_ascii(0, "%s::GetChipSizeInBytes()", className());
    log_level_add_ascii(0, "\t\tm_mid->ChipSizeInByte=0x%x", chip->ChipSizeInByte);
    return int32_t(chip->ChipSizeInByte);
}

bool NandFamily::enableInternalEccExport(CKovaContext*, int usbIndex)
{
    CKovaContext* ctx;
    const memory_id* chip;
    return bound(ctx, chip) &&
           onEveryDie(usbIndex, [&] { return enableInternalECC(ctx->BatchNand_InternalECC, usbIndex); });
}

// ---------------------------------------------------------------------------
// Register steps

bool NandFamily::protectBlock(bool permission, int usbIndex)
{
    // Clears the block protection of the selected die. Permission matters only when protection
    // bits are set: without it a locked chip is left unwritten and the step fails, while an
    // unlocked chip goes through the same write and check either way.
    log_level_add_ascii(0, "%s::ProtectBlock(bProtect=%s,USBIndex=%d)", className(), "false", usbIndex);
    unsigned char value = 0;
    TQ_Nand_RDSRProtection(&value, usbIndex);
    const bool locked = value & kProtectBits;
    if (locked) say(u"Warning: Block(s) are protected");
    if (locked && !permission) {
        say(u"Auto uprotect is disable!");
        say(u"You may go to \" Config->Flash Options\" to enable unprotect. ");
        return false;
    }
    if (locked) say(u"Unprotecting blocks...");
    // Bits 0-1 are carried over and the rest cleared: 0x7E counts as locked through 0x7C and is
    // written back as 0x02.
    const uint8_t written = value & kProtectKeep;
    TQ_Nand_WRSRProtection(written, usbIndex);
    TQ_Nand_RDSRProtection(&value, usbIndex);
    // Reads until bit 0 drops, at most 1000 more times. Running out of polls is no failure by
    // itself, as the bit check below decides, but a failed read ends the step.
    for (int poll = 0; poll < kProtectPolls && (value & 0x01); ++poll)
        if (!TQ_Nand_RDSRProtection(&value, usbIndex)) return false;
    if ((value & kProtectMustClear) != (written & kProtectMustClear)) return false;
    if (locked) say(u"Unprotecting blocks finish.");
    log_level_add_ascii(0, "%s::ProtectBlock return true", className());
    return true;
}

bool NandFamily::enableInternalECC(bool enable, int usbIndex)
{
    log_level_add_ascii(0, "%s::EnableInternalECC(is_ENECC=%d,Index=%d)", className(), enable ? 1 : 0, usbIndex);
    unsigned char value = 0;
    if (!TQ_Nand_RDSRFeature1(&value, usbIndex)) return false;
    // Only bit 4 changes and the other feature bits are carried over: 0x01 becomes 0x11 for on,
    // and 0x11 becomes 0x01 for off.
    const uint8_t wanted = enable ? uint8_t(value | kEccEnable) : uint8_t(value & ~kEccEnable);
    if (!TQ_Nand_WRSRFeature1(wanted, usbIndex)) return false;
    unsigned char back = 0;
    // The whole byte must read back as written, so a chip that ignores the write or alters another
    // bit fails the step.
    if (!TQ_Nand_RDSRFeature1(&back, usbIndex) || back != wanted) return false;
    log_level_add_ascii(0, "%s::EnableInternalECC(is_ENECC=%d,Index=%d) return true", className(), enable ? 1 : 0,
                        usbIndex);
    return true;
}

bool NandFamily::disableContinueRead(int usbIndex)
{
    log_level_add_ascii(0, "%s::DisableContinueRead(iIndex=%d)", className(), usbIndex);
    CKovaContext* ctx;
    const memory_id* chip;
    // Parts that do not read continuously skip the register and still return true, so callers can
    // run this step without asking about the part.
    if (bound(ctx, chip) && readsContinuously(*chip)) {
        log_level_add_ascii(0, "\t\tcontinuous read is cleared on this part");
        uint8_t value = 0, back = 0;
        if (!readConfig(value, usbIndex)) return false;
        // Clears bits 0-1 only, 0x1B giving 0x18, and the read-back below must match exactly.
        const uint8_t cleared = uint8_t(value & ~kContinuousRead);
        if (!writeConfig(cleared, usbIndex) || !readConfig(back, usbIndex) || back != cleared) return false;
    }
    log_level_add_ascii(0, "%s::DisableContinueRead(iIndex=%d) return true", className(), usbIndex);
    return true;
}

bool NandFamily::dieSelect(unsigned die, int usbIndex)
{
    log_level_add_ascii(0, die ? "%s::DieSelect (Die1 change to Die2) " : "%s::DieSelect (Die2 change to Die1) ",
                        className());
    // Recorded before the chip confirms, so after a failed write the site names the die asked for,
    // not one known to be selected.
    if (Site* s = site(usbIndex)) s->die = die ? 1 : 0;
    const uint8_t value = die ? kDieOne : 0x00;
    if (!writeDieSelect(value, usbIndex)) return false;
    // Only the read-back is repeated, not the write. Three mismatches fail the step, and a failed
    // read ends it at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint8_t back = 0;
        if (!readDieSelect(back, usbIndex)) return false;
        if (back == value) return true;
    }
    return false;
}

bool NandFamily::writeConfig(uint8_t value, int usbIndex)
{
    log_level_add_ascii(0, "%s::WRSRConfig(cSR=0x%x, USBIndex=%d)", className(), value, usbIndex);
    // Needs a bound family, as do the three register helpers below, because the context is used
    // directly. disableContinueRead tests this through bound before it calls in here.
    const auto& t = binding().context->bus(usbIndex).SerialFlashCmdTable;
    return sendWriteEnable(usbIndex) && Dev_SendOutOnlyInstruction({t.nandSetFeature, t.nandFeatConfig, value}, usbIndex);
}

bool NandFamily::readConfig(uint8_t& value, int usbIndex)
{
    log_level_add_ascii(0, "%s::RDSRConfig(cSR, USBIndex=%d)", className(), usbIndex);
    const auto& t = binding().context->bus(usbIndex).SerialFlashCmdTable;
    Bytes answer(1);
    // On a failed transfer value keeps what it held, so the result must be tested before value is
    // used.
    if (!Dev_SendOneOutOneIn({t.nandGetFeature, t.nandFeatConfig}, answer, usbIndex)) return false;
    value = answer[0];
    log_level_add_ascii(0, "\t\tcSR=0x%x", value);
    return true;
}

bool NandFamily::writeDieSelect(uint8_t value, int usbIndex)
{
    log_level_add_ascii(0, "%s::WRSRDieSelect(cSR=0x%x, USBIndex=%d)", className(), value, usbIndex);
    const auto& t = binding().context->bus(usbIndex).SerialFlashCmdTable;
    // Unlike writeConfig, this goes out without a write enable first; dieSelect confirms it by
    // reading back.
    return Dev_SendOutOnlyInstruction({t.nandSetFeature, t.nandFeatDie, value}, usbIndex);
}

bool NandFamily::readDieSelect(uint8_t& value, int usbIndex)
{
    const auto& t = binding().context->bus(usbIndex).SerialFlashCmdTable;
    Bytes answer(1);
    if (!Dev_SendOneOutOneIn({t.nandGetFeature, t.nandFeatDie}, answer, usbIndex)) return false;
    value = answer[0];
    log_level_add_ascii(0, "\t\tcSR=0x%x", value);
    return true;
}

// Sends write enable until the status register shows the latch bit set, up to three times. Each
// try waits 100 ms, so a chip that does not set the bit costs about 300 ms before the failure. A
// failed transfer ends it without another try.
bool NandFamily::sendWriteEnable(int usbIndex)
{
    for (int attempt = 0; attempt < kWriteEnableTries; ++attempt) {
        // Held over command, wait and status read, so that another user of this lock cannot put a
        // transfer in between. It is released between tries.
        std::unique_lock lock(transferLock_);
        Bytes status(1);
        if (!Dev_SendOutOnlyInstruction({kWriteEnable}, usbIndex)) return false;
        platform::DelayMs(100);
        if (!Dev_SendOneOutOneIn({kGetFeature, kStatusRegister}, status, usbIndex)) return false;
        if (status[0] & kWelBit) return true;
    }
    return false;
}

bool NandFamily::enableQuadIO(bool on, bool flag, int usbIndex)
{
    log_level_add_ascii(0, "%s::EnableQuadIO(bENQuad=%d,boRW=%d,Index=%d)", className(), on ? 1 : 0, flag ? 1 : 0,
                        usbIndex);
    CKovaContext* ctx;
    const memory_id* chip;
    if (!bound(ctx, chip)) return false;
    // The register is written only when flag is set and the part is not one to be left alone;
    // otherwise the method reports success without touching the chip. Bit 0 is the one changed,
    // 0x10 becoming 0x11 for on.
    if (flag && !keepsQuadUntouched(*chip)) {
        unsigned char value = 0, back = 0;
        if (!TQ_Nand_RDSRFeature1(&value, usbIndex)) return false;
        const uint8_t wanted = on ? uint8_t(value | kQuadEnable) : uint8_t(value & ~kQuadEnable);
        if (!TQ_Nand_WRSRFeature1(wanted, usbIndex) || !TQ_Nand_RDSRFeature1(&back, usbIndex) || back != wanted)
            return false;
    }
    log_level_add_ascii(0, "%s::EnableQuadIO(bENQuad=%d,boRW=%d,Index=%d) return true 1", className(), on ? 1 : 0,
                        flag ? 1 : 0, usbIndex);
    return true;
}

// ---------------------------------------------------------------------------
// The programmer's jobs

bool NandFamily::downloadICInfo(bool isEraseCmd, bool isAfterDLPrj, int imgCnt, int usbIndex)
{
    // The site's block is filled in place and then sent, so icBlock afterwards returns a copy of
    // what was prepared here. The erase form needs no image entry.
    log_level_add_ascii(0, "%s::ScanBadBlock(m_c,isEraseCmd=%s,isAfterDLPrj=%s,imgCnt=%d,USBIndex=%d)", className(),
                        BoolText(isEraseCmd), BoolText(isAfterDLPrj), imgCnt, usbIndex);
    CKovaContext* ctx;
    const memory_id* chip;
    Site* s = site(usbIndex);
    if (!bound(ctx, chip) || !s) return false;
    // A program form describes an image: without one there is nothing to send.
    if (!isEraseCmd && !nand::HasImageEntry(*ctx, imgCnt)) {
        log_level_add_ascii(0, "\t\tno NAND image %d described", imgCnt);
        return false;
    }
    nand::FillIcBlock(s->icBlock, isEraseCmd ? nand::IcForm::Erase : nand::IcForm::Program, *ctx, *chip,
                      {icChipSize(*chip), imgCnt, isAfterDLPrj, traits_.ic, usbIndex});
    if (!nand::SendIcBlock(s->icBlock, usbIndex)) return false;
    log_level_add_ascii(0, "%s::DownloadICInfo return true", className());
    return true;
}

bool NandFamily::eraseChip(int usbIndex)
{
    log_level_add_ascii(0, "%s::ChipErase", className());
    CKovaContext* ctx;
    const memory_id* chip;
    Site* s = site(usbIndex);
    if (!bound(ctx, chip) || !s) return false;
    // Protection is cleared on all dies before the first erase, so a refusal on the second die
    // leaves the first one unerased.
    if (!onEveryDie(usbIndex, [&] { return protectBlock(ctx->chip.ApplyUnProtectBlock, usbIndex); })) return false;
    if (ctx->BatchNand_ForceErase) say(u"Starting to Force erase....");
    // The job runs at clock setting 2. The record's SPIClock is put back below whether or not the
    // erase worked.
    Dev_SetSPIClock(2, usbIndex);
    bool ok = true;
    // Die by die; each die is erased by the programmer on its own.
    for (unsigned die = 0; die < dies(*chip) && ok; ++die) {
        // On a stacked part die 0 is selected even when the site already names it, as the chip may
        // have lost its selection; the later die is selected only when the site names another.
        if (dies(*chip) > 1 && (die == 0 || s->die != die)) selectDie(die, usbIndex);
        const auto result =
            nand::RunErase(*ctx, *chip, {icChipSize(*chip), 0, false, traits_.ic}, s->icBlock, usbIndex);
        // An empty result and a nonzero eraseStatus both count as failure and end the loop, so no
        // further die is erased.
        ok = result && result->block.eraseStatus == 0;
        if (!ok) log_level_add_ascii(0, "nandInfo.EraseStatus!=0 return false ;");
    }
    if (ok && s->die != 0) selectDie(0, usbIndex);
    Dev_SetSPIClock(uint16_t(ctx->chip.SPIClock), usbIndex);
    // Progress goes to 100 after a failure too; only the return value tells the outcome.
    ctx->chip.setProgress(100, usbIndex);
    if (ok) log_level_add_ascii(0, "ChipErase return true");
    return ok;
}

// Erases whichever die is current, without selecting one or clearing protection, so the caller has
// to see to both. The clock is restored before the result is judged, so a failure does not leave
// the slow setting behind.
bool NandFamily::eraseSelectedDie(int usbIndex)
{
    CKovaContext* ctx;
    const memory_id* chip;
    Site* s = site(usbIndex);
    if (!bound(ctx, chip) || !s) return false;
    if (ctx->BatchNand_ForceErase) say(u"Starting to Force erase....");
    Dev_SetSPIClock(2, usbIndex);
    const auto result = nand::RunErase(*ctx, *chip, {icChipSize(*chip), 0, false, traits_.ic}, s->icBlock, usbIndex);
    Dev_SetSPIClock(uint16_t(ctx->chip.SPIClock), usbIndex);
    ctx->chip.setProgress(100, usbIndex);
    if (!result || result->block.eraseStatus != 0) {
        log_level_add_ascii(0, "nandInfo.EraseStatus!=0 return false ;");
        return false;
    }
    return true;
}

// Gathers the bad blocks of the dies into one list numbered over the whole chip and stores it once
// at the end. If a later die fails, the combined list is not stored.
bool NandFamily::scanBadBlock(int usbIndex)
{
    log_level_add_ascii(0, "%s::ScanBadBlock", className());
    CKovaContext* ctx;
    const memory_id* chip;
    Site* s = site(usbIndex);
    if (!bound(ctx, chip) || !s) return false;
    say(u"Scanning bad block...");
    Dev_SetSPIClock(2, usbIndex);
    const nand::Geometry g = nand::Geometry::Of(*chip);
    std::vector<uint16_t> list;
    bool ok = true;
    for (unsigned die = 0; die < dies(*chip) && ok; ++die) {
        // A die that already fills the table leaves no room for the next one's.
        if (die > 0) {
            // Leaves with ok still true, so the list gathered so far is stored.
            if (list.size() > 255) break;
            selectDie(die, usbIndex);
        }
        log_level_add_ascii(0, "%s::doScanBadBlock(imgCnt=%d,USBIndex=%d)", className(), 0, usbIndex);
        const auto result = nand::RunScan(*ctx, *chip, icChipSize(*chip), s->icBlock, usbIndex);
        if (!result) {
            ok = false;
            break;
        }
        // A startBB of 2 is the one value accepted as a finished table.
        if (result->block.startBB != 2) {
            say(u"Error: failed to create Bad Block Table!");
            ok = false;
            // Stores the failing die's list alone, without a die offset, and the scan still
            // returns false.
            if (traits_.scanStoresFailedList) nand::WriteBadBlockStore(*ctx, result->badBlocks, usbIndex);
            break;
        }
        if (result->reported > result->badBlocks.size())
            log_level_add_ascii(0, "\t\tthe programmer reported %d bad blocks, the table holds %d",
                                int(result->reported), int(result->badBlocks.size()));
        // Numbers of a later die count on from the blocks of the dies before it.
        const uint32_t offset = g.valid() ? die * (icChipSize(*chip) / g.realBlock) : 0;
        // With dies of 0x10000000 bytes and blocks of 0x20000 the offset of die 1 is 2048, so its
        // block 5 is listed as 2053. An invalid geometry gives offset 0.
        for (uint16_t b : result->badBlocks) list.push_back(uint16_t(b + offset));
    }
    if (ok) {
        // Entries over the limit are dropped from the end, so the blocks of the die scanned last
        // go first.
        if (list.size() > wire::kNandJobListMax) {
            log_level_add_ascii(0, "\t\t%d bad blocks, the table holds 256", int(list.size()));
            list.resize(wire::kNandJobListMax);
        }
        ok = nand::WriteBadBlockStore(*ctx, list, usbIndex);
    }
    Dev_SetSPIClock(uint16_t(ctx->chip.SPIClock), usbIndex);
    if (ok) log_level_add_ascii(0, "%s::ScanBadBlock return true", className());
    return ok;
}

// ---------------------------------------------------------------------------
// Page streams

nand::Transfer NandFamily::transfer(CKovaContext& ctx, const memory_id& chip, int usbIndex, uint32_t split,
                                    std::shared_ptr<bool> dieKnown)
{
    // Zero on a single-die part, which makes the method return below without setting place.
    const uint32_t half = dies(chip) > 1 ? chip.ChipSizeInByte / 2 : 0;
    nand::Transfer t{ctx, chip, usbIndex, split, {}, {}, false, {}};
    if (half == 0) return t;
    // A stretch above the middle lies on die 1 and is addressed from the die's start.
    // A stretch above the middle lies on die 1 and is addressed from the die's start.
    // The first stretch of a transfer always selects its die: the chip may have lost
    // the selection with its supply since the last transfer.
    t.place = [this, half, usbIndex, dieKnown](uint32_t start) {
        // With half at 0x8000000, 0x7FE0000 stays unchanged on die 0 and 0x8020000 becomes 0x20000
        // on die 1. The start alone picks the die, so a stretch must not cross the middle; for
        // stacked parts the callers pass the middle as split.
        const unsigned die = start > half - 1 ? 1 : 0;
        // dieKnown is shared by pointer, so copies of this function see the same state. While it
        // is false one selection is forced, even if the site already names the right die.
        if (!*dieKnown || selectedDie(usbIndex) != die) selectDie(die, usbIndex);
        *dieKnown = true;
        return die ? start - half : start;
    };
    return t;
}

bool NandFamily::bulkPipeRead(uint8_t modeRead, uint8_t readCom, int imgCnt, int usbIndex)
{
    log_level_add_ascii(0, "%s::bulkPipeRead(modeRead=%d,ReadCom=%d,imgCnt=0x%x,USBIndex=%d)", className(), modeRead,
                        readCom, imgCnt, usbIndex);
    CKovaContext* ctx;
    const memory_id* chip;
    if (!bound(ctx, chip)) return false;
    log_level_add_ascii(0, "\t\tm_context->is_EditSaveChipMem=%s", BoolText(ctx->is_EditSaveChipMem));
    // A stacked part's range is read die by die.
    const uint32_t split = dies(*chip) > 1 ? chip->ChipSizeInByte / 2 : 0;
    // No die has been selected at this point, so dieKnown starts false.
    nand::Transfer t = transfer(*ctx, *chip, usbIndex, split, std::make_shared<bool>(false));
    t.units = traits_.readUnits;
    t.mainOnlyUnits = traits_.readMainOnlyUnits;
    t.beforeUnit = [this, usbIndex] { beforeReadUnit(usbIndex); };
    return nand::StreamRead(t, modeRead, readCom, imgCnt);
}

bool NandFamily::bulkPipeProgram(const CAddressRange& range, uint8_t modeWrite, uint8_t writeCom, int imgCnt,
                                 int usbIndex)
{
    log_level_add_ascii(0,
                        "%s::bulkPipeProgram(AddrRange.start=0x%x,AddrRange.end=0x%x,modeWrite=%d,WriteCom=%d,"
                        "imgCnt=0x%x,USBIndex=%d)",
                        className(), range.start, range.end, modeWrite, writeCom, imgCnt, usbIndex);
    CKovaContext* ctx;
    const memory_id* chip;
    if (!bound(ctx, chip)) return false;
    // Every program starts on die 0 and ends there; a range over the middle of the
    // chip goes in two passes.
    const bool fromDieZero = traits_.programFromDieZero || dies(*chip) > 1;
    // Selecting here lets the transfer start with dieKnown true. On a single-die part that flag
    // has no effect, because place is not set.
    if (fromDieZero) selectDie(0, usbIndex);
    const bool passes = traits_.programInTwoPasses || dies(*chip) > 1;
    // A part that goes in two passes gets the middle of the chip as split, others get 0. A
    // single-die part can have two passes by trait and still use its addresses as they are.
    nand::Transfer t =
        transfer(*ctx, *chip, usbIndex, passes ? chip->ChipSizeInByte / 2 : 0, std::make_shared<bool>(fromDieZero));
    t.units = traits_.programUnits;
    const bool ok = nand::StreamProgram(t, range, modeWrite, writeCom, imgCnt, &transferLock_);
    // Runs after a failed stream too, so the next job does not begin on die 1.
    if (selectedDie(usbIndex) != 0) selectDie(0, usbIndex);
    return ok;
}

bool NandFamily::bulkPipeVerify(uint8_t modeRead, uint8_t readCom, int imgCnt, int usbIndex)
{
    log_level_add_ascii(0, "%s::bulkPipeVerify", className());
    CKovaContext* ctx;
    const memory_id* chip;
    if (!bound(ctx, chip)) return false;
    // The split is the middle of the chip even for a single die, unlike in read and blank check.
    nand::Transfer t = transfer(*ctx, *chip, usbIndex, chip->ChipSizeInByte / 2, std::make_shared<bool>(false));
    t.units = traits_.readUnits;
    // A failure returns before the die is set back, so die 1 can stay selected. Later jobs on a
    // stacked part select their die again before they rely on it.
    if (!nand::StreamVerify(t, modeRead, readCom, imgCnt)) return false;
    if (selectedDie(usbIndex) != 0) selectDie(0, usbIndex);
    log_level_add_ascii(0, "%s::bulkPipeVerify return true", className());
    return true;
}

bool NandFamily::bulkPipeBlankCheck(const CAddressRange& range, uint8_t readCom, int usbIndex)
{
    log_level_add_ascii(0, "%s::bulkPipeBlankCheck", className());
    CKovaContext* ctx;
    const memory_id* chip;
    if (!bound(ctx, chip)) return false;
    // Die 0 is selected up front, so dieKnown can start true and place switches only when a
    // stretch lies on the other die.
    selectDie(0, usbIndex);
    const uint32_t split = dies(*chip) > 1 ? chip->ChipSizeInByte / 2 : 0;
    nand::Transfer t = transfer(*ctx, *chip, usbIndex, split, std::make_shared<bool>(true));
    t.units = traits_.readUnits;
    if (!nand::StreamBlankCheck(t, range, kBlankCheckMode, readCom)) return false;
    if (selectedDie(usbIndex) != 0) selectDie(0, usbIndex);
    log_level_add_ascii(0, "%s::bulkPipeBlankCheck return %s", className(), "true");
    return true;
}

}  // namespace kova::chipdrv
