// SPI NAND: feature registers, write enable and die select, the programmer's
// erase and scan with the IC-information block, the bad-block store and the
// error-bit comparison; the helpers the NAND drivers share (kova/lib/NandLink.h).
#include <algorithm>
#include <bit>
#include <cstring>

#include "ChipSession.h"
#include "LinkRequests.h"
#include "kova/lib/ExportGuard.h"
#include "kova/lib/NandLink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"

using kova::chiplink::ChipSession;
using Context::CKovaContext;
namespace wire = kova::wire;

namespace kova::chiplink::nand {

namespace {

// RunScan waits this long between sending its block and fetching the answer; RunErase has no such
// wait.
constexpr std::chrono::milliseconds kScanSettle{2000};

// A list shorter than the image index gives the fallback, so the per-image lists may differ in
// length without an out-of-range read.
template <class T>
T At(const std::vector<T>& list, size_t i, T fallback = T())
{
    return i < list.size() ? T(list[i]) : fallback;
}

// A missing entry counts as false, the same as an option that is switched off.
bool AtBool(const std::vector<bool>& list, size_t i) { return i < list.size() && list[i]; }

// Swaps the lowest and third bytes and drops the top one: 0x123456 becomes 0x563412.
uint32_t ReverseId(uint32_t id) { return (id & 0xFF) << 16 | ((id >> 8) & 0xFF) << 8 | ((id >> 16) & 0xFF); }

}  // namespace

// Derives the raw sizes, spare areas included, from the chip's record. Pages of 2048 + 64 bytes in
// a block of 131072 give realPage 0x840, pagesPerBlock 64 and realBlock 0x21000.
Geometry Geometry::Of(const memory::memory_id& chip)
{
    Geometry g;
    g.page = chip.PageSizeInByte;
    g.spare = chip.SpareSizeInByte;
    g.block = chip.BlockSizeInByte;
    g.chipSize = chip.ChipSizeInByte;
    // Keeps the divisions below from a zero page size and from a block that would hold no page;
    // callers test valid() before they divide by these sizes.
    if (g.page == 0 || g.block < g.page) return Geometry{};
    g.realPage = g.page + g.spare;
    g.pagesPerBlock = g.block / g.page;
    g.realBlock = g.pagesPerBlock * g.realPage;
    return g;
}

// Gives the longest stretch announced in one go. Each result stays below 0x1000000, and for a
// realBlock of up to 0xFF0000 bytes it is a whole number of blocks.
uint32_t RunUnitSize(uint32_t realBlock)
{
    constexpr uint32_t kOtherSizes = 0xFF0000;
    switch (realBlock) {
    // These three are exact multiples too: 127 blocks of 0x20400, 126 of 0x20800 and 124 of
    // 0x21000. Other sizes round down from 0xFF0000, so 0x21800 gives 121 blocks, or 0xFD5800.
    case 0x20400: return 0xFFFC00;
    case 0x20800: return 0xFFF000;
    case 0x21000: return 0xFFC000;
    default:
        // Whole blocks, so that no unit ends inside a page (spare areas of 96 bytes).
        return realBlock == 0 || realBlock > kOtherSizes ? kOtherSizes : kOtherSizes / realBlock * realBlock;
    }
}

// The name is matched anywhere in TypeName. The result is at least 1, so TQ_Nand_ScanBadBlock can
// divide the chip size by it.
uint32_t CommandSelectedDies(const memory::memory_id& chip)
{
    return chip.TypeName.find(u"W25M02G") != std::u16string::npos ? 2 : 1;
}

// Cuts at multiples of the unit counted from address 0, not from start, so the first and last
// pieces may be short. With unit 100, the range 50 to 250 becomes 50-100, 100-200 and 200-250.
// Neighbouring pieces share their boundary, and the list holds at least one entry.
std::vector<Stretch> RunUnits(uint32_t start, uint32_t end, uint32_t unit, UnitSplit split)
{
    // BySize keeps any range no longer than a unit in one piece, even across a unit boundary; the
    // remaining mode compares unit numbers. With unit 100, the range 50 to 120 stays whole under
    // BySize and is cut at 100 otherwise.
    const bool whole =
        split == UnitSplit::None || (split == UnitSplit::BySize ? end - start <= unit : start / unit >= end / unit);
    // An empty or reversed range comes back as it was given, in a single stretch.
    if (end <= start || unit == 0 || whole) return {Stretch{start, end}};
    const uint64_t r = start % unit;
    // Rounding up an end close to the 32-bit limit would overflow, hence the 64-bit arithmetic
    // here and in the loop.
    const uint64_t roundedEnd = (uint64_t(end) + unit - 1) / unit * unit;
    const uint64_t count = (roundedEnd - (start - r)) / unit;
    std::vector<Stretch> units;
    for (uint64_t j = 0; j < count; ++j) {
        // Taking r off moves every later piece back onto a unit boundary; the first piece keeps
        // the caller's start and the last one the caller's end.
        const uint64_t from = j == 0 ? start : start + j * unit - r;
        const uint64_t to = j + 1 == count ? end : start + (j + 1) * unit - r;
        units.push_back({uint32_t(from), uint32_t(std::min<uint64_t>(to, end))});
    }
    return units;
}

// Turns a raw byte address into the row the programmer is given: page number in the low 6 bits,
// block number in the 12 above. With realBlock 0x21000 and realPage 0x840, address 0x42840 is
// block 2, page 1, so row 0x81.
uint32_t RowAddress(uint32_t address, const Geometry& g)
{
    // An invalid geometry would make the divisions below divide by zero.
    if (!g.valid()) return 0;
    const uint32_t block = address / g.realBlock;
    const uint32_t page = address % g.realBlock / g.realPage;
    return ((block & 0xFFF) << 6) | (page & 0x3F);
}

// Takes the smallest of the list's length, the count and the job list's limit; a negative count
// gives an empty set. The list {7, 3, 0xFFFF, 9} with count 4 becomes {3, 7}.
BadBlocks::BadBlocks(const std::vector<uint16_t>& list, int32_t count)
{
    const size_t n = std::min<size_t>({list.size(), size_t(std::max(count, 0)), wire::kNandJobListMax});
    // 0xFFFF marks an unused entry, as WriteBadBlockStore fills them, so whatever follows it is
    // ignored.
    for (size_t i = 0; i < n && list[i] != 0xFFFF; ++i) blocks_.push_back(list[i]);
    // contains() searches by halves and gives wrong answers on an unsorted list.
    std::sort(blocks_.begin(), blocks_.end());
}

// The streams ask this for every packet they receive, so the cost must stay small on long lists.
bool BadBlocks::contains(uint32_t block) const { return std::binary_search(blocks_.begin(), blocks_.end(), block); }

// Must go out before the packets it describes; the streams send one for each stretch. The dummy
// length comes from the chip's record, whereas AnnounceWrite takes it from the caller.
bool AnnounceRead(uint32_t row, uint32_t packets, uint8_t mode, uint16_t pageSize, uint16_t pagesPerBlock,
                  uint8_t command, const memory::memory_id& chip, uint8_t addrLen, int usbIndex)
{
    return Dev_SendSetupPacketForBulkReadNAND(row, packets, mode, pageSize, pagesPerBlock, command, addrLen,
                                              uint8_t(chip.ReadDummyLen), uint8_t(chip.nCA_Rd), usbIndex);
}

bool AnnounceWrite(uint32_t row, uint32_t packets, uint8_t mode, uint16_t pageSize, uint16_t pagesPerBlock,
                   uint8_t command, const memory::memory_id& chip, uint8_t addrLen, uint8_t dummyLen, int usbIndex)
{
    return Dev_SendSetupPacketForBulkWriteNAND(row, packets, mode, pageSize, pagesPerBlock, command, addrLen,
                                               dummyLen, uint8_t(chip.nCA_Wr), usbIndex);
}

// Writes the request into a block the caller owns. Some fields are set for certain forms only and
// otherwise keep what the block held, so a reused block carries them over: a scan, for one, leaves
// the image, vf and staPv fields alone.
void FillIcBlock(wire::NandIcBlock& b, IcForm form, const CKovaContext& ctx, const memory::memory_id& chip,
                 const IcBlockInput& in)
{
    const Geometry g = Geometry::Of(chip);
    const auto& table = ctx.bus(in.usbIndex).SerialFlashCmdTable;
    const auto& file = ctx.file;
    const size_t img = size_t(std::max(in.imgCnt, 0));
    // Counted from the size the caller passes, not from the chip's record, because a stacked part
    // is scanned one die at a time.
    const uint32_t blocks = g.realBlock ? in.chipSize / g.realBlock : 0;
    b.header = 0xA1A1;
    b.version = 1;
    b.type = 1;
    b.length = wire::kNandIcBlockSize;
    b.chipId = ReverseId(chip.JedecDeviceID);
    // The chip's own mask needs both the variant's consent and a form other than Scan; otherwise
    // the three ID bytes all count.
    b.chipIdMask = in.variant.recordIdMask && form != IcForm::Scan ? chip.ChipIDMask : 0x00FFFFFF;
    b.realPageSize = uint16_t(chip.PageSizeInByte + chip.SpareSizeInByte);
    b.pagesPerBlock = uint16_t(g.pagesPerBlock);
    b.blocks = blocks;
    // A variant with one form for both jobs describes the image in its erase request as well.
    const bool imageFields = form == IcForm::Program || (in.variant.oneForm && form == IcForm::Erase);
    if (imageFields) {
        // An image without an entry gives zeros here instead of failing; HasImageEntry lets a
        // caller find that out beforehand.
        b.blockIndex = At(file.nand_startBlock, img);
        b.blockCount = At(file.nand_blockCount, img);
        b.enSpareArea = AtBool(file.nand_SpareAreaUseFile, img) ? 1 : 0;
    } else if (form == IcForm::Erase) {
        b.enSpareArea = 0;
    }
    b.spareSize = uint16_t(chip.SpareSizeInByte);
    b.mainSize = uint16_t(chip.PageSizeInByte);
    b.beCmd = table.blockErase;
    b.rdCmd = table.ReadCom;
    b.wrCmd = 0x02;
    b.addrLen = uint8_t(chip.AddrWidth);
    b.nCaRd = uint8_t(chip.nCA_Rd);
    b.nCaWr = uint8_t(chip.nCA_Wr);
    b.dummy = uint8_t(chip.ReadDummyLen);
    b.maxErrBits = uint16_t(chip.DefaultErrorBits);
    b.bbMark = uint16_t(chip.BBMark);
    b.bbByteType = 0x11;
    // An erase whose variant does not ask for it reaches neither branch and leaves bbmType as it
    // was.
    if (imageFields)
        b.bbmType = AtBool(file.nand_imageOverBadBlocks, img) ? 1 : 0;
    else if (form == IcForm::Scan || in.variant.eraseSetsBbmType)
        b.bbmType = 0;
    b.bbkTotal = 0;
    b.unprotectType = 1;
    b.enInternalEcc = form != IcForm::Scan && ctx.BatchNand_InternalECC ? 1 : 0;
    b.eraseStartBlock = 0;
    // Some requests carry the block count and others the last block's number: with 1024 blocks,
    // 1024 or 1023. The inner test keeps a count of 0 from wrapping round to the largest value.
    b.eraseEndBlock = form == IcForm::Scan || in.variant.oneForm ? blocks : (blocks ? blocks - 1 : 0);
    b.eraseStatus = 0;
    switch (form) {
    case IcForm::Program:
        b.eraseMode = 0;
        b.startBB = in.isAfterDLPrj ? 0 : 1;
        b.saveSta = in.isAfterDLPrj ? 1 : 0;
        break;
    case IcForm::Erase:
        // A forced erase differs from a normal one in two fields, eraseMode and startBB, which
        // have to change together.
        b.eraseMode = ctx.BatchNand_ForceErase ? 1 : 2;
        b.startBB = ctx.BatchNand_ForceErase ? 0 : 1;
        b.saveSta = 0;
        break;
    case IcForm::Scan:
        b.eraseMode = 0;
        // A scan goes out with 1 here; TQ_Nand_ScanBadBlock looks for 2 in the answer to tell that
        // the table was made.
        b.startBB = 1;
        b.saveSta = 0;
        break;
    }
    b.reserved67 = 0;
    b.perPageSizeForErrBit = uint16_t(chip.DefaultDataUnitSize);
    b.readStatusMode = in.variant.oneForm ? 2 : 1;
    if (form != IcForm::Scan) {
        b.vfMode = 0x0808;
        // These copies need spareSize and mainSize, so they must come after both are set above.
        b.vfCfgL = b.spareSize;
        b.vfCfgH = b.mainSize;
        b.staPvPageSize = b.spareSize;
        b.staPvPages = b.mainSize;
        if (in.variant.oneForm) {
            // The programmed stretch: pages as the image carries them.
            b.staPvPageSize = uint16_t(b.enSpareArea ? b.spareSize + b.mainSize : b.mainSize);
            // The product is taken in 64 bits because a long image can pass 32 bits in bytes. Ten
            // blocks of 131072 bytes with 2048-byte pages make 640 pages; with the spare area in
            // use, each counts 2112 bytes.
            b.staPvPages = g.page ? uint32_t(uint64_t(g.block) * b.blockCount / g.page) : 0;
        }
        // Computed last so that it follows whichever page size and page count were chosen above.
        b.staPvSize = uint32_t(b.staPvPageSize) * b.staPvPages;
    }
}

// True only if all four lists FillIcBlock reads for an image reach this index. A negative index
// turns into a huge size_t, but the sign is tested before any comparison uses it.
bool HasImageEntry(const CKovaContext& ctx, int imgCnt)
{
    const auto& f = ctx.file;
    const size_t img = size_t(imgCnt);
    return imgCnt >= 0 && img < f.nand_startBlock.size() && img < f.nand_blockCount.size() &&
           img < f.nand_SpareAreaUseFile.size() && img < f.nand_imageOverBadBlocks.size();
}

// Announces the length first and then sends the block, padded with zeros to the full transfer
// size. If the announcement fails, no data is sent.
bool SendIcBlock(const wire::NandIcBlock& block, int usbIndex)
{
    std::vector<uint8_t> buffer = block.encode();
    buffer.resize(wire::kNandIcInfoSize, 0);
    // The checksum is read back out of the encoded bytes, low byte first, so the log shows what is
    // really sent.
    log_level_add_ascii(0, "\t\tnandInfo.crc=0x%x", unsigned(buffer[wire::kNandIcCrcOffset] |
                                                             buffer[wire::kNandIcCrcOffset + 1] << 8));
    return Dev_SendSetupPacketForDownloadICInfoNAND(buffer.size(), usbIndex) && CUSB_BulkPipeWrite(buffer, usbIndex);
}

// Decodes the answer TQ_Nand_ReadICInfo left in this programmer's store, so that call has to come
// first. A bad index, a missing store, a failed read or a block that does not decode gives no
// result.
std::optional<JobResult> LoadJobResult(const CKovaContext& ctx, int usbIndex)
{
    if (usbIndex < 0 || usbIndex >= Context::kMaxProgrammers) return std::nullopt;
    const uint64_t store = ctx.serialFlash.nand_icinfo_buff_ptr[size_t(usbIndex)];
    std::vector<uint8_t> bytes(wire::kNandJobResultSize, 0xFF);
    if (store == 0 || vm_read(bytes.data(), store, bytes.size()) != VM_OK) return std::nullopt;
    auto block = wire::NandIcBlock::decode(bytes);
    if (!block) return std::nullopt;
    JobResult result{*block, {}, block->bbkTotal};
    // The programmer may count more bad blocks than the list has room for. The result keeps the
    // full total but lists no more than kNandJobListMax, so the two can differ.
    const uint32_t held = std::min<uint32_t>(block->bbkTotal, wire::kNandJobListMax);
    for (uint32_t i = 0; i < held; ++i) {
        const size_t at = wire::kNandJobListOffset + 2 * i;
        // Entries are stored low byte first: bytes 0x34 0x12 are block 0x1234.
        result.badBlocks.push_back(uint16_t(bytes[at] | bytes[at + 1] << 8));
    }
    return result;
}

// Writes all 512 bytes each time, so entries from a longer earlier list do not survive behind a
// shorter one.
bool WriteBadBlockStore(const CKovaContext& ctx, std::span<const uint16_t> blocks, int usbIndex)
{
    if (usbIndex < 0 || usbIndex >= Context::kMaxProgrammers) return false;
    const uint64_t store = ctx.serialFlash.nand_bbt_buff_ptr[size_t(usbIndex)];
    if (store == 0) return false;
    // Unused entries must read as 0xFFFF, the value at which BadBlocks stops; zeros would list
    // block 0 as bad.
    std::vector<uint8_t> bytes(512, 0xFF);
    for (size_t i = 0; i < blocks.size() && i < wire::kNandJobListMax; ++i) {
        bytes[2 * i] = uint8_t(blocks[i]);
        bytes[2 * i + 1] = uint8_t(blocks[i] >> 8);
    }
    return vm_write(store, bytes.data(), bytes.size()) == VM_OK;
}

// Sends the request, fetches the answer and decodes it. The caller's block holds the request until
// an answer decodes and is then replaced by it, so after a failure it still shows what was asked.
std::optional<JobResult> RunErase(CKovaContext& ctx, const memory::memory_id& chip, const IcBlockInput& input,
                                  wire::NandIcBlock& block, int usbIndex)
{
    // Works on a copy so that the command table is looked up for the programmer the block is sent
    // to, whatever index the caller's input names.
    IcBlockInput own = input;
    own.usbIndex = usbIndex;
    FillIcBlock(block, IcForm::Erase, ctx, chip, own);
    if (!SendIcBlock(block, usbIndex)) return std::nullopt;
    // Mode 1 asks for the erase job's answer; RunScan passes 0 for the scan's.
    TQ_Nand_ReadICInfo(&ctx, 1, usbIndex);
    auto result = LoadJobResult(ctx, usbIndex);
    if (result) block = result->block;
    return result;
}

// Follows the same steps as RunErase, but takes the size separately so that a single die can be
// scanned, and waits before asking for the answer.
std::optional<JobResult> RunScan(CKovaContext& ctx, const memory::memory_id& chip, uint32_t chipSize,
                                 wire::NandIcBlock& block, int usbIndex)
{
    FillIcBlock(block, IcForm::Scan, ctx, chip, IcBlockInput{.chipSize = chipSize, .usbIndex = usbIndex});
    if (!SendIcBlock(block, usbIndex)) return std::nullopt;
    platform::DelayFor(kScanSettle);
    TQ_Nand_ReadICInfo(&ctx, 0, usbIndex);
    auto result = LoadJobResult(ctx, usbIndex);
    if (result) block = result->block;
    return result;
}

// Takes the image's own rule only if all three of its lists have an entry, so image values and
// chip defaults are not mixed. Otherwise the chip's record supplies the unit and the limit, with
// 512 bytes where it names no unit.
ErrorBitRule ErrorBitRuleOf(const CKovaContext& ctx, const memory::memory_id& chip, int imgCnt)
{
    const auto& f = ctx.file;
    const size_t img = size_t(std::max(imgCnt, 0));
    ErrorBitRule rule;
    rule.withSpare = AtBool(f.nand_SpareAreaUseFile, img);
    if (img < f.nand_EccDataLayout.size() && img < f.nand_DataUnitSize.size() && img < f.nand_MaxErrorBit.size()) {
        rule.layout = f.nand_EccDataLayout[img];
        rule.unit = f.nand_DataUnitSize[img];
        rule.maxBits = f.nand_MaxErrorBit[img];
    } else {
        rule.unit = chip.DefaultDataUnitSize ? chip.DefaultDataUnitSize : 512;
        rule.maxBits = chip.DefaultErrorBits;
    }
    return rule;
}

namespace {

// Counts the bits that differ: 0xFF against 0xFC gives 2.
uint32_t DifferingBits(const uint8_t* a, const uint8_t* b, size_t n)
{
    // Most units read back as they were written: equal bytes differ in no bit.
    if (std::memcmp(a, b, n) == 0) return 0;
    uint32_t bits = 0;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        // The buffers need not be aligned for 64-bit access, so the bytes are copied out. Byte
        // order does not matter to a count of bits.
        uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        bits += unsigned(std::popcount(x ^ y));
    }
    // Handles the last bytes, seven at most. The XOR of two bytes is an int, which popcount does
    // not accept, hence the cast.
    for (; k < n; ++k) bits += unsigned(std::popcount(uint8_t(a[k] ^ b[k])));
    return bits;
}

}  // namespace

