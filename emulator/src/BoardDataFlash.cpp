// The programmer's DataFlash page write: whole pages in the chip's page mode, sent
// to the programmer no more than one page per transfer, each written with one page
// program through a buffer and waited for on the DataFlash status register.
#include "Board.h"
#include "kova/platform/Poll.h"

namespace kova::emu {

namespace {

using namespace wire;

constexpr uint8_t kStatusRead = 0xD7;
constexpr uint8_t kPageProgramThroughBuffer1 = 0x82;
constexpr uint8_t kReady = 0x80;
// Page erase and program take up to 40 ms by the datasheets.
constexpr std::chrono::milliseconds kPageTimeout{2000};
constexpr std::chrono::microseconds kFirstPoll{100};
constexpr std::chrono::microseconds kLongestPoll{2000};

bool IsPageProgramOpcode(uint8_t opcode) { return opcode == 0x82 || opcode == 0x85; }

}  // namespace

bool Board::startDataFlashWrite(std::span<const uint8_t> block)
{
    const auto setup = DataFlashWriteSetup::decode(block);
    const auto mode = setup ? DescribeDataFlashMode(setup->mode) : std::nullopt;
    if (!mode) return false;
    const uint8_t opcode = setup->opcode == 0xFF ? kPageProgramThroughBuffer1 : setup->opcode;
    MemoryChip* c = chip(target);
    const uint32_t stride = mode->stride ? mode->stride : mode->pageSize;
    // Whole pages from the first byte of a page, within the chip.
    if (!c || !IsPageProgramOpcode(opcode) || setup->start % stride != 0 || setup->length % mode->pageSize != 0 ||
        setup->length > c->bytesFrom(setup->start))
        return false;
    if (setup->length == 0) return true;
    DataFlashWrite w{target, opcode, mode->pageSize, stride, setup->start, setup->length, {}};
    w.page.reserve(mode->pageSize);
    transfer_ = std::move(w);
    return true;
}

bool Board::writeDataFlash(DataFlashWrite& w, std::span<const uint8_t> data)
{
    // The firmware buffers one page: a transfer larger than the page of the mode is
    // refused, and the write ends there.
    if (data.size() > w.pageSize || data.size() > w.remaining) {
        transfer_ = std::monostate{};
        return false;
    }
    bool ok = true;
    while (!data.empty()) {
        const size_t take = std::min<size_t>(data.size(), w.pageSize - w.page.size());
        w.page.insert(w.page.end(), data.begin(), data.begin() + long(take));
        data = data.subspan(take);
        w.remaining -= uint32_t(take);
        if (w.page.size() == w.pageSize) {
            ok = programDataFlashPage(w) && ok;
            w.address += w.step;
            w.page.clear();
        }
    }
    if (w.remaining == 0) transfer_ = std::monostate{};
    return ok;
}

bool Board::programDataFlashPage(const DataFlashWrite& w)
{
    MemoryChip* c = chip(w.slot);
    bus_.open(w.slot, c);
    const uint8_t command[] = {w.opcode, uint8_t(w.address >> 16), uint8_t(w.address >> 8), uint8_t(w.address)};
    bus_.write(command, kSingle);
    bus_.write(w.page, kSingle);
    bus_.close();
    platform::Backoff backoff(kFirstPoll, kLongestPoll);
    return platform::PollWithin(
               kPageTimeout,
               [&] {
                   uint8_t status = 0;
                   bus_.frame(w.slot, c, {&kStatusRead, 1}, {&status, 1}, kSingle);
                   // All ones is no answer at all (no chip, no supply); all zeros is busy.
                   if (status == 0xFF) return platform::PollAnswer::Failed;
                   return status & kReady ? platform::PollAnswer::Done : platform::PollAnswer::Waiting;
               },
               [&] { PauseBetweenPolls(c, backoff, kPageTimeout); }) == platform::PollEnd::Done;
}

}  // namespace kova::emu
