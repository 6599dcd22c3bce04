// Partition-table files (CSV, DEF, MBN): the parsers over tiny byte fixtures, the
// chip check and the reading step with its messages and context lists.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>

#include "PartitionTable.h"
#include "UserPrompt.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {
namespace {

using nand::Partition;
using nand::PartitionFormat;
// The value -1 takes in an unsigned 32-bit word. Tables use it to mark their closing record, and a
// "-1" in CSV text becomes it.
constexpr uint32_t kNone = 0xFFFFFFFF;

std::vector<uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }

// 16-byte records of four little-endian words, after `header` bytes of 0xEE.
std::vector<uint8_t> Records(std::vector<std::array<uint32_t, 4>> records, size_t header = 0)
{
    // The header is filled with 0xEE so that a parser which failed to skip it would read values
    // that match no expected row. A word of 99 is then stored as 63 00 00 00.
    std::vector<uint8_t> bytes(header, 0xEE);
    for (const auto& r : records)
        for (uint32_t w : r)
            for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(w >> (8 * b)));
    return bytes;
}
// A DEF table has 16 bytes ahead of its records, the length of one record, so a well-formed file
// is still a multiple of 16 bytes long.
std::vector<uint8_t> Def(std::vector<std::array<uint32_t, 4>> records) { return Records(std::move(records), 16); }

struct ParseCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    PartitionFormat format;
    std::vector<uint8_t> bytes;
    bool ok;
    // Compared even when `ok` is false: a table that fails in the middle still gives the rows read
    // before the fault.
    std::vector<Partition> partitions;
};

// Runs its one test once for each case, so a failing table is reported under its own name and the
// others still run.
class PartitionParse : public testing::TestWithParam<ParseCase> {};

TEST_P(PartitionParse, GivesThePartitionsOrRefuses)
{
    const ParseCase& c = GetParam();
    const nand::PartitionTable table = nand::ParsePartitionTable(c.format, c.bytes);
    EXPECT_EQ(table.ok, c.ok);
    EXPECT_EQ(table.partitions, c.partitions);
}

// In a DEF record the first word is not part of the partition; start, end and count are the other
// three. The 9 must therefore never appear in a result. MBN records hold the same three values in
// words 0 to 2.
const std::array<uint32_t, 4> kA{9, 0, 99, 100}, kB{9, 100, 199, 100}, kC{9, 200, 299, 100};

// CSV separators in a run count as one, leading ones are skipped, missing numbers are 0 and
// numbers after the third are dropped: ";1;2;3;4" gives 1, 2, 3 and " x;-1" gives 0, -1, 0. A
// record holding -1 closes a binary table and must be the last. DEF may do without it, MBN may
// not. The fourth MBN word is ignored in earlier records, yet a -1 there does close the table in
// the last one. A closing record alone is no table.
INSTANTIATE_TEST_SUITE_P(
    Files, PartitionParse,
    testing::Values(
        ParseCase{"CsvLine", PartitionFormat::Csv, Text("0;99;100"), true, {{0, 99, 100}}},
        ParseCase{"CsvRunOfSeparators", PartitionFormat::Csv, Text("5;;7\r\n"), true, {{5, 7, 0}}},
        ParseCase{"CsvLines", PartitionFormat::Csv, Text(";1;2;3;4\n x;-1\n8"), true,
                  {{1, 2, 3}, {0, kNone, 0}, {8, 0, 0}}},
        ParseCase{"CsvEmpty", PartitionFormat::Csv, {}, false, {}},
        ParseCase{"DefClosedByMinusOne", PartitionFormat::Def, Def({kA, kB, {0, kNone, 0, 0}}), true,
                  {{0, 99, 100}, {100, 199, 100}}},
        ParseCase{"DefWithoutClosing", PartitionFormat::Def, Def({kA, kB, kC}), true,
                  {{0, 99, 100}, {100, 199, 100}, {200, 299, 100}}},
        ParseCase{"DefOneRecord", PartitionFormat::Def, Def({kA}), true, {{0, 99, 100}}},
        ParseCase{"DefMinusOneInTheMiddle", PartitionFormat::Def, Def({kA, {0, 1, 2, kNone}, kC}), false,
                  {{0, 99, 100}}},
        ParseCase{"DefOnlyClosing", PartitionFormat::Def, Def({{kNone, kNone, kNone, kNone}}), false, {}},
        ParseCase{"DefHeaderOnly", PartitionFormat::Def, Def({}), false, {}},
        ParseCase{"DefEmpty", PartitionFormat::Def, {}, false, {}},
        ParseCase{"DefOddLength", PartitionFormat::Def, [] { auto b = Def({kA}); b.pop_back(); return b; }(), false,
                  {}},
        ParseCase{"MbnOneAndClosing", PartitionFormat::Mbn, Records({{0, 99, 100, 0}, {0, 0, 0, kNone}}), true,
                  {{0, 99, 100}}},
        ParseCase{"MbnWithoutClosing", PartitionFormat::Mbn, Records({{0, 99, 100, 0}, {100, 199, 100, 0}}), false,
                  {}},
        ParseCase{"MbnMinusOneInTheMiddle", PartitionFormat::Mbn,
                  Records({{0, 99, 100, 0}, {kNone, 1, 1, 0}, {0, 0, kNone, 0}}), false, {{0, 99, 100}}},
        ParseCase{"MbnUnusedWordMayHoldMinusOne", PartitionFormat::Mbn,
                  Records({{0, 99, 100, kNone}, {kNone, kNone, kNone, kNone}}), true, {{0, 99, 100}}},
        ParseCase{"MbnOnlyClosing", PartitionFormat::Mbn, Records({{kNone, kNone, kNone, kNone}}), false, {}},
        ParseCase{"MbnEmpty", PartitionFormat::Mbn, {}, false, {}},
        ParseCase{"MbnOddLength", PartitionFormat::Mbn, std::vector<uint8_t>(24, 0xFF), false, {}}),
    [](const testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.name); });