// Judges whole pages one by one and stops at the first that fails, so a caller may pass a range in
// pieces cut at page ends and get the same outcome. Buffers of different length fail; two empty
// ones pass, and StreamVerify itself rejects a stretch that kept nothing.
bool CompareErrorBits(std::span<const uint8_t> chip, std::span<const uint8_t> image, const Geometry& g,
                      const ErrorBitRule& rule)
{
    const uint32_t pageBytes = rule.withSpare ? g.realPage : g.page;
    if (pageBytes == 0 || chip.size() != image.size()) return false;
    const uint32_t layout = rule.layout;
    // The data units the layout cuts a page into must exist and fit it.
    const uint32_t unitRoom = layout == 3 ? pageBytes : g.page;
    // A unit of 0 would keep unitsWithin from advancing, and one larger than the page would leave
    // layout 1 dividing the spare area by zero units. The other layouts do not use the unit.
    if (layout >= 1 && layout <= 3 && (rule.unit == 0 || rule.unit > unitRoom)) {
        log_level_add_ascii(0, "\t\tCompareErrorBits: data unit %d does not fit the page (%d bytes)", rule.unit,
                            unitRoom);
        return false;
    }
    // The limit applies to each unit on its own, not to their sum: a raw page of 2112 bytes in
    // units of 528 may have up to maxBits wrong bits in each of its four units.
    auto unitsWithin = [&](const uint8_t* c, const uint8_t* i, uint32_t bytes) {
        for (uint32_t at = 0; at + rule.unit <= bytes; at += rule.unit)
            if (DifferingBits(c + at, i + at, rule.unit) > rule.maxBits) return false;
        return true;
    };
    for (size_t q = 0; q < chip.size() / pageBytes; ++q) {
        const uint8_t* c = chip.data() + q * pageBytes;
        const uint8_t* i = image.data() + q * pageBytes;
        // Layouts 0 and 2 allow no wrong bit in the spare area; the tolerance covers the main area
        // alone.
        const bool spareEqual = !rule.withSpare || std::memcmp(c + g.page, i + g.page, g.spare) == 0;
        bool pass;
        switch (layout) {
        case 0:
            // One limit for the page's whole main area, however many units it holds.
            pass = rule.withSpare ? spareEqual && DifferingBits(c, i, g.page) <= rule.maxBits
                                  : DifferingBits(c, i, pageBytes) <= rule.maxBits;
            break;
        case 1: {
            // Each data unit followed by its share of the spare area.
            const uint32_t units = g.page / rule.unit;
            // With a 2048-byte page, 512-byte units and 64 spare bytes there are 4 units with a
            // share of 16 each, so the second unit begins at 528. Without the spare area the share
            // is 0, and the comparison of spare bytes below passes.
            const uint32_t share = rule.withSpare ? g.spare / units : 0;
            pass = true;
            for (uint32_t u = 0; u < units && pass; ++u) {
                const uint32_t at = u * (rule.unit + share);
                pass = DifferingBits(c + at, i + at, rule.unit) <= rule.maxBits &&
                       std::memcmp(c + at + rule.unit, i + at + rule.unit, share) == 0;
            }
            break;
        }
        case 2: pass = spareEqual && unitsWithin(c, i, g.page); break;
        // Unlike layout 2, the units run on through the spare area, so its bytes get the same
        // tolerance as data. Without the spare area both layouts judge alike.
        case 3: pass = unitsWithin(c, i, pageBytes); break;
        default: pass = std::memcmp(c, i, pageBytes) == 0; break;  // no rule known: equal
        }
        if (!pass) return false;
    }
    return true;
}

