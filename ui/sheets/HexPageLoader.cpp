/*
 * Fills both halves of the hex grid for a requested 16-byte row and sums buffers for the checksum
 * texts. A NOR page is copied from the two buffers, while a NAND page turns the row into a raw
 * block and an offset, reads that whole block through the engine and cuts the page out of it.
 * Nothing is loaded while the engine is busy, and the caller learns this from the return value.
 * Chip bytes that could not be read appear as 0xFF.
 */
#include "HexPageLoader.h"

#include <algorithm>
#include <cstdio>

#include "Checksum.h"
#include "UserPrompt.h"

namespace kova::ui {

using engine::EditBuffer;

namespace {
constexpr uint32_t kPageBytes = 256;
constexpr size_t kSumPiece = size_t(1) << 20;
}  // namespace

uint32_t BufferByteSum(const engine::EditorServices& services, EditBuffer buffer, uint64_t length)
{
    // A length of 0 gives an empty piece, but then the loop is not entered either and the sum is
    // 0.
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(kSumPiece, length)));
    uint32_t sum = 0;
    for (uint64_t done = 0; done < length;) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), length - done));
        // Refilled on each round, because the piece is reused and a short read would otherwise
        // leave the previous round's bytes in the sum.
        std::fill_n(piece.begin(), n, uint8_t(0xFF));
        services.readBuffer(buffer, done, piece.data(), n);
        sum = kova::SumBytes(sum, piece.data(), n);
        done += n;
    }
    return sum;
}

std::u16string SumText(uint32_t sum)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08X", unsigned(sum));
    return std::u16string(text, text + 8);
}

uint32_t HexPageLoader::pageLength() const
{
    return std::min(kPageBytes, services_.chip().ChipSizeInByte);
}

uint32_t HexPageLoader::lastPageRow() const
{
    const uint32_t chipSize = services_.chip().ChipSizeInByte;
    // A chip of 0x100000 bytes gives (0x100000 - 0x100) / 16 = 0xFFF0; one of 256 bytes or less
    // has the single page at row 0.
    return chipSize > kPageBytes ? (chipSize - kPageBytes) / 16 : 0;
}

uint32_t HexPageLoader::rawBlockSize() const
{
    const memory::memory_id& chip = services_.chip();
    if (chip.PageSizeInByte == 0) return 0;
    // A 131072-byte block of 2048-byte pages with 64 spare bytes each gives 64 * 2112 = 135168.
    return chip.BlockSizeInByte / chip.PageSizeInByte * (chip.PageSizeInByte + chip.SpareSizeInByte);
}

bool HexPageLoader::load(uint32_t row)
{
    if (services_.busy()) return false;
    if (services_.context().is_NandChip) loadNand(row);
    else loadNor(row);
    return true;
}

void HexPageLoader::loadNor(uint32_t row)
{
    const uint32_t n = pageLength();
    const uint64_t offset = uint64_t(row) * 16;
    for (auto [buffer, half] : {std::pair{EditBuffer::File, HexGridModel::Half::File},
                                std::pair{EditBuffer::Chip, HexGridModel::Half::Chip}}) {
        std::vector<uint8_t> bytes(n, 0xFF);
        if (services_.readBuffer(buffer, offset, bytes.data(), bytes.size())) grid_.setPage(half, row, std::move(bytes));
    }
}

uint32_t HexPageLoader::mapBlock(uint32_t block) const
{
    const Context::CKovaContext& ctx = services_.context();
    // Each entry is compared with the number already shifted, so the list has to ascend. With
    // blocks 2 and 5 listed, block 4 becomes 5 at the first entry and 6 at the second.
    for (uint16_t bad : ctx.serialFlash.badBlockList[0])
        if (bad <= block) ++block;
    return block;
}

void HexPageLoader::readBlock(uint32_t block, std::vector<uint8_t>& dst)
{
    const uint32_t d = uint32_t(dst.size());
    const uint32_t start = block * d;
    std::fill(dst.begin(), dst.end(), uint8_t(0xFF));
    nandReads_.ranges.emplace_back(start, start + d);
    if (services_.readNandRange(start, start + d)) services_.readBuffer(EditBuffer::Chip, 0, dst.data(), d);
}

void HexPageLoader::loadNand(uint32_t row)
{
    nandReads_ = {};
    const Context::CKovaContext& ctx = services_.context();
    const uint32_t chipSize = services_.chip().ChipSizeInByte;
    const uint32_t d = rawBlockSize();
    if (d == 0) return;
    const uint32_t blocks = chipSize / d;
    const uint64_t b = uint64_t(row) * 16;
    // k is the block the page starts in and e its offset there. With d = 135168, row 8440 starts
    // at 135040, so k = 0, e = 135040, and 128 bytes of the page come from block 1.
    const uint32_t k = uint32_t(b / d), e = uint32_t(b % d);
    const bool skip = ctx.file.nand_skipBadBlocks;
    bool tooMany = false;
    if (skip && ctx.serialFlash.badBlockCount[0] >= 256) {
        ShowMessageBox(u"Too many bad blocks...");
        tooMany = true;
    }
    std::vector<uint8_t> chipPage(d, 0xFF);
    std::vector<uint8_t> block(d);
    if (tooMany) {
        // The chip half stays 0xFF: no block can be placed.
    } else if (e != 0 && e >= d - kPageBytes) {
        // The page crosses into the following block.
        const bool map = skip && b + kPageBytes < chipSize;
        const uint32_t first = map ? mapBlock(k) : k;
        readBlock(first, block);
        std::copy(block.begin() + e, block.end(), chipPage.begin());
        const uint32_t next = map ? mapBlock(k + 1) : k + 1;
        if (next < blocks) {
            readBlock(next, block);
            std::copy_n(block.begin(), kPageBytes - (d - e), chipPage.begin() + (d - e));
        }
    } else {
        const uint32_t mapped = skip && b < chipSize ? mapBlock(k) : k;
        // Skipping can push a block past the chip's end; it then has no bytes to read and the half
        // stays 0xFF.
        if (!(skip && mapped >= blocks)) {
            readBlock(mapped, block);
            chipPage.assign(block.begin() + e, block.end());
        }
    }
    // The file half is made as long as the chip half but stops at the chip's end, and is empty for
    // a row beyond it.
    const size_t fileLength = size_t(std::min<uint64_t>(chipPage.size(), b < chipSize ? chipSize - b : 0));
    grid_.setPage(HexGridModel::Half::Chip, row, std::move(chipPage));
    std::vector<uint8_t> filePage(fileLength, 0xFF);
    if (services_.readBuffer(EditBuffer::File, b, filePage.data(), filePage.size()))
        grid_.setPage(HexGridModel::Half::File, row, std::move(filePage));
}

std::pair<std::u16string, std::u16string> HexPageLoader::bufferChecksums() const
{
    auto& services = services_;
    const Context::CKovaContext& ctx = services.context();
    const uint32_t chipSize = services.chip().ChipSizeInByte;
    const bool loaded = ctx.is_NandChip ? !ctx.file.nand_size.empty() : ctx.file.size != 0;
    // Without an image the sum is computed directly as 0xFF times the chip size, cut to 32 bits as
    // the running sum would be.
    const uint32_t fileSum = loaded && services.bufferSize(EditBuffer::File) != 0
                                 ? BufferByteSum(services, EditBuffer::File, chipSize)
                                 : uint32_t(uint64_t(0xFF) * chipSize);
    return {SumText(fileSum), ChecksumText(grid_.page(HexGridModel::Half::Chip))};
}

}  // namespace kova::ui
