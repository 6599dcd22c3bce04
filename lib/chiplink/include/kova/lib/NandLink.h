// chiplink's SPI NAND helpers for the NAND chip drivers: the raw geometry of a
// record, the transfer units, row addresses and bad-block test of the page
// streams, the IC-information block in its three forms with its download, the
// programmer's job result and the bad-block store. Defined in chiplink, so the
// NAND libraries and chiplink's own TQ_Nand_ calls share one copy.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"
#include "kova/lib/Export.h"
#include "kova/lib/WireProtocol.h"

KOVA_LIB_EXPORTS_BEGIN

namespace kova::chiplink::nand {

// Sizes of a record: every value 0 when the record has no NAND geometry, so no
// caller divides by zero.
struct Geometry {
    uint32_t page = 0;           // PageSizeInByte
    uint32_t spare = 0;          // SpareSizeInByte
    uint32_t realPage = 0;       // page + spare
    uint32_t pagesPerBlock = 0;  // BlockSizeInByte / PageSizeInByte
    uint32_t block = 0;          // BlockSizeInByte (main areas only)
    uint32_t realBlock = 0;      // pagesPerBlock x realPage
    uint32_t chipSize = 0;       // ChipSizeInByte (raw)

    static Geometry Of(const memory::memory_id& chip);
    bool valid() const { return realBlock != 0; }
    uint32_t blocks() const { return valid() ? chipSize / realBlock : 0; }
};

// Bytes of one set-up packet's stretch: whole blocks just under 16 MiB.
uint32_t RunUnitSize(uint32_t realBlock);

// Dies of a part stacked behind one chip select and chosen by the die-select
// command 0xC2 (W25M02G): 2; every other part 1.
uint32_t CommandSelectedDies(const memory::memory_id& chip);

struct Stretch {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t length() const { return end > start ? end - start : 0; }
};
// How a range is cut into run units: when it is longer than a unit, when it
// crosses a multiple of the unit, or not at all (one set-up packet for the range).
enum class UnitSplit : uint8_t { BySize, ByBoundary, None };
// [start, end) in run units aligned to multiples of `unit` in chip address space,
// or one stretch when `split` does not cut it.
std::vector<Stretch> RunUnits(uint32_t start, uint32_t end, uint32_t unit, UnitSplit split = UnitSplit::BySize);
// The page row of a raw address: twelve bits of block, six of page.
uint32_t RowAddress(uint32_t address, const Geometry& g);

// The bad blocks of a programmer (badBlockList up to badBlockCount, the 0xFFFF end
// or 256 entries), any order: whether a block is listed.
class BadBlocks {
public:
    BadBlocks() = default;
    BadBlocks(const std::vector<uint16_t>& list, int32_t count);
    bool empty() const { return blocks_.empty(); }
    bool contains(uint32_t block) const;

private:
    std::vector<uint16_t> blocks_;  // sorted
};

// Stretches of [start, end): split at `split` first when it lies inside (0: no
// split), then each part in run units of `unit`.
std::vector<Stretch> Stretches(uint32_t start, uint32_t end, uint32_t split, uint32_t unit,
                               UnitSplit units = UnitSplit::BySize);

// Packets of 512 bytes, the unit of the NAND page streams.
inline constexpr uint32_t kPacketBytes = wire::NandStreamSetup::kPacketBytes;

// Announces a page stream and moves its packets (reads fill `packet`).
bool AnnounceRead(uint32_t row, uint32_t packets, uint8_t mode, uint16_t pageSize, uint16_t pagesPerBlock,
                  uint8_t command, const memory::memory_id& chip, uint8_t addrLen, int usbIndex);
bool AnnounceWrite(uint32_t row, uint32_t packets, uint8_t mode, uint16_t pageSize, uint16_t pagesPerBlock,
                   uint8_t command, const memory::memory_id& chip, uint8_t addrLen, uint8_t dummyLen, int usbIndex);

// ---------------------------------------------------------------------------
// IC-information block

enum class IcForm : uint8_t { Program, Erase, Scan };

// What the families' blocks differ in.
struct IcBlockVariant {
    bool recordIdMask = false;     // program and erase forms send the record's ChipIDMask
    bool eraseSetsBbmType = true;  // the erase form writes BBM_TYPE 0 (else the copy keeps it)
    bool oneForm = false;          // W25N: one form for program and erase, image fields always
                                   // from imgCnt, EraseEndBlock S / B, ReadSatus_mode 2, staPV by image
};

struct IcBlockInput {
    uint32_t chipSize = 0;       // S: the record's size, halved for one die of a two-die part
    int imgCnt = 0;              // program form: the image
    bool isAfterDLPrj = false;   // program form: built for a project download
    IcBlockVariant variant{};
    int usbIndex = 0;            // the programmer whose command table the block carries
};

// Whether the context describes image imgCnt (start block, block count, spare-area
// and bad-block settings): a block built for an image that is not there is not sent.
bool HasImageEntry(const Context::CKovaContext& ctx, int imgCnt);

// Writes the fields of `form` into `block` (a field a form does not set keeps its value).
void FillIcBlock(wire::NandIcBlock& block, IcForm form, const Context::CKovaContext& ctx,
                 const memory::memory_id& chip, const IcBlockInput& input);
// The set-up and the 512-byte bulk transfer of the block.
bool SendIcBlock(const wire::NandIcBlock& block, int usbIndex);

// What the programmer answered after an erase or a scan, read from the IC-information
// store of usbIndex: its block, the bad-block numbers that follow it (at most 256)
// and the count it reported (BBK_TOTAL, which may exceed what the answer holds).
struct JobResult {
    wire::NandIcBlock block;
    std::vector<uint16_t> badBlocks;
    uint32_t reported = 0;
};
std::optional<JobResult> LoadJobResult(const Context::CKovaContext& ctx, int usbIndex);
// The 512-byte bad-block store of usbIndex: the numbers, then 0xFF; at most 256.
bool WriteBadBlockStore(const Context::CKovaContext& ctx, std::span<const uint16_t> blocks, int usbIndex);

// The programmer's erase and scan as the drivers run them: `block` (the driver's
// copy) gets the form and is sent; the job's answer is fetched into the
// IC-information store and its block replaces the copy. nullopt when the block
// cannot be sent or the answer not read. A scan waits 2 s before it asks.
std::optional<JobResult> RunErase(Context::CKovaContext& ctx, const memory::memory_id& chip,
                                  const IcBlockInput& input, wire::NandIcBlock& block, int usbIndex);
std::optional<JobResult> RunScan(Context::CKovaContext& ctx, const memory::memory_id& chip, uint32_t chipSize,
                                 wire::NandIcBlock& block, int usbIndex);

// ---------------------------------------------------------------------------
// Error bits: how far a page read back with the chip's ECC off may differ from
// the image (the per-image ECC settings of the NAND image dialog).

struct ErrorBitRule {
    uint32_t layout = 3;    // 0 to 3 ("Mode0" to "Mode3"); any other value: pages must be equal
    uint32_t unit = 512;    // data-unit bytes
    uint32_t maxBits = 8;   // differing bits allowed per page (layout 0) or per unit
    bool withSpare = true;  // the pages carry their spare areas
};
// The rule of image imgCnt: its own settings when the context has them, else
// layout 3 with the record's data unit and error bits.
ErrorBitRule ErrorBitRuleOf(const Context::CKovaContext& ctx, const memory::memory_id& chip, int imgCnt);
// Judges `chip` against `image` (same length) page by page: layout 0 counts the main
// area's differing bits per page, 2 per data unit of the main area, both with every
// spare byte equal; 3 cuts the whole page into data units; 1 judges each data unit
// followed by its share of the spare area (spare / units per page bytes, equal byte
// for byte). A trailing part page is not judged. A data unit of 0 bytes or larger
// than the page fails (logged).
bool CompareErrorBits(std::span<const uint8_t> chip, std::span<const uint8_t> image, const Geometry& g,
                      const ErrorBitRule& rule);

// ---------------------------------------------------------------------------
// Page streams of the NAND drivers and of chiplink's own TQ_Nand_bulkPipe calls.
// Each stretch is announced with its row and moved in 512-byte packets; progress
// runs from 0 to 100.

struct Transfer {
    Context::CKovaContext& ctx;
    const memory::memory_id& chip;
    int usbIndex;
    uint32_t split = 0;  // raw address where the stretches are cut (a die boundary), 0: none
    // Puts the die of a stretch in place and gives the die-local start; empty:
    // the chip address is the row's.
    std::function<uint32_t(uint32_t chipStart)> place;
    UnitSplit units = UnitSplit::BySize;
    // Read: the run units of a range cut into several carry the main areas only,
    // unless the image has spare areas or the hex editor is open.
    bool mainOnlyUnits = false;
    // Read: run before each run unit of a range cut into several.
    std::function<void()> beforeUnit;
};

// The range of image imgCnt (nand_range_download_start/end) into the read store of
// usbIndex from offset 0, or, with is_EditSaveChipMem, into a new file named after
// readToFilePath (an existing name gets "(n)" before its extension); packets of
// listed bad blocks are left out when file.nand_skipBadBlocks is set.
bool StreamRead(const Transfer& t, uint8_t mode, uint8_t command, int imgCnt);
// Programs `range` from the program buffer file_buff_ptr[usbIndex] (image imgCnt's
// layout: with spare areas, or main areas only); every announced packet is sent,
// a failed one fails the program. With `lock`, each packet of a range of several
// run units is sent under it.
bool StreamProgram(const Transfer& t, const address_util::CAddressRange& range, uint8_t mode, uint8_t command,
                   int imgCnt, std::timed_mutex* lock);
// Compares image imgCnt's range (start, start + length) with the loaded image
// (nand_file_buff_ptr[imgCnt]), leaving out listed bad blocks when the image skips
// them: with internal ECC by CRC-32, the spare areas' ECC parity runs masked when
// file.nand_ECCProtectProtect asks; without it by TQ_Nand_CaculateErrorBit.
bool StreamVerify(const Transfer& t, uint8_t mode, uint8_t command, int imgCnt);
// True when every byte of `range` outside listed bad blocks reads 0xFF.
bool StreamBlankCheck(const Transfer& t, const address_util::CAddressRange& range, uint8_t mode, uint8_t command);

// CRC-32 (ISO-HDLC, the zlib CRC) of the NAND verify.
uint32_t Crc32(std::span<const uint8_t> bytes);

}  // namespace kova::chiplink::nand

KOVA_LIB_EXPORTS_END