// The common reflected CRC-32: it starts from all ones and inverts the result. The text
// "123456789" gives 0xCBF43926, and empty input gives 0.
uint32_t Crc32(std::span<const uint8_t> bytes)
{
    // Built on the first call and shared afterwards; the language makes this initialisation happen
    // once even if several threads arrive together.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF];
    return ~crc;
}

}  // namespace kova::chiplink::nand

namespace {

namespace nand = kova::chiplink::nand;

constexpr uint8_t kDieSelectCommand = 0xC2;
constexpr uint8_t kConfigBuffer = 0x08;
// Counts write enables sent, not status reads; waiting for a busy chip uses none of them.
constexpr int kWriteEnableTries = 3;

// Opens a session for the one call and fails if there is none. The body must not keep the
// reference, since the session ends with this function.
template <class Body>
bool WithSession(int usbIndex, Body body)
{
    auto session = ChipSession::Open(usbIndex);
    return session && body(*session);
}

// Reads one feature register. The caller's byte is written only on success, so after a failure it
// keeps its old value.
bool GetFeature(const ChipSession& s, uint8_t address, unsigned char* value)
{
    if (!value) return false;
    std::vector<uint8_t> answer(1);
    if (!Dev_SendOneOutOneIn({s.commands().nandGetFeature, address}, answer, s.usbIndex())) return false;
    *value = answer[0];
    return true;
}

// True means the command was sent, not that the register took the value; TQ_Nand_BUFSet shows how
// to confirm it by reading back.
bool SetFeature(const ChipSession& s, uint8_t address, unsigned char value)
{
    return s.send({s.commands().nandSetFeature, address, value});
}

}  // namespace

