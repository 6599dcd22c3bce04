#include "PartitionTable.h"

#include <algorithm>
#include <limits>

namespace kova::nand {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;  // -1 in a binary record
constexpr size_t kRecord = 16;
constexpr size_t kDefHeader = 16;

uint32_t Word(std::span<const uint8_t> bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

template <class Char>
int32_t ParseInt(std::basic_string_view<Char> text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) break;  // clamped below
    }
    if (negative) value = -value;
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

// One line: the first three fields between runs of ';', missing ones 0.
Partition CsvLine(std::string_view line)
{
    uint32_t fields[3] = {0, 0, 0};
    size_t at = 0;
    for (uint32_t& field : fields) {
        at = line.find_first_not_of(';', at);
        if (at == std::string_view::npos) break;
        const size_t end = std::min(line.find(';', at), line.size());
        field = uint32_t(ParseInt(line.substr(at, end - at)));
        at = end;
    }
    return {fields[0], fields[1], fields[2]};
}

PartitionTable ParseCsv(std::span<const uint8_t> bytes)
{
    PartitionTable table;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        table.partitions.push_back(CsvLine(line));
        at = end + 1;
    }
    table.ok = !table.partitions.empty();
    return table;
}

PartitionTable ParseDef(std::span<const uint8_t> bytes)
{
    PartitionTable table;
    if (bytes.size() % kRecord != 0 || bytes.size() < kDefHeader + kRecord) return table;
    const size_t records = (bytes.size() - kDefHeader) / kRecord;
    for (size_t k = 0; k < records; ++k) {
        const size_t at = kDefHeader + k * kRecord;
        const Partition p{Word(bytes, at + 4), Word(bytes, at + 8), Word(bytes, at + 12)};
        if (p.startBlock == kNone || p.endBlock == kNone || p.blockCount == kNone) {
            if (k + 1 < records) return table;  // only the last record may close the table
            break;
        }
        table.partitions.push_back(p);
    }
    table.ok = !table.partitions.empty();
    return table;
}

PartitionTable ParseMbn(std::span<const uint8_t> bytes)
{
    PartitionTable table;
    if (bytes.size() % kRecord != 0 || bytes.empty()) return table;
    const size_t records = bytes.size() / kRecord;
    const size_t closing = (records - 1) * kRecord;
    if (Word(bytes, closing + 4) != kNone && Word(bytes, closing + 8) != kNone && Word(bytes, closing + 12) != kNone)
        return table;
    for (size_t k = 0; k + 1 < records; ++k) {
        const size_t at = k * kRecord;
        const Partition p{Word(bytes, at), Word(bytes, at + 4), Word(bytes, at + 8)};
        if (p.startBlock == kNone || p.endBlock == kNone || p.blockCount == kNone) return table;
        table.partitions.push_back(p);
    }
    table.ok = !table.partitions.empty();
    return table;
}

}  // namespace

std::u16string_view PartitionFormatExtension(PartitionFormat format)
{
    switch (format) {
    case PartitionFormat::Csv: return u".csv";
    case PartitionFormat::Def: return u".def";
    case PartitionFormat::Mbn: return u".mbn";
    }
    return u"";
}

PartitionTable ParsePartitionTable(PartitionFormat format, std::span<const uint8_t> bytes)
{
    switch (format) {
    case PartitionFormat::Csv: return ParseCsv(bytes);
    case PartitionFormat::Def: return ParseDef(bytes);
    case PartitionFormat::Mbn: return ParseMbn(bytes);
    }
    return {};
}

int32_t TextToInt(std::u16string_view text) { return ParseInt(text); }
int32_t TextToInt(std::string_view text) { return ParseInt(text); }

uint64_t RealBlockSize(const memory::memory_id& chip)
{
    if (chip.PageSizeInByte == 0) return 0;
    return uint64_t(chip.BlockSizeInByte / chip.PageSizeInByte) * (uint64_t(chip.PageSizeInByte) + chip.SpareSizeInByte);
}

uint64_t ChipBlockCount(const memory::memory_id& chip)
{
    const uint64_t block = RealBlockSize(chip);
    return block == 0 ? 0 : chip.ChipSizeInByte / block;
}

uint64_t ImageBlockCount(const memory::memory_id& chip, uint64_t length, bool withSpare)
{
    const uint64_t block = RealBlockSize(chip);
    if (block == 0 || chip.BlockSizeInByte == 0) return 0;
    if (withSpare) return chip.ChipSizeInByte < length ? chip.ChipSizeInByte / block : (length + block - 1) / block;
    const uint64_t raw = block * ((length + chip.BlockSizeInByte - 1) / chip.BlockSizeInByte);
    return std::min<uint64_t>(chip.ChipSizeInByte, raw) / block;
}

bool PartitionsFitChip(const std::vector<Partition>& partitions, const memory::memory_id& chip)
{
    const uint64_t blocks = ChipBlockCount(chip);
    if (partitions.empty() || blocks == 0 || partitions.size() > blocks) return false;
    uint64_t total = 0;
    for (const Partition& p : partitions) {
        // Each row on its own: not empty, inside the chip, its count within its span.
        if (p.blockCount == 0 || p.startBlock > p.endBlock || p.endBlock > blocks - 1 ||
            p.blockCount > uint64_t(p.endBlock) - p.startBlock + 1)
            return false;
        total += p.blockCount;
    }
    return total < blocks;
}

}  // namespace kova::nand
