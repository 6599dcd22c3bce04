// Any bytes through the partition-table parsers: they must refuse or read, never
// fault, and a table they accept holds at least one partition.
#include <cstdint>
#include <cstdlib>

#include "PartitionTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const auto format = kova::nand::PartitionFormat(data[0] % 3);
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    const kova::nand::PartitionTable table = kova::nand::ParsePartitionTable(format, bytes);
    if (table.ok && table.partitions.empty()) std::abort();
    // No format holds more partitions than 16-byte records (CSV: lines).
    if (format != kova::nand::PartitionFormat::Csv && table.partitions.size() > bytes.size() / 16) std::abort();
    return 0;
}