// Defines the reader and the writer of one register. The member is looked up in the session's
// command table on each call, so the address follows the chip in use. __func__ is taken outside
// the inner lambdas, so each export passes on its own name.
#define KOVA_NAND_FEATURE(ReadName, WriteName, member)                                                                 \
    bool ReadName(unsigned char* value, int usbIndex)                                                                  \
    {                                                                                                                  \
        return kova::GuardedExport(__func__, [&] {                                                                     \
            return WithSession(usbIndex,                                                                               \
                               [&](const ChipSession& s) { return GetFeature(s, s.commands().member, value); });       \
        });                                                                                                            \
    }                                                                                                                  \
    bool WriteName(unsigned char value, int usbIndex)                                                                  \
    {                                                                                                                  \
        return kova::GuardedExport(__func__, [&] {                                                                     \
            return WithSession(usbIndex,                                                                               \
                               [&](const ChipSession& s) { return SetFeature(s, s.commands().member, value); });       \
        });                                                                                                            \
    }

KOVA_NAND_FEATURE(TQ_Nand_RDSRFeature1, TQ_Nand_WRSRFeature1, nandFeatConfig)
KOVA_NAND_FEATURE(TQ_Nand_RDSRProtection, TQ_Nand_WRSRProtection, nandFeatProtect)
// The Winbond parts' status registers 1 and 2 are the protection and configuration registers.
KOVA_NAND_FEATURE(TQ_Nand_WinbondNormal_RDSR1, TQ_Nand_WinbondNormal_WRSR1, nandFeatProtect)
KOVA_NAND_FEATURE(TQ_Nand_WinbondNormal_RDSR2, TQ_Nand_WinbondNormal_WRSR2, nandFeatConfig)
#undef KOVA_NAND_FEATURE

