/*
 * Drives DataFlash chips, whose pages hold either a power of two bytes or slightly more. Binding a
 * chip reads its status byte and derives a mode from it: page size, chip size, offset mask and
 * erase end, kept per programmer and as the latest one. Erase, program and address checks all work
 * from that mode. Program and erase first wait until the chip reports its sectors unprotected, and
 * each erase command is followed by a wait for the ready bit. The protection step at the end is
 * the one the family's constructor installs.
 */
#include "kova/chipdrv/DataFlashFamily.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/lib/WireProtocol.h"
#include "kova/platform/Delay.h"
#include "kova/platform/Folders.h"

namespace kova::chipdrv {

namespace {

constexpr uint8_t kStatusRead = 0xD7;
constexpr uint8_t kSectorErase = 0x7C;
// These three are bits of the status byte: bit 7 ready, bit 1 sector protection on, bit 0 binary
// page size.
constexpr uint8_t kReady = 0x80;
constexpr uint8_t kProtect = 0x02;
constexpr uint8_t kBinaryPages = 0x01;
constexpr uint32_t kFourByteAddressAbove = 0x1000000;
// A write-enable wait without a read count ends after this long.
constexpr std::chrono::milliseconds kWriteEnableBudget{500};
constexpr std::chrono::milliseconds kWriteEnablePoll{1};
// Busy polls start at once and slow down to this interval.
constexpr std::chrono::microseconds kLongestBusyPoll{100'000};
constexpr uint32_t kDefaultTimeoutSeconds = 60;
// The own read takes whole 512-byte units, 128 of them to a bulk transfer: the chip
// sees one continuous read either way.
constexpr uint32_t kReadUnit = 512;
constexpr uint32_t kUnitsPerTransfer = 128;
// Program data goes out in units of 256 bytes (binary page modes) or 264 bytes
// (standard page modes): never more than one page of the chip in one transfer.
constexpr uint32_t kBinaryUnit = 256;
constexpr uint32_t kStandardUnit = 264;
// The image is read from its store this many units at a time (some 64 KiB).
constexpr uint32_t kUnitsPerPiece = 248;

// Each char becomes one UTF-16 unit, which is right for ASCII text such as the line formatted
// below.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The file a read writes: the path itself, else the first free one of "(1)",
// "(2)", ... inserted before the extension of its file name.
std::filesystem::path FreeReadFile(const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // With an error code argument, exists gives false when the path cannot be examined. Such a
    // path is returned as free, and the open that follows reports the trouble.
    if (!fs::exists(path, error)) return path;
    // For dump.bin the stem is dump, so the candidates are dump(1).bin, dump(2).bin and so on in
    // the same folder.
    const fs::path stem = path.parent_path() / path.stem();
    const std::string extension = path.extension().string();
    for (unsigned n = 1;; ++n) {
        fs::path candidate = stem;
        candidate += "(" + std::to_string(n) + ")" + extension;
        if (!fs::exists(candidate, error)) return candidate;
    }
}

}  // namespace

// Odd codes are binary page modes and even codes standard ones. The offset mask spans the bits
// needed to count inside a page, so 264 bytes need nine bits, 511. A largePageId of zero means
// that the family has no such part, which is why it is tested before the comparison.
DataFlashMode ChooseDataFlashMode(const DataFlashTraits& traits, const memory_id& chip, uint8_t status)
{
    const bool binary = status & kBinaryPages;
    const uint32_t id = chip.UniqueID;
    DataFlashMode m;
    if (traits.largePageId && id == traits.largePageId)
        m = binary ? DataFlashMode{5, 1024, 1023} : DataFlashMode{6, 1056, 2047};
    else if (id == traits.midPageIds[0] || id == traits.midPageIds[1])
        m = binary ? DataFlashMode{3, 512, 511} : DataFlashMode{4, 528, 1023};
    else
        m = binary ? DataFlashMode{1, 256, 255} : DataFlashMode{2, 264, 511};
    const uint32_t size = chip.ChipSizeInByte;
    if (binary) {
        m.chipSize = m.eraseEnd = size;
    } else {
        // A record of a part with both page sizes counts binary bytes: 8 more per
        // 256 in standard pages. A part with standard pages only has its record
        // in standard bytes already.
        m.chipSize = std::has_single_bit(size) ? size + (size >> 8) * 8 : size;
        m.eraseEnd = 2 * m.chipSize;
    }
    return m;
}

// Each standard-page size has twice the steps of its binary counterpart, because standard pages
// are addressed with gaps between them: 0x80000 uses 0x10000 for the uniform sectors and 0x84000
// uses 0x20000. A size not listed gives a plan of zeros, which eraseChip takes as a refusal.
DataFlashErasePlan DataFlashErasePlanOf(uint32_t chipSize)
{
    // Sector 0a, sector 0b, then the uniform sectors, in the chip's addresses.
    switch (chipSize) {
    case 0x20000: return {0x1000, 0x800, 0x8000};
    case 0x21000: return {0x2000, 0x1000, 0x10000};
    case 0x40000: return {0x1000, 0x800, 0x8000};
    case 0x42000: return {0x2000, 0x1000, 0x10000};
    case 0x80000: return {0x1000, 0x800, 0x10000};
    case 0x84000: return {0x2000, 0x1000, 0x20000};
    case 0x100000: return {0x1000, 0x800, 0x10000};
    case 0x108000: return {0x2000, 0x1000, 0x20000};
    case 0x200000: return {0x2000, 0x1000, 0x10000};
    case 0x210000: return {0x4000, 0x2000, 0x20000};
    case 0x400000: return {0x2000, 0x1000, 0x10000};
    case 0x420000: return {0x4000, 0x2000, 0x20000};
    case 0x800000: return {0x4000, 0x2000, 0x40000};
    case 0x840000: return {0x8000, 0x4000, 0x80000};
    default: return {};
    }
}

DataFlashFamily::DataFlashFamily(DataFlashTraits traits)
    : SerialFlashFamily({.className = traits.className,
                         .commands = {{&CSerialFlashCmdTable::RDSR, 0xD7},
                                      {&CSerialFlashCmdTable::WRSR, 0x00},
                                      {&CSerialFlashCmdTable::modeRead, 3}},
                         .shape = {.rangeRead = traits.ownRead ? kObjectAndConnection : kConnection,
                                   .chipErase = {kObject, Protection::UnprotectFirst}}},
                        std::make_unique<DataFlashProtect>()),
      traits_(traits)
{
}

void DataFlashFamily::writeCommandBytes(CSerialFlashCmdTable& table, const memory_id& chip, int usbIndex) const
{
    // The base goes first, since modeWrite is overwritten below with the code of the page mode.
    SerialFlashFamily::writeCommandBytes(table, chip, usbIndex);
    // The page mode of the chip being bound: its own programmer's status.
    uint8_t status = 0;
    // When the status cannot be read it stays 0, and the standard page mode is chosen.
    readStatus(status, usbIndex);
    const DataFlashMode m = ChooseDataFlashMode(traits_, chip, status);
    log_level_add_ascii(0, "\t\tcMode=%d", m.code);
    table.modeWrite = m.code;
    // Taken after the status transfer, so other threads asking for the mode do not wait for USB.
    std::lock_guard lock(modeMutex_);
    mode_ = m;
    if (DataFlashMode* own = modes_.at(usbIndex)) *own = m;
}

DataFlashMode DataFlashFamily::mode() const
{
    std::lock_guard lock(modeMutex_);
    return mode_;
}

DataFlashMode DataFlashFamily::mode(int usbIndex) const
{
    std::lock_guard lock(modeMutex_);
    // An index without a slot of its own, such as the -1 that prependPageModeInfo passes, gets the
    // mode bound last.
    const DataFlashMode* own = modes_.at(usbIndex);
    return own ? *own : mode_;
}

// Works out the mode afresh without storing it. An empty result means the status could not be
// read, which the caller can tell apart from a real mode.
std::optional<DataFlashMode> DataFlashFamily::detect(int usbIndex) const
{
    uint8_t status = 0;
    if (!readStatus(status, usbIndex)) return std::nullopt;
    const Binding b = binding();
    return ChooseDataFlashMode(traits_, b.chip ? *b.chip : memory_id{}, status);
}

// The output is written after a successful transfer and is otherwise left as the caller set it.
bool DataFlashFamily::readStatus(uint8_t& status, int usbIndex) const
{
    if (!CUSB_IsOpen(false)) return false;
    std::vector<uint8_t> answer(1);
    if (!Dev_SendOneOutOneIn({kStatusRead}, answer, usbIndex)) return false;
    status = answer[0];
    return true;
}

int32_t DataFlashFamily::chipSizeInBytes() const { return exists() ? int32_t(mode().chipSize) : 0; }

int32_t DataFlashFamily::pageSizeInBytes() const { return exists() ? int32_t(mode().pageSize) : 0; }

void DataFlashFamily::prependPageModeInfo() const { prependPageModeInfo(-1); }

void DataFlashFamily::prependPageModeInfo(int usbIndex) const
{
    const DataFlashMode m = mode(usbIndex);
    log_level_add_ascii(0, "\t\tm_pageSize=0x%x", m.pageSize);
    log_level_add_ascii(0, "\t\tm_chipSize=0x%x", m.chipSize);
    char line[128];
    std::snprintf(line, sizeof line, "Current working context: chip size = %#x bytes, page size = %u bytes",
                  m.chipSize, m.pageSize);
    say(Widen(line));
}

// Binary pages make addresses linear, so one comparison is enough. In 264-byte pages the low nine
// bits are the offset: 0x307 is page 1, offset 263, and passes; 0x308 is offset 264 and is
// refused, although it lies far below the chip's end.
bool DataFlashFamily::validateAddr(uint32_t address) const
{
    log_level_add_ascii(0, "%s::ValidateAddr(addr=0x%x)", className(), address);
    if (!exists()) return false;
    const DataFlashMode m = mode();
    if (m.pageSize == 0) return false;
    const uint32_t pages = m.chipSize / m.pageSize;
    if (std::has_single_bit(m.pageSize)) return address < m.chipSize;
    // Page-address form: the page above the offset field, the offset within the page.
    const uint32_t offset = address & m.offsetMask;
    const uint32_t page = address >> std::popcount(m.offsetMask);
    return offset < m.pageSize && page < pages;
}

bool DataFlashFamily::readSR(uint8_t* value, int usbIndex)
{
    return value && exists() && readStatus(*value, usbIndex);
}

bool DataFlashFamily::writeSR(uint8_t value, int usbIndex)
{
    // Families differ in whether a live object is required; the trait decides.
    if (traits_.writeSRNeedsObject && !exists()) return false;
    return TQ_WriteSR(value, usbIndex);
}

// Polls until bit 7 is set, for as long as the chip record's timeout allows, or 60 seconds when
// there is no record or its timeout is zero. A failed status read ends the wait at once.
bool DataFlashFamily::waitReady(int usbIndex) const
{
    const Binding b = binding();
    const uint32_t seconds = b.chip && b.chip->Timeout ? b.chip->Timeout : kDefaultTimeoutSeconds;
    const platform::Deadline deadline{std::chrono::seconds(seconds)};
    std::chrono::microseconds interval{0};
    for (;;) {
        uint8_t status = 0;
        if (!readStatus(status, usbIndex)) return false;
        // Tested before the deadline, so a chip found ready on a late poll still counts as ready.
        if (status & kReady) return true;
        if (deadline.expired()) {
            log_level_add_ascii(0, "\t\t%s: busy after %d s (Index=%d)", className(), int(seconds), usbIndex);
            return false;
        }
        platform::DelayFor(interval);
        // The first wait is zero and doubling would keep it there; the lower bound lifts it to 100
        // microseconds. It then runs 200, 400 and so on up to 100 ms.
        interval = std::min(kLongestBusyPoll, std::max(interval * 2, std::chrono::microseconds(100)));
    }
}

// Sends write enable and reads the status in turn until the protection bit is clear. The trait
// sets the limit: with writeEnableReads of 3 the loop gives up after the third read without
// pausing, and with 0 it goes on at 1 ms intervals until the budget of 500 ms is used up.
bool DataFlashFamily::waitWriteEnabled(int usbIndex) const
{
    const platform::Deadline deadline(kWriteEnableBudget);
    for (int reads = 0;; ++reads) {
        uint8_t status = 0;
        if (!TQ_WREN(usbIndex) || !readStatus(status, usbIndex)) return false;
        if (!(status & kProtect)) return true;
        if (traits_.writeEnableReads ? reads + 1 >= traits_.writeEnableReads : deadline.expired()) break;
        if (!traits_.writeEnableReads) platform::DelayFor(kWriteEnablePoll);
    }
    log_level_add_ascii(0, "\t\t%s: sectors still protected (Index=%d)", className(), usbIndex);
    return false;
}

// Sends one erase command per section start in [from, to), rounding up so that a partial last
// section is erased too: 0 to 0x1000 in steps of 0x800 sends addresses 0 and 0x800. It needs from
// no greater than to and a section other than zero, as the difference is unsigned and section is a
// divisor.
bool DataFlashFamily::eraseSections(uint32_t from, uint32_t to, uint32_t section, int usbIndex) const
{
    log_level_add_ascii(0, "%s::SectionErase(cmd=0x%x,start=0x%x,end=0x%x,section=0x%x,Index=%d)", className(),
                        kSectorErase, from, to, section, usbIndex);
    const Binding b = binding();
    // The record's size decides the address length, three bytes up to 16 MB and four above, sent
    // highest byte first.
    const bool fourBytes = b.chip && b.chip->ChipSizeInByte > kFourByteAddressAbove;
    const uint64_t count = (uint64_t(to - from) + section - 1) / section;
    for (uint64_t k = 0; k < count; ++k) {
        const uint32_t address = from + uint32_t(k * section);
        std::vector<uint8_t> command{kSectorErase};
        for (int shift = fourBytes ? 24 : 16; shift >= 0; shift -= 8) command.push_back(uint8_t(address >> shift));
        // The order matters: protection must read clear before the command, and the chip must be
        // ready before the next round starts.
        if (!waitWriteEnabled(usbIndex) || !Dev_SendOutOnlyInstruction(command, usbIndex) || !waitReady(usbIndex))
            return false;
    }
    return true;
}

bool DataFlashFamily::eraseChip(CKovaContext*, int usbIndex)
{
    const DataFlashMode m = mode(usbIndex);
    const DataFlashErasePlan plan = DataFlashErasePlanOf(m.chipSize);
    if (plan.firstEnd == 0) {
        log_level_add_ascii(0, "\t\t%s: no erase layout for chip size 0x%x", className(), m.chipSize);
        return false;
    }
    // The first call takes sectors 0a and 0b, the second the uniform ones. Those lie at multiples
    // of their own size, so secondStart serves as both start and step: a 0x80000 chip gets 0,
    // 0x800, then 0x10000 to 0x70000.
    return eraseSections(0, plan.firstEnd, plan.first, usbIndex) &&
           eraseSections(plan.secondStart, m.eraseEnd, plan.secondStart, usbIndex);
}

bool DataFlashFamily::programRange(CKovaContext* ctx, const CAddressRange& range, int usbIndex)
{
    log_level_add_ascii(0, "%s::bulkPipeProgram(range.start=0x%x,range.end=0x%x,Index=%d)", className(), range.start,
                        range.end, usbIndex);
    prependPageModeInfo(usbIndex);
    // An empty range is a success and needs no buffer.
    if (range.end <= range.start) return true;
    const uint32_t length = range.end - range.start;
    // The programmer's own download buffer, which must hold the whole range.
    const uint64_t store = ctx->chip.file_buff_ptr[size_t(usbIndex)];
    uint8_t last = 0;
    // Reading the last byte proves that the store reaches to the end of the range before anything
    // is sent to the chip.
    if (store == 0 || vm_read(&last, store + length - 1, 1) != VM_OK) return false;
    if (!waitWriteEnabled(usbIndex)) return false;

    // The host's bus set-up may have put serial-NOR bytes into the table: the
    // pages are written in the family's page mode, with a DataFlash page-program
    // opcode (or the mode's own).
    auto& table = ctx->bus(usbIndex).SerialFlashCmdTable;
    uint8_t writeMode = mode(usbIndex).code;
    table.modeWrite = writeMode;
    const uint8_t writeCom = table.WriteCom == 0x82 || table.WriteCom == 0x85 ? table.WriteCom : 0xFF;
    if (traits_.redetectBeforeProgram) {
        // A status that cannot be read leaves the mode as it was.
        const auto fresh = detect(usbIndex);
        if (fresh && fresh->code != writeMode) {
            log_level_add_ascii(0, "\t\tcMode=%d", fresh->code);
            // The fresh code goes to the table and to this program; the mode kept at binding stays
            // as it was.
            table.modeWrite = writeMode = fresh->code;
        }
    }
    // A code without a description is refused here, since the page size below comes from it.
    const auto pageMode = wire::DescribeDataFlashMode(writeMode);
    if (!pageMode || !Dev_SendSetupPacketForAT45DBBulkWrite(range, uint64_t(length), writeMode, writeCom, usbIndex))
        return false;
    // Whole pages go out, the last one padded with erased bytes.
    const uint64_t pages = (uint64_t(length) + pageMode->pageSize - 1) / pageMode->pageSize;
    const uint64_t total = pages * pageMode->pageSize;

    // The units are cut from pieces of the store, never from a copy of the whole
    // image: a program costs the host no memory of the image's size.
    const uint32_t unit = pageMode->stride ? kStandardUnit : kBinaryUnit;
    std::vector<uint8_t> piece, packet;
    for (uint64_t at = 0; at < total;) {
        const size_t n = size_t(std::min<uint64_t>(uint64_t(unit) * kUnitsPerPiece, total - at));
        piece.resize(n);
        // The test on at keeps the unsigned difference from wrapping once the image is used up.
        const size_t imageBytes = at < length ? size_t(std::min<uint64_t>(n, length - at)) : 0;
        if (imageBytes && vm_read(piece.data(), store + at, imageBytes) != VM_OK) return false;
        // Fills just the part the image did not cover; for a full piece this is nothing.
        std::fill(piece.begin() + long(imageBytes), piece.end(), uint8_t(0xFF));
        for (size_t k = 0; k < n; k += unit) {
            packet.assign(piece.begin() + long(k), piece.begin() + long(std::min<size_t>(n, k + unit)));
            if (!CUSB_BulkPipeWrite(packet, usbIndex)) {
                log_level_add_ascii(0, "\t\t%s: program stopped at unit 0x%x (Index=%d)", className(),
                                    uint32_t(at + k), usbIndex);
                return false;
            }
            // Counts the packet just sent, so the last one brings the value to 100.
            ctx->chip.setProgress(int32_t((at + k + packet.size()) * 100 / total), usbIndex);
        }
        at += n;
    }
    // The ready bit is not polled here; the pause separates the last packet from the caller's next
    // command.
    platform::DelayMs(10);
    return true;
}

// Unprotects, programs, then sets the protection the context asks for. That last step runs after a
// failed program as well, and both results must be good. When no protection is wanted, it finds
// the bit already clear and returns at once.
bool DataFlashFamily::rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!ctx || !range || !passes(shape().rangeProgram.guard)) return false;
    if (!protectBlock(usbIndex, ctx, false)) return false;
    const bool programmed = programRange(ctx, *range, usbIndex);
    const bool protectedAgain = protectBlock(usbIndex, ctx, ctx->serialFlash.is_ProtectAfterOperation);
    return programmed && protectedAgain;
}

