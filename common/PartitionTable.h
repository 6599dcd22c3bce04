// Partition tables of SPI-NAND production images: which blocks of the chip each
// partition of one image file goes to. Three file formats:
//   CSV  text, one partition a line: "start;end;count" (runs of ';' count as one);
//   DEF  binary, a 16-byte header, then 16-byte records {unused, start, end, count};
//   MBN  binary, 16-byte records {start, end, count, unused}, closed by a record
//        holding -1 (0xFFFFFFFF) in one of its last three words.
// The parsers are pure functions over the file's bytes; ReadPartitionTableFile is
// the step of the NAND image dialog that reads a file into the working context.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"

namespace kova::nand {

enum class PartitionFormat { Csv = 0, Def = 1, Mbn = 2 };

struct Partition {
    uint32_t startBlock = 0;
    uint32_t endBlock = 0;  // last block, included
    uint32_t blockCount = 0;
    bool operator==(const Partition&) const = default;
};

struct PartitionTable {
    bool ok = false;
    // The partitions taken, in file order; after a failure those read before it.
    std::vector<Partition> partitions;
};

// ".csv", ".def" or ".mbn".
std::u16string_view PartitionFormatExtension(PartitionFormat format);

// A malformed file (a binary length not a multiple of 16, -1 where a record must not
// hold it, an MBN file without its closing record) and a table without a partition
// give ok = false.
PartitionTable ParsePartitionTable(PartitionFormat format, std::span<const uint8_t> bytes);

// The number the Windows _wtoi gives for a text: leading blanks, a sign, the digits
// up to the first other character (0 without any), clamped to the int32 range.
int32_t TextToInt(std::u16string_view text);
int32_t TextToInt(std::string_view text);

// Raw size of one block: its pages with their spare areas.
uint64_t RealBlockSize(const memory::memory_id& chip);
// Whole raw blocks of the chip (0 for a record without geometry).
uint64_t ChipBlockCount(const memory::memory_id& chip);

// Blocks an image file of `length` bytes takes from its first block: with spare
// bytes whole raw blocks, else whole data blocks; never more than the chip holds
// when the file is larger.
uint64_t ImageBlockCount(const memory::memory_id& chip, uint64_t length, bool withSpare);

// The partitions fit the chip: every one holds at least one block, starts no later
// than it ends, ends on the chip and holds no more blocks than its span; all of them
// together hold fewer blocks than the chip.
bool PartitionsFitChip(const std::vector<Partition>& partitions, const memory::memory_id& chip);

// Reads a partition-table file as the NAND image dialog's "Next page >" does: the
// path must carry the format's extension; the partitions go into the context's
// block lists and partition count, the path into nand_partitionFile. Message boxes
// through ShowMessageBox; false when anything is wrong.
bool ReadPartitionTableFile(Context::CKovaContext& ctx, const memory::memory_id& chip, PartitionFormat format,
                            const std::u16string& path);

}  // namespace kova::nand