bool TQ_Nand_RDSRStatus1(unsigned char* value, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex,
                           [&](const ChipSession& s) { return GetFeature(s, s.commands().nandFeatStatus, value); });
    });
}

// Returns true once the status shows the write enable latch, sending write enable up to three
// times. A single deadline covers the whole call, and a read or send that fails ends it, except
// for the check straight after a write enable.
bool TQ_Nand_waitForWEL(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex, [](const ChipSession& s) {
            const kova::platform::Deadline deadline(s.busyTimeout());
            // The count goes up further down, after a write enable was sent, so the continue for a
            // busy chip does not use up a try.
            for (int attempt = 0; attempt < kWriteEnableTries;) {
                unsigned char status = 0;
                if (!GetFeature(s, s.commands().nandFeatStatus, &status)) return false;
                if (status & wire::kNandOip) {  // a busy chip ignores write enable
                    if (deadline.expired()) return false;
                    kova::platform::DelayFor(std::chrono::microseconds(100));
                    continue;
                }
                // A latch that is already set needs no further command.
                if (status & wire::kNandWel) return true;
                if (!s.send({s.commands().WREN})) return false;
                ++attempt;
                // A failed read is not final here: the next round reads the status again and gives
                // up if that fails too.
                if (GetFeature(s, s.commands().nandFeatStatus, &status) && (status & wire::kNandWel)) return true;
            }
            log_level_add_ascii(0, "\t\tchiplink: NAND write enable latch not set (Index=%d)", s.usbIndex());
            return false;
        });
    });
}