bool DataFlashFamily::rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!ctx || !range || !passes(shape().rangeRead)) return false;
    const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
    if (!traits_.ownRead) return TQ_bulkPipeRead(ctx, range, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, usbIndex);
    // The index is checked because readOwn uses it to pick the path, name field and buffer.
    return ValidProgrammerIndex(usbIndex) && readOwn(*ctx, *range, usbIndex);
}

// Reads into a file when the context asks for one, otherwise into the programmer's read buffer.
// Progress is set before each transfer, and 100 is reported once everything has been stored.
bool DataFlashFamily::readOwn(CKovaContext& ctx, const CAddressRange& range, int usbIndex) const
{
    namespace fs = std::filesystem;
    const auto& t = ctx.bus(usbIndex).SerialFlashCmdTable;
    // A reversed or empty range counts as zero bytes: no read is announced, and in the file case
    // an empty file results.
    const uint32_t length = range.end > range.start ? range.end - range.start : 0;
    std::ofstream file;
    fs::path chosen;
    if (ctx.is_EditSaveChipMem) {
        const std::u16string& wanted = ctx.readToFilePath[size_t(usbIndex)];
        if (wanted.empty()) return false;
        chosen = FreeReadFile(platform::PathFromText(wanted));
        const std::u16string name = chosen.u16string();
        auto& used = ctx.readToFileName[size_t(usbIndex)];
        used.fill(0);
        // The name is cut to leave room for the terminating zero in the fixed field.
        std::copy_n(name.begin(), std::min(name.size(), used.size() - 1), used.begin());
        file.open(chosen, std::ios::binary | std::ios::trunc);
        if (!file) return false;
    }
    const uint64_t store = ctx.chip.file_read_buff_ptr[size_t(usbIndex)];
    if (!file.is_open() && store == 0 && length) return false;
    // A failed read leaves no partial file behind.
    auto fail = [&] {
        if (file.is_open()) {
            // Closed before the removal, since Windows does not delete a file that is still open
            // this way.
            file.close();
            std::error_code ignored;
            fs::remove(chosen, ignored);
        }
        return false;
    };
    ctx.chip.setProgress(0, usbIndex);
    if (length && !Dev_SendSetupPacketForBulkRead(range, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, usbIndex))
        return fail();
    std::vector<uint8_t> unit;
    for (uint32_t done = 0; done < length;) {
        ctx.chip.setProgress(int32_t(uint64_t(done) * 100 / length), usbIndex);
        // A last piece shorter than a unit is read too.
        unit.resize(std::min(kReadUnit * kUnitsPerTransfer, length - done));
        if (!CUSB_BulkPipeRead(unit, usbIndex)) return fail();
        const bool stored = file.is_open() ? bool(file.write(reinterpret_cast<const char*>(unit.data()),
                                                              std::streamsize(unit.size())))
                                           : vm_write(store + done, unit.data(), unit.size()) == VM_OK;
        if (!stored) return fail();
        done += uint32_t(unit.size());
    }
    if (file.is_open()) {
        file.close();
        // Closing writes out buffered bytes, so a full disk may show up only now.
        if (!file) return fail();
    }
    ctx.chip.setProgress(100, usbIndex);
    return true;
}