TEST(PartitionText, TextToIntFollowsWtoi)
{
    // Leading blanks are skipped, reading stops at the first character that is not a digit, and
    // text without a number gives 0. Values out of range stop at the limits of int instead of
    // wrapping.
    EXPECT_EQ(nand::TextToInt(u"  42x"), 42);
    EXPECT_EQ(nand::TextToInt(u"-1"), -1);
    EXPECT_EQ(nand::TextToInt(u"abc"), 0);
    EXPECT_EQ(nand::TextToInt(u"99999999999999999999"), 2147483647);
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int
    // before the minus sign is applied.
    EXPECT_EQ(nand::TextToInt(std::string_view("-99999999999")), -2147483647 - 1);
}

// A 1000-block chip of 64 pages of 2048 + 64 bytes.
memory::memory_id ThousandBlockChip()
{
    memory::memory_id chip;
    chip.PageSizeInByte = 2048;
    chip.SpareSizeInByte = 64;
    chip.BlockSizeInByte = 64 * 2048;
    // The chip size includes the spare bytes, 2048 + 64 = 2112 a page, while the block size above
    // counts data only. Code that divided one by the other would get more than 1000 blocks.
    chip.ChipSizeInByte = 1000 * 64 * 2112;
    return chip;
}

TEST(PartitionChipCheck, EveryRowAndTheTotalCountMustStayInsideTheChip)
{
    const auto chip = ThousandBlockChip();
    // 64 pages of 2112 bytes, spare included.
    EXPECT_EQ(nand::RealBlockSize(chip), 135168u);
    // The counts add up to 999, the largest total accepted, since 1000 is refused below. The
    // second row spans 500 blocks but counts 499: a count may be smaller than its span, not
    // larger.
    EXPECT_TRUE(nand::PartitionsFitChip({{0, 499, 500}, {500, 999, 499}}, chip));
    EXPECT_TRUE(nand::PartitionsFitChip({{7, 7, 1}}, chip)) << "one block";
    EXPECT_FALSE(nand::PartitionsFitChip({{0, 499, 500}, {500, 999, 500}}, chip)) << "1000 blocks";
    EXPECT_FALSE(nand::PartitionsFitChip({{0, 1000, 10}}, chip)) << "ends past block 999";
    // 31776 * 135168 is 2^32 + 131072, so a byte address kept in 32 bits would wrap to 131072 and
    // seem to lie inside the chip.
    EXPECT_FALSE(nand::PartitionsFitChip({{31776, 31776, 1}, {0, 0, 1}}, chip)) << "first row past the chip";
    EXPECT_FALSE(nand::PartitionsFitChip({{0, 9, 10}, {5000, 5009, 10}, {20, 29, 10}}, chip)) << "middle row";
    EXPECT_FALSE(nand::PartitionsFitChip({{20, 10, 1}}, chip)) << "ends before its start";
    EXPECT_FALSE(nand::PartitionsFitChip({{0, 9, 11}}, chip)) << "more blocks than its span";
    EXPECT_FALSE(nand::PartitionsFitChip({{0, 9, 10}, {0, 0, 0}}, chip)) << "an empty row";
    // Every row is a valid single block when taken alone; it is their number that goes past the
    // chip.
    EXPECT_FALSE(nand::PartitionsFitChip(std::vector<nand::Partition>(1001, {0, 0, 1}), chip))
        << "more partitions than blocks";
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would pass as a small total.
    EXPECT_FALSE(nand::PartitionsFitChip({{0, 10, kNone}, {11, 20, 2}}, chip)) << "counts must not wrap";
    EXPECT_FALSE(nand::PartitionsFitChip({}, chip));
    EXPECT_FALSE(nand::PartitionsFitChip({{0, 0, 0}}, memory::memory_id{})) << "no geometry";
}