namespace kova::chiplink {

// A NAND batch erase: each raw address names the block that holds it; each block
// erase goes after write enable, is waited for and must not report E_FAIL.
bool EraseNandBlocks(const ChipSession& s, const std::vector<uint32_t>& addresses)
{
    const nand::Geometry g = nand::Geometry::Of(*s.chip());
    // A command code of 0 means that the chip has no block erase to send.
    if (!g.valid() || s.commands().blockErase == 0) return false;
    auto& chip = s.context().chip;
    for (size_t k = 0; k < addresses.size(); ++k) {
        // Counts the blocks already finished, so 3 of 8 shows 37; 100 is set only after the last
        // one.
        chip.setProgress(int32_t(k * 100 / addresses.size()), s.usbIndex());
        // The division drops the offset inside the block, so any address in it leads to its first
        // page. With 64 pages and realBlock 0x21000, address 0x42840 gives row 128, sent as 00 00
        // 80. Addresses in the same block are not merged.
        const uint32_t row = addresses[k] / g.realBlock * g.pagesPerBlock;
        if (!TQ_Nand_waitForWEL(s.usbIndex()) ||
            !s.send({s.commands().blockErase, uint8_t(row >> 16), uint8_t(row >> 8), uint8_t(row)}))
            return false;
        // Each block gets the full busy time; one deadline for the whole list would fail long
        // batches.
        const kova::platform::Deadline deadline(s.busyTimeout());
        // Starting out as busy makes the loop read the real status at least once.
        unsigned char status = wire::kNandOip;
        while (status & wire::kNandOip) {
            if (!GetFeature(s, s.commands().nandFeatStatus, &status)) return false;
            // The deadline counts only while the chip is still busy, so an erase found finished
            // just after it still passes.
            if ((status & wire::kNandOip) && deadline.expired()) return false;
            if (status & wire::kNandOip) kova::platform::DelayFor(std::chrono::microseconds(200));
        }
        // Looked at only once the busy bit is clear. The first failure ends the batch, and the
        // blocks after it are not erased.
        if (status & wire::kNandEraseFail) {
            log_level_add_ascii(0, "\t\tchiplink: NAND block 0x%x failed its erase (Index=%d)", addresses[k] / g.realBlock,
                                s.usbIndex());
            return false;
        }
    }
    chip.setProgress(100, s.usbIndex());
    return true;
}

}  // namespace kova::chiplink