bool DataFlashProtect::apply(const SerialFlashFamily& family, CKovaContext* exportContext, bool protect,
                             int usbIndex)
{
    // The cast is unchecked: this step may be given to a DataFlashFamily and to no other kind of
    // family.
    const auto& dataFlash = static_cast<const DataFlashFamily&>(family);
    log_level_add_ascii(0, "%s::ProtectBlock(bProtect=%s,Index=%d)", family.className(), BoolText(protect), usbIndex);
    uint8_t status = 0;
    if (!dataFlash.readStatus(status, usbIndex)) return false;
    // Nothing is sent and no message appears when the chip is already in the wanted state.
    if (bool(status & kProtect) == protect) return true;

    if (!dataFlash.readStatus(status, usbIndex)) return false;
    const bool protectedNow = status & kProtect;
    if (protectedNow) family.say(texts::kBlocksProtected);
    // Asked in either direction, but a refusal stops the step just when the sectors are protected
    // now.
    const bool allowed = UnprotectAllowed(family, exportContext, dataFlash.traits().unprotectFlag);
    if (!allowed && protectedNow) {
        ReportUnprotectRefused(family);
        return false;
    }
    if (protectedNow) family.say(texts::kUnprotecting);

    // Sector protection is switched by a command sequence and shows in bit 1.
    const std::vector<uint8_t> sequence{0x3D, 0x2A, 0x7F, uint8_t(protect ? 0xA9 : 0x9A)};
    uint8_t after = 0;
    if (!Dev_SendOutOnlyInstruction(sequence, usbIndex) || !dataFlash.waitReady(usbIndex) ||
        !dataFlash.readStatus(after, usbIndex))
        return false;
    // The status read after the sequence decides, not the success of the send.
    if (bool(after & kProtect) != protect) {
        log_level_add_ascii(0, "\t\t%s: sector protection still %s (Index=%d)", family.className(),
                            protect ? "off" : "on", usbIndex);
        return false;
    }
    if (protectedNow) family.say(texts::kUnprotectFinished);
    return true;
}

}  // namespace kova::chipdrv