TEST(PartitionChipCheck, ImageBlockCountFromTheFileLength)
{
    const auto chip = ThousandBlockChip();
    // The bytes of one block with and without the spare area. `withSpare` tells which of them the
    // file length is divided by: 300 * 1024 = 307200 bytes are 2.34 data blocks and so 3. One byte
    // over a whole block costs another block.
    const uint64_t raw = 135168, data = 131072;
    struct Case {
        uint64_t length;
        bool withSpare;
        uint64_t blocks;
    } const cases[] = {
        {300 * 1024, false, 3},         // rounded up to whole data blocks
        {2 * data, false, 2},           // exactly two data blocks
        {2 * data + 1, false, 3},       //
        {2 * raw, true, 2},             // raw blocks
        {2 * raw + 1, true, 3},         //
        {0, false, 0},                  //
        {2000 * data, false, 1000},     // never more than the chip
        {2000 * raw, true, 1000},       //
    };
    for (const Case& c : cases)
        EXPECT_EQ(nand::ImageBlockCount(chip, c.length, c.withSpare), c.blocks) << c.length << " " << c.withSpare;
}

// Runs the whole reading step on real files, with a context to receive the lists and a recording
// prompt in place of the user's, so that messages can be compared as text.
class PartitionFileReading : public testing::Test {
protected:
    std::u16string write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary and closes here, so the file is complete before its path is
        // given to the reader.
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return (dir_ / name).u16string();
    }
    bool read(PartitionFormat format, const std::u16string& path)
    {
        return nand::ReadPartitionTableFile(*ctx_, chip_, format, path);
    }
    ScratchFolder dir_;
    RecordingPrompt prompt_;
    // Holds the address of prompt_ and must stay declared after it: members are destroyed in
    // reverse order, so this one goes while the prompt still exists.
    ScopedUserPrompt scoped_{&prompt_};
    std::unique_ptr<Context::CKovaContext> ctx_ = std::make_unique<Context::CKovaContext>();
    memory::memory_id chip_ = ThousandBlockChip();
};

TEST_F(PartitionFileReading, FillsTheBlockListsOfTheContext)
{
    // Four old entries, more than the table has, show that the lists are replaced and neither
    // extended nor partly overwritten.
    ctx_->file.nand_startBlock = {7, 7, 7, 7};
    const auto path = write("table.def", Def({kA, kB, {0, kNone, 0, 0}}));
    ASSERT_TRUE(read(PartitionFormat::Def, path));
    const auto& f = ctx_->file;
    EXPECT_EQ(f.nand_startBlock, (std::vector<uint32_t>{0, 100}));
    EXPECT_EQ(f.nand_endBlock, (std::vector<uint32_t>{99, 199}));
    EXPECT_EQ(f.nand_blockCount, (std::vector<uint32_t>{100, 100}));
    EXPECT_EQ(f.nand_partitionCount, 2u);
    EXPECT_EQ(f.nand_partitionFile, path);
    EXPECT_TRUE(prompt_.texts().empty());
}

TEST_F(PartitionFileReading, RefusesWithTheMessageOfEachFault)
{
    const std::u16string fits = write("fits.csv", Text("0;499;500\n500;999;499"));
    // The counts add up to 1000, one more than the chip check accepts; the table in fits.csv stops
    // at 999.
    const std::u16string tooMany = write("big.csv", Text("0;499;500\n500;999;500"));
    // One record without a closing one, which the MBN parser refuses.
    const std::u16string malformed = write("bad.mbn", Records({{0, 1, 2, 0}}));
    // The parser accepts the blank lines, however many; the chip check refuses the table, as its
    // message shows.
    const std::u16string blankLines = write("blank.csv", Text("0;9;10\n" + std::string(200000, '\n')));
    struct Case {
        PartitionFormat format;
        std::u16string path;
        bool ok;
        std::vector<std::u16string> messages;
    };
    const std::u16string chipMessage =
        u"Error: all block count in partition table is large than the block count in chip. Please select another one.";
    // The messages must match exactly, in number too. The CSV text read as DEF is 21 bytes long,
    // not a multiple of 16, and so fails in the parser. A malformed MBN is refused without a
    // message. A pipe is answered like a missing file, and an empty path has a message of its own.
    const Case cases[] = {
        {PartitionFormat::Csv, fits, true, {}},
        {PartitionFormat::Csv, tooMany, false, {chipMessage}},
        {PartitionFormat::Csv, blankLines, false, {chipMessage}},
        {PartitionFormat::Def, fits, false, {u"Analysis partition table file failed."}},
        {PartitionFormat::Csv, (dir_ / "missing.csv").u16string(), false, {u"can not open the file"}},
        {PartitionFormat::Csv, MakeFifo(dir_ / "pipe.csv").u16string(), false, {u"can not open the file"}},
        {PartitionFormat::Mbn, malformed, false, {}},
        {PartitionFormat::Csv, u"", false, {u"Please load partition table file!"}},
    };
    for (const Case& c : cases) {
        // Without this the texts of earlier cases would add up and each comparison would see them
        // too.
        prompt_.clear();
        EXPECT_EQ(read(c.format, c.path), c.ok) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(prompt_.texts(), c.messages) << std::string(c.path.begin(), c.path.end());
    }
    // A failed check keeps what was read, and the count matches the lists.
    ASSERT_FALSE(read(PartitionFormat::Csv, tooMany));
    EXPECT_EQ(ctx_->file.nand_partitionCount, 2u);
    EXPECT_EQ(ctx_->file.nand_blockCount, (std::vector<uint32_t>{500, 500}));
}

}  // namespace
}  // namespace kova::test