bool TQ_Nand_DieSelect(int die, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        // The die number travels as a single byte; a larger one would be cut off and select
        // another die.
        if (die < 0 || die > 0xFF) return false;
        return WithSession(usbIndex, [&](const ChipSession& s) { return s.send({kDieSelectCommand, uint8_t(die)}); });
    });
}

// Sets one bit of the configuration register and leaves the others as they were: 0x10 becomes
// 0x18. It then reads the register back, since a sent command alone does not show that the chip
// took it.
bool TQ_Nand_BUFSet(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex, [](const ChipSession& s) {
            unsigned char value = 0;
            const uint8_t reg = s.commands().nandFeatConfig;
            if (!GetFeature(s, reg, &value) || !SetFeature(s, reg, uint8_t(value | kConfigBuffer))) return false;
            unsigned char back = 0;
            return GetFeature(s, reg, &back) && back == uint8_t(value | kConfigBuffer);
        });
    });
}

// Fetches the answer of the last job into this programmer's store, where LoadJobResult picks it
// up. Mode 1 asks for the erase answer, any other mode for the scan's.
bool TQ_Nand_ReadICInfo(CKovaContext* ctx, int mode, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        log_level_add_ascii(0, "TQ_Nand_ReadICInfo(mode=%d,Index=%d)", mode, usbIndex);
        if (!ctx || usbIndex < 0 || usbIndex >= Context::kMaxProgrammers) return false;
        const uint64_t store = ctx->serialFlash.nand_icinfo_buff_ptr[size_t(usbIndex)];
        std::vector<uint8_t> answer(wire::kNandJobResultSize, 0);
        const uint16_t job = mode == 1 ? wire::kNandJobErase : wire::kNandJobScan;
        // Without a store the answer would have nowhere to go, so the programmer is not asked at
        // all.
        if (store == 0 || !kova::link::ControlIn(wire::kNandJob, job, answer, usbIndex)) return false;
        return vm_write(store, answer.data(), answer.size()) == VM_OK;
    });
}

