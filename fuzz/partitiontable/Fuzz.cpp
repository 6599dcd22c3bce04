// Any bytes through the partition-table parsers and, for a table they read, the
// chip check every row must pass before an image is cut by it: they must refuse or
// read, never fault; a table they accept holds at least one partition, and a table
// the check takes lies whole on the chip.
#include <cstdint>
#include <cstdlib>

#include "PartitionTable.h"

namespace {

// A small NAND chip: 2048 + 64 bytes a page, 64 pages a block; 1 to 256 blocks by
// the second byte, so that rows land inside, at the edge of and past the chip.
memory::memory_id FuzzChip(uint8_t blocks)
{
    memory::memory_id chip;
    chip.PageSizeInByte = 2048;
    chip.SpareSizeInByte = 64;
    chip.BlockSizeInByte = 64 * 2048;
    chip.ChipSizeInByte = (uint32_t(blocks) + 1) * 64 * 2112;
    return chip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const auto format = kova::nand::PartitionFormat(data[0] % 3);
    const memory::memory_id chip = FuzzChip(data[1]);
    const std::span<const uint8_t> bytes(data + 2, size - 2);
    const kova::nand::PartitionTable table = kova::nand::ParsePartitionTable(format, bytes);
    if (table.ok && table.partitions.empty()) std::abort();
    // No format holds more partitions than 16-byte records (CSV: lines).
    if (format != kova::nand::PartitionFormat::Csv && table.partitions.size() > bytes.size() / 16) std::abort();
    if (!table.ok || !kova::nand::PartitionsFitChip(table.partitions, chip)) return 0;
    // What the loader cuts and the program step places: every row's raw bytes lie on
    // the chip, whatever 32-bit arithmetic would make of them.
    const uint64_t rawBlock = kova::nand::RealBlockSize(chip);
    uint64_t total = 0;
    for (const kova::nand::Partition& p : table.partitions) {
        if (p.blockCount == 0 || p.startBlock > p.endBlock || p.blockCount > uint64_t(p.endBlock) - p.startBlock + 1)
            std::abort();
        if ((uint64_t(p.startBlock) + p.blockCount) * rawBlock > chip.ChipSizeInByte) std::abort();
        total += p.blockCount;
    }
    if (total >= kova::nand::ChipBlockCount(chip)) std::abort();
    return 0;
}
