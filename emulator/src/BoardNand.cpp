// The SPI NAND side of the board's firmware: page streams (read and program), and
// the erase and bad-block scan it runs by itself on the IC-information block it
// holds. Everything reaches the chip as SPI frames, recorded in the trace.
#include <algorithm>

#include "Board.h"
#include "kova/emu/SpiNandChip.h"
#include "kova/platform/Poll.h"

namespace kova::emu {

namespace {

using namespace wire;

// Opcodes the board sends on its own account. Read and load opcodes come from the set-up or the
// IC-information block instead, and so must pass the two lane tables below.
constexpr uint8_t kGetFeature = 0x0F, kSetFeature = 0x1F, kWriteEnable = 0x06;
constexpr uint8_t kPageRead = 0x13, kProgramExecute = 0x10;
constexpr uint8_t kStatusRegister = 0xC0, kConfigRegister = 0xB0, kConfigEcc = 0x10;
// A feature value of all ones counts as silence, so a status register that really read 0xFF would
// be taken for a missing chip.
constexpr uint8_t kNoAnswer = 0xFF;
// Longer than any page read, program or block erase of the parts.
constexpr std::chrono::milliseconds kNandTimeout{2000};
constexpr std::chrono::microseconds kFirstPoll{20};
constexpr std::chrono::microseconds kLongestPoll{1000};

// Gives the lanes of the dummy and data phases; opcode and column go out on one lane whatever the
// answer. An empty answer also marks an opcode the board does not support, which callers use as
// their check.
std::optional<Lanes> NandReadLanes(uint8_t command)
{
    switch (command) {
    case 0x03: case 0x0B: return kSingle;
    case 0x3B: return kDual;
    case 0x6B: return kQuad;
    default: return std::nullopt;
    }
}

std::optional<Lanes> NandLoadLanes(uint8_t command)
{
    switch (command) {
    case 0x02: case 0x84: return kSingle;
    case 0x32: case 0x34: return kQuad;
    default: return std::nullopt;
    }
}

// The row goes out high byte first in 24 bits: row 0x012345 becomes 01 23 45 after the opcode.
// Higher bits are dropped.
std::array<uint8_t, 4> RowBytes(uint8_t opcode, uint32_t row)
{
    return {opcode, uint8_t(row >> 16), uint8_t(row >> 8), uint8_t(row)};
}

}  // namespace

uint8_t Board::nandFeature(int slot, uint8_t address)
{
    const std::array<uint8_t, 2> out{kGetFeature, address};
    // Preset so that a frame which leaves the byte untouched reads as no answer.
    uint8_t value = kNoAnswer;
    bus_.frame(slot, chip(slot), out, {&value, 1}, kSingle);
    return value;
}

void Board::setNandFeature(int slot, uint8_t address, uint8_t value)
{
    const std::array<uint8_t, 3> out{kSetFeature, address, value};
    bus_.frame(slot, chip(slot), out, {}, kSingle);
}

// The status handed back is the one that ended the wait, so its program, erase and ECC bits belong
// to the operation just finished and callers need no second read.
std::optional<uint8_t> Board::waitNandReady(int slot)
{
    uint8_t status = kNoAnswer;
    platform::Backoff backoff(kFirstPoll, kLongestPoll);
    const auto end = platform::PollWithin(
        kNandTimeout,
        [&] {
            status = nandFeature(slot, kStatusRegister);
            // Tested before the busy bit: all ones has that bit set too, and would otherwise be
            // polled until the time-out.
            if (status == kNoAnswer) return platform::PollAnswer::Failed;
            return status & kNandOip ? platform::PollAnswer::Waiting : platform::PollAnswer::Done;
        },
        [&] { PauseBetweenPolls(chip(slot), backoff, kNandTimeout); });
    return end == platform::PollEnd::Done ? std::optional<uint8_t>(status) : std::nullopt;
}

// Moves the page into the chip's cache, waits, then clocks `out` from the cache. The status is
// returned unjudged, ECC bits included, so the caller decides what counts as a bad read. Without a
// status, `out` keeps what it held.
std::optional<uint8_t> Board::readNandPage(int slot, uint32_t row, uint8_t command, uint8_t columnBytes,
                                           uint8_t dummyBytes, uint32_t column, std::span<uint8_t> out)
{
    const auto lanes = NandReadLanes(command);
    if (!lanes) return std::nullopt;
    const auto pageRead = RowBytes(kPageRead, row);
    bus_.frame(slot, chip(slot), pageRead, {}, kSingle);
    const auto status = waitNandReady(slot);
    if (!status) return std::nullopt;
    bus_.open(slot, chip(slot));
    std::array<uint8_t, 5> head{command};
    // The column goes high byte first in as many bytes as the part takes: column 0x0800 with two
    // column bytes is sent as 08 00.
    for (unsigned k = 0; k < columnBytes && k < 4; ++k) head[1 + k] = uint8_t(column >> (8 * (columnBytes - 1 - k)));
    bus_.write({head.data(), size_t(1 + std::min<unsigned>(columnBytes, 4))}, kSingle);
    if (dummyBytes) bus_.idle(8u * dummyBytes, *lanes);
    bus_.read(out, *lanes);
    bus_.close();
    return status;
}

bool Board::programNandPage(int slot, uint32_t row, uint8_t command, uint8_t columnBytes, std::span<const uint8_t> page)
{
    const auto lanes = NandLoadLanes(command);
    if (!lanes) return false;
    // The chip ignores a program without the write-enable latch, and drops the latch when the
    // operation ends, so this is repeated for each page.
    bus_.frame(slot, chip(slot), {&kWriteEnable, 1}, {}, kSingle);
    bus_.open(slot, chip(slot));
    // The bytes after the opcode stay zero, so the load starts at column 0.
    std::array<uint8_t, 5> head{command};
    bus_.write({head.data(), size_t(1 + std::min<unsigned>(columnBytes, 4))}, kSingle);
    bus_.write(page, *lanes);
    bus_.close();
    // The load has filled just the chip's cache; this instruction writes it to the array at `row`.
    const auto execute = RowBytes(kProgramExecute, row);
    bus_.frame(slot, chip(slot), execute, {}, kSingle);
    const auto status = waitNandReady(slot);
    // A time-out, a silent chip and the chip's own fail bit all come back as false.
    return status && !(*status & kNandProgramFail);
}

bool Board::eraseNandBlock(int slot, uint32_t row, uint8_t command)
{
    bus_.frame(slot, chip(slot), {&kWriteEnable, 1}, {}, kSingle);
    const auto erase = RowBytes(command, row);
    bus_.frame(slot, chip(slot), erase, {}, kSingle);
    const auto status = waitNandReady(slot);
    return status && !(*status & kNandEraseFail);
}

bool Board::startNandStream(std::span<const uint8_t> block, bool write)
{
    const auto setup = NandStreamSetup::decode(block);
    if (!setup || setup->pageSize == 0 || setup->pagesPerBlock == 0 || !chip(target)) return false;
    const bool modeKnown = write ? (setup->mode == 1 || setup->mode == 2)
                                 : (setup->mode == 1 || setup->mode == 2 || setup->mode == 9);
    // Checked at set-up, so that a failed page later in the stream tells of the chip and not of an
    // unsupported opcode.
    const bool commandKnown = write ? bool(NandLoadLanes(setup->command)) : bool(NandReadLanes(setup->command));
    if (!modeKnown || !commandKnown || setup->columnBytes > 4) return false;
    // An empty stream is accepted without opening a transfer, as there would be no packet to end
    // it.
    if (setup->packets == 0) return true;
    NandStream stream{*setup, target, setup->row, setup->length(), {}, 0};
    stream.page.reserve(setup->pageSize);
    if (write)
        transfer_ = NandWrite{stream};
    else
        transfer_ = NandRead{stream};
    return true;
}

// Packets need not line up with pages. With 2112-byte pages, a 4096-byte packet takes page one and
// 1984 bytes of page two; the other 128 wait in `page` for the next call.
bool Board::readNand(NandRead& r, std::span<uint8_t> data)
{
    if (data.size() > r.remaining) return false;
    bool ok = true;
    while (!data.empty()) {
        // Also true at the start, when both are zero, so the first packet triggers the first page
        // read.
        if (r.pageAt == r.page.size()) {
            // The next page, whole, into the firmware's buffer.
            r.page.resize(r.setup.pageSize);
            // The row advances even when the read fails: the stream keeps its length and place,
            // and the failure shows in the return value.
            const auto status = readNandPage(r.slot, r.row++, r.setup.command, r.setup.columnBytes,
                                             r.setup.dummyBytes, 0, r.page);
            // A page beyond the ECC's strength fails the packet it lies in.
            if (!status || (*status & kNandEccMask) == kNandEccUncorrectable) ok = false;
            r.pageAt = 0;
        }
        const size_t n = std::min(data.size(), r.page.size() - r.pageAt);
        std::copy_n(r.page.begin() + long(r.pageAt), n, data.begin());
        r.pageAt += n;
        data = data.subspan(n);
        r.remaining -= n;
    }
    // This destroys the stream that `transfer_` holds, so `r` must not be used after it.
    if (r.remaining == 0) transfer_ = std::monostate{};
    return ok;
}

// Gathers packets into pages: 5000 bytes with 2048-byte pages are programmed as 2048, 2048 and
// 904.
bool Board::writeNand(NandWrite& w, std::span<const uint8_t> data)
{
    if (data.size() > w.remaining) return false;
    bool ok = true;
    while (!data.empty()) {
        const size_t n = std::min<size_t>(data.size(), w.setup.pageSize - w.page.size());
        w.page.insert(w.page.end(), data.begin(), data.begin() + long(n));
        data = data.subspan(n);
        w.remaining -= n;
        // A page goes out when it is whole, or with the last bytes of the stream.
        if (w.page.size() == w.setup.pageSize || w.remaining == 0) {
            // The call stands before `&& ok` so that an earlier failure does not short-circuit it
            // and skip this page.
            ok = programNandPage(w.slot, w.row++, w.setup.command, w.setup.columnBytes, w.page) && ok;
            w.page.clear();
        }
    }
    if (w.remaining == 0) transfer_ = std::monostate{};
    return ok;
}

// The erase and the scan work on the die the chip has selected, over the blocks
// the IC-information block names; marks are read in pages 0 and 1 of each block.
bool Board::nandJob(uint16_t job, std::span<uint8_t> result)
{
    // The exact size matters, as the block and the list are written into `result` at fixed offsets
    // below.
    if (result.size() != kNandJobResultSize || (job != kNandJobScan && job != kNandJobErase)) return false;
    if (!NandIcBlockIsSound(nandIcInfo)) return false;
    auto block = NandIcBlock::decode(nandIcInfo);
    if (!block || block->length != kNandIcBlockSize || block->pagesPerBlock == 0 || !chip(target)) return false;
    const int slot = target;
    // A stacked part's erase and scan cover the selected die.
    if (const auto* nand = dynamic_cast<const SpiNandChip*>(chip(target)); nand && nand->profile().dies > 1)
        block->blocks = std::min(block->blocks, nand->profile().blocksPerDie);
    // An unsupported read opcode falls back to the plain read, since readNandPage would otherwise
    // fail on it without asking the chip.
    const uint8_t readCommand = NandReadLanes(block->rdCmd) ? block->rdCmd : 0x03;
    // Any mark byte other than 0xFF means bad. In a part with 64 pages per block, block 3 is
    // judged by rows 192 and 193. `mark` starts at 0xFF, so a read that fails clears `answered`
    // rather than marking the block.
    auto marked = [&](uint32_t b, bool& answered) {
        for (uint32_t page = 0; page < 2; ++page) {
            uint8_t mark = 0xFF;
            const auto status = readNandPage(slot, b * block->pagesPerBlock + page, readCommand, block->nCaRd,
                                             block->dummy, block->bbMark, {&mark, 1});
            answered = answered && status;
            if (mark != 0xFF) return true;
        }
        return false;
    };
    std::vector<uint16_t> bad;
    uint32_t found = 0;
    bool answered = true;
    // `found` goes on counting once the list is full, so the total can exceed the entries
    // reported.
    auto list = [&](uint32_t b) {
        ++found;
        if (bad.size() < kNandJobListMax) bad.push_back(uint16_t(b));
    };

    if (job == kNandJobScan) {
        // Marks are read with the on-die ECC as the block says; the setting is put back.
        const uint8_t config = nandFeature(slot, kConfigRegister);
        setNandFeature(slot, kConfigRegister,
                       block->enInternalEcc ? uint8_t(config | kConfigEcc) : uint8_t(config & ~kConfigEcc));
        for (uint32_t b = 0; b < block->blocks && answered; ++b)
            if (marked(b, answered)) list(b);
        // Reached after an early stop too, so the loop above must not return directly.
        setNandFeature(slot, kConfigRegister, config);
        block->startBB = answered ? 2 : 1;
    } else {
        const bool force = block->eraseMode == 1;
        // The end is held to the last block: 2000 on a 1024-block part becomes 1023. The zero test
        // keeps `blocks - 1` from wrapping.
        const uint32_t last = std::min(block->eraseEndBlock, block->blocks ? block->blocks - 1 : 0);
        bool erased = block->blocks != 0;
        for (uint32_t b = block->eraseStartBlock; b <= last && block->blocks && answered; ++b) {
            // Skipped blocks are listed but leave `erased` alone, so a job can succeed with a
            // non-empty list. A forced erase does not look at marks, which leaves `answered` true:
            // it carries on through the range, listing the blocks that fail.
            if (!force && marked(b, answered)) {
                list(b);  // a marked block keeps its mark
                continue;
            }
            if (!eraseNandBlock(slot, b * block->pagesPerBlock, block->beCmd)) {
                list(b);
                erased = false;
            }
        }
        block->eraseStatus = erased && answered ? 0 : 1;
    }
    block->bbkTotal = uint16_t(std::min<uint32_t>(found, 0xFFFF));
    // The updated block replaces the stored one, so the next job starts from it.
    nandIcInfo = block->encode();
    nandIcInfo.resize(kNandIcInfoSize, 0);
    // Unused list entries therefore read 0xFFFF.
    std::fill(result.begin(), result.end(), uint8_t(0xFF));
    std::copy(nandIcInfo.begin(), nandIcInfo.begin() + kNandIcBlockSize, result.begin());
    for (size_t i = 0; i < bad.size(); ++i) {
        // Low byte first: block 0x0123 is stored as 23 01.
        result[kNandJobListOffset + 2 * i] = uint8_t(bad[i]);
        result[kNandJobListOffset + 2 * i + 1] = uint8_t(bad[i] >> 8);
    }
    return true;
}

}  // namespace kova::emu