// Scans each die, joins the bad blocks into one list and stores it. The result tells whether every
// scanned die reported its table as made; the list is stored even when one did not. imgCnt is only
// logged.
bool TQ_Nand_ScanBadBlock(CKovaContext* ctx, int imgCnt, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        log_level_add_ascii(0, "TQ_Nand_ScanBadBlock(imgCnt=%d,Index=%d)", imgCnt, usbIndex);
        const auto registration = kova::chiplink::CurrentRegistration(usbIndex);
        if (!ctx || !registration.chip) return false;
        const memory::memory_id& chip = *registration.chip;
        const nand::Geometry g = nand::Geometry::Of(chip);
        // A stacked part is scanned die by die; a later die's blocks count on from the
        // blocks of the dies before it.
        const uint32_t dies = nand::CommandSelectedDies(chip);
        const uint32_t dieSize = chip.ChipSizeInByte / dies;
        // The scan runs at this clock setting. From here on a failure leaves the loop instead of
        // returning, so that the context's own clock is set again below.
        Dev_SetSPIClock(2, usbIndex);
        std::vector<uint16_t> list;
        bool ok = true, tableMade = true;
        for (uint32_t die = 0; die < dies && ok; ++die) {
            // With the list already full, blocks of a later die could not be recorded, so it is
            // not scanned.
            if (die > 0 && list.size() >= kova::wire::kNandJobListMax) break;
            // The die must be selected before its buffer bit is set, and both before its scan; the
            // register write reaches the die selected at that moment.
            if (dies > 1) ok = TQ_Nand_DieSelect(int(die), usbIndex) && TQ_Nand_BUFSet(usbIndex);
            kova::wire::NandIcBlock block;
            const auto result = ok ? nand::RunScan(*ctx, chip, dieSize, block, usbIndex) : std::nullopt;
            ok = result.has_value();
            if (!ok) break;
            tableMade = tableMade && result->block.startBB == 2;
            // Each die numbers its blocks from 0. With 1024 blocks to a die, block 5 of die 1 is
            // listed as 1029.
            const uint32_t offset = g.valid() ? die * (dieSize / g.realBlock) : 0;
            for (uint16_t b : result->badBlocks) list.push_back(uint16_t(b + offset));
        }
        // Later commands expect the first die, so it is selected again once all scans have
        // succeeded.
        if (dies > 1 && ok) ok = TQ_Nand_DieSelect(0, usbIndex) && TQ_Nand_BUFSet(usbIndex);
        Dev_SetSPIClock(uint16_t(ctx->chip.SPIClock), usbIndex);
        if (!ok) return false;
        // Two dies can together list more than the store takes, even though each answer is within
        // the limit.
        if (list.size() > kova::wire::kNandJobListMax) list.resize(kova::wire::kNandJobListMax);
        nand::WriteBadBlockStore(*ctx, list, usbIndex);
        return tableMade;
    });
}

// Compares read-back bytes with the image from imageOffset on, under the image's own error-bit
// rule. StreamVerify passes whole pages and moves the offset on by what it has already judged.
bool TQ_Nand_CaculateErrorBit(CKovaContext* ctx, const std::vector<uint8_t>* readBack, int imgCnt,
                              uint32_t imageOffset)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        const auto registration = kova::chiplink::CurrentRegistration();
        if (!ctx || !readBack || !registration.chip || imgCnt < 0 ||
            size_t(imgCnt) >= ctx->chip.nand_file_buff_ptr.size())
            return false;
        const uint64_t image = ctx->chip.nand_file_buff_ptr[size_t(imgCnt)];
        if (image == 0) return false;
        // The image bytes, in a buffer kept for the thread's next stretch.
        thread_local std::vector<uint8_t> expected;
        // The buffer still holds the previous call's bytes.
        expected.resize(readBack->size());
        // Bytes past the image's end compare as erased.
        if (vm_read(expected.data(), image + imageOffset, expected.size()) != VM_OK) {
            // Without this fill, bytes the image cannot supply would be compared with leftovers
            // from an earlier stretch.
            std::fill(expected.begin(), expected.end(), uint8_t(0xFF));
            vm_read(expected.data(), image + imageOffset, expected.size());
        }
        const memory::memory_id& chip = *registration.chip;
        return nand::CompareErrorBits(*readBack, expected, nand::Geometry::Of(chip),
                                      nand::ErrorBitRuleOf(*ctx, chip, imgCnt));
    });
}
