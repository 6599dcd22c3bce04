// The hex grid's cells and its page loaders on fake buffers: addresses, the
// difference and target colours, character mode, short pages, typed bytes, and
// the NAND loader's block reads with bad blocks skipped.
#include <gtest/gtest.h>

#include <QBrush>

#include "FakeEditorServices.h"
#include "HexGridModel.h"
#include "HexPageLoader.h"
#include "UserPrompt.h"

namespace kova::test {
namespace {

using ui::HexGridModel;
using Half = HexGridModel::Half;

// Returns an invalid colour when the model gives no background, so isValid() tells a plain cell
// from a coloured one.
QColor Background(const HexGridModel& m, int row, int column)
{
    const QVariant v = m.data(m.index(row, column), Qt::BackgroundRole);
    return v.isValid() ? v.value<QBrush>().color() : QColor();
}
QString Text(const HexGridModel& m, int row, int column) { return m.data(m.index(row, column), Qt::DisplayRole).toString(); }

class HexGrid : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
    FakeEditorServices services;
    HexGridModel grid;
    // Built from the services and the grid, so it has to be declared after both.
    ui::HexPageLoader loader{services, grid};
};

TEST_F(HexGrid, LastPageOf64KiBChipShowsItsAddresses)
{
    services.makeNor(0x10000);
    for (size_t i = 0; i < services.file.size(); ++i) services.file[i] = services.chipData[i] = uint8_t(i >> 8);
    // 0x10000 bytes make 4096 rows of 16, and the last full page starts 16 rows before the end, at
    // 4080.
    ASSERT_EQ(loader.lastPageRow(), 4080u);
    EXPECT_EQ(grid.rowCount(), 1);  // header only before the first page
    loader.load(loader.lastPageRow());
    EXPECT_EQ(grid.rowCount(), 17);
    EXPECT_EQ(Text(grid, 0, 0), "  Address  ");
    EXPECT_EQ(Text(grid, 0, 1), "+0");
    // Column 0 holds the address, 1 to 16 the file bytes, 17 is an empty separator and 18 to 33
    // hold the chip bytes.
    EXPECT_EQ(Text(grid, 0, 33), "+F");
    // Grid row 0 is the header, so row 1 shows the page's first address: 4080 * 16 = 0xFF00.
    EXPECT_EQ(Text(grid, 1, 0), "0x0000FF00");
    EXPECT_EQ(Text(grid, 16, 0), "0x0000FFF0");
    EXPECT_EQ(Text(grid, 16, 16), "FF");
    EXPECT_EQ(Text(grid, 1, 17), "");
}

TEST_F(HexGrid, DifferingByteIsRedInBothHalvesAndTargetWins)
{
    services.makeNor(0x1000, 0x11);
    loader.load(0);
    for (int c : {1, 16, 18, 33}) EXPECT_FALSE(Background(grid, 1, c).isValid()) << c;
    // Offset 0x25 is data row 2, byte 5. With the header and address column added, that is grid
    // row 3, column 6 in the file half and column 18 + 5 = 23 in the chip half.
    services.chipData[0x25] = 0x12;
    loader.load(0);
    EXPECT_EQ(Background(grid, 3, 6), QColor(255, 0, 0));
    EXPECT_EQ(Background(grid, 3, 23), QColor(255, 0, 0));
    EXPECT_EQ(grid.data(grid.index(3, 6), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::white));
    EXPECT_FALSE(Background(grid, 3, 7).isValid());
    // The target row counts the header, but its column is the byte's place in the row: 5 marks
    // grid columns 6 and 23.
    grid.setTargetCell(3, 5);
    EXPECT_EQ(Background(grid, 3, 6), QColor(255, 165, 0));
    EXPECT_EQ(Background(grid, 3, 23), QColor(255, 165, 0));
}

TEST_F(HexGrid, CharacterModeIsReadOnlyAndBeige)
{
    services.makeNor(0x1000, 'A');
    loader.load(0);
    EXPECT_TRUE(grid.flags(grid.index(1, 1)) & Qt::ItemIsEditable);
    grid.setAsciiMode(true);
    EXPECT_EQ(Text(grid, 1, 1), "A");
    EXPECT_FALSE(grid.flags(grid.index(1, 1)) & Qt::ItemIsEditable);
    EXPECT_EQ(Background(grid, 1, 1), QColor(245, 245, 220));
    // The model refuses the write itself, so a caller that ignores the flags cannot change a byte
    // either.
    EXPECT_FALSE(grid.setData(grid.index(1, 1), "00", Qt::EditRole));
}

TEST_F(HexGrid, ShortPageLeavesCellsEmptyAndNeverDifferent)
{
    // Twenty bytes fill grid row 1 and the first four cells of row 2.
    grid.setPage(Half::File, 0, std::vector<uint8_t>(20, 0x00));
    grid.setPage(Half::Chip, 0, std::vector<uint8_t>(256, 0xFF));
    EXPECT_EQ(Text(grid, 2, 4), "00");               // index 19
    EXPECT_EQ(Text(grid, 2, 5), "");                 // index 20: past the file page
    EXPECT_FALSE(grid.flags(grid.index(2, 5)) & Qt::ItemIsEditable);
    EXPECT_FALSE(Background(grid, 2, 22).isValid()); // chip byte 20 has no partner
    // Column 21 is chip byte 19, the last one with a file partner; 0x00 against 0xFF makes it red.
    EXPECT_EQ(Background(grid, 2, 21), QColor(255, 0, 0));
}

TEST_F(HexGrid, TypedTextStoresTheLowByte)
{
    // Text that is not hex stores 0 and is not rejected, and a value too wide for a byte keeps its
    // low eight bits: 0x1AB becomes 0xAB.
    struct Case { const char* text; uint8_t stored; } cases[] = {{"zz", 0x00}, {"1AB", 0xAB}, {" 0x7f", 0x7F}, {"5", 0x05}};
    services.makeNor(0x1000, 0x33);
    loader.load(0);
    std::vector<std::tuple<int, int, uint8_t>> edited;
    QObject::connect(&grid, &HexGridModel::byteEdited,
                     [&](int r, int c, uint8_t v) { edited.emplace_back(r, c, v); });
    for (const Case& c : cases) {
        ASSERT_TRUE(grid.setData(grid.index(2, 3), QString::fromLatin1(c.text), Qt::EditRole));
        EXPECT_EQ(grid.page(Half::File)[0x12], c.stored) << c.text;
    }
    // Column 20 is the chip half's byte 2, so this hits the same index 0x12 as file column 3: (2 -
    // 1) * 16 + 2 = 18.
    ASSERT_TRUE(grid.setData(grid.index(2, 20), "C3", Qt::EditRole));
    EXPECT_EQ(grid.page(Half::Chip)[0x12], 0xC3);
    ASSERT_EQ(edited.size(), 5u);
    // The signal carries the grid row and column, not the index in the page.
    EXPECT_EQ(edited.back(), std::make_tuple(2, 20, uint8_t(0xC3)));
}

TEST_F(HexGrid, SmallChipShowsOnePageOfItsSize)
{
    services.makeNor(200);
    EXPECT_EQ(loader.lastPageRow(), 0u);
    loader.load(0);
    EXPECT_EQ(grid.page(Half::File).size(), 200u);
    // 199 = 12 * 16 + 7, which is grid row 13, column 8 once the header and address column are
    // counted.
    EXPECT_EQ(Text(grid, 13, 8), "FF");  // byte 199
    EXPECT_EQ(Text(grid, 13, 9), "");
}

TEST_F(HexGrid, MissingBufferKeepsItsHalf)
{
    services.makeNor(0x1000, 0x22);
    loader.load(0);
    services.hasFile = false;
    services.chipData[0x100] = 0x99;
    // Row 0x10 starts at byte 0x100, where the chip holds the new value; the file half must still
    // hold a page although its buffer is gone.
    loader.load(0x10);
    EXPECT_EQ(grid.page(Half::File), std::vector<uint8_t>(256, 0x22));
    EXPECT_EQ(grid.page(Half::Chip)[0], 0x99);
}

TEST_F(HexGrid, ChecksumsStreamTheFileBufferAndSumTheChipPage)
{
    services.makeNor(0x300000, 0x01);  // three pieces of the streamed sum
    loader.load(0);
    // 0x300000 bytes of 1 add up to 0x300000 for the file, while the chip's sum covers just the
    // 256 bytes shown.
    EXPECT_EQ(loader.bufferChecksums(), std::make_pair(std::u16string(u"00300000"), std::u16string(u"00000100")));
    services.context().file.size = 0;  // no image: the chip size of 0xFF bytes
    // 0x300000 * 0xFF = 0x2FD00000.
    EXPECT_EQ(loader.fileStoreChecksum(), u"2FD00000");
}

// ---- NAND pages: 8 raw blocks of 4 pages of 256 + 16 bytes (d = 1088).

struct NandCase {
    const char* name;
    uint32_t row;
    std::vector<uint16_t> badBlocks;  // listed and skipped when not empty
    // Each pair is half-open: {2, 3} means block 2 alone.
    std::vector<std::pair<uint32_t, uint32_t>> reads;  // raw ranges, in blocks
    uint32_t firstChipBlock;  // the block whose byte the page starts with (-1: 0xFF)
    // Where in that block the page's first byte lies.
    uint32_t firstChipOffset;
    size_t chipPageSize;
};

class NandPages : public HexGrid, public ::testing::WithParamInterface<NandCase> {};

TEST_P(NandPages, ReadBlocksAndBuildThePage)
{
    const NandCase& c = GetParam();
    services.makeNand(8);
    const uint32_t d = services.rawBlock();
    ASSERT_EQ(d, 1088u);
    auto& ctx = services.context();
    if (!c.badBlocks.empty()) {
        ctx.file.nand_skipBadBlocks = true;
        ctx.serialFlash.badBlockList[0] = c.badBlocks;
        // The count is stored apart from the list, so both have to be set and agree.
        ctx.serialFlash.badBlockCount[0] = int32_t(c.badBlocks.size());
    }
    loader.load(c.row);
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (auto [first, last] : c.reads) expected.emplace_back(first * d, last * d);
    EXPECT_EQ(services.nandReads, expected);
    const auto& chipPage = grid.page(Half::Chip);
    ASSERT_EQ(chipPage.size(), c.chipPageSize);
    const uint8_t want = c.firstChipBlock == uint32_t(-1) ? 0xFF : services.nandChip[c.firstChipBlock * d + c.firstChipOffset];
    EXPECT_EQ(chipPage[0], want);
    // The file half is the logical image at the page's address.
    const uint64_t b = uint64_t(c.row) * 16;
    // Bad blocks shift the chip half alone; the file half is always read at the unshifted address.
    EXPECT_EQ(grid.page(Half::File)[0], services.file[b]);
}

// The case table is built outside the fixture and cannot ask the services for the block size; the
// ASSERT_EQ on 1088 in the test ties the two together.
const uint32_t kD = 1088;
// A page shows 256 bytes. Starting 64 bytes into block 2, it fits, so one block is read and the
// page is the remaining 1024 bytes. Starting 64 bytes before that block's end, it runs over, so
// block 3 is read too. With blocks 1 and 3 bad, the good ones are 0, 2, 4, 5, 6 and 7: logical
// block 1 maps to 2 and logical block 2 to 4, while logical block 6 has no good block left, so
// nothing is read and the page is 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, NandPages,
    ::testing::Values(
        NandCase{"InsideBlock", (2 * kD + 64) / 16, {}, {{2, 3}}, 2, 64, kD - 64},
        NandCase{"CrossingIntoNextBlock", (3 * kD - 64) / 16, {}, {{2, 3}, {3, 4}}, 2, kD - 64, kD},
        NandCase{"LastBlockIsRead", (7 * kD) / 16, {}, {{7, 8}}, 7, 0, kD},
        NandCase{"CrossingIntoLastBlock", (7 * kD - 32) / 16, {}, {{6, 7}, {7, 8}}, 6, kD - 32, kD},
        NandCase{"BadBlocksSkipped", (1 * kD) / 16, {1, 3}, {{2, 3}}, 2, 0, kD},
        NandCase{"SecondBadBlockSkipped", (2 * kD) / 16, {1, 3}, {{4, 5}}, 4, 0, kD},
        NandCase{"MappedPastTheChip", (6 * kD) / 16, {1, 3}, {}, uint32_t(-1), 0, kD}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(HexGrid, TooManyBadBlocksShowsTheMessageAndNoRead)
{
    RecordingPrompt prompt;
    ScopedUserPrompt scoped(&prompt);
    services.makeNand(8);
    auto& ctx = services.context();
    ctx.file.nand_skipBadBlocks = true;
    ctx.serialFlash.badBlockCount[0] = 256;
    ctx.serialFlash.badBlockList[0].assign(256, 0);
    loader.load(0);
    EXPECT_TRUE(services.nandReads.empty());
    // The chip half is not left empty: it gets one raw block of 0xFF in place of the read.
    EXPECT_EQ(grid.page(Half::Chip), std::vector<uint8_t>(services.rawBlock(), 0xFF));
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{u"Too many bad blocks..."});
}

}  // namespace
}  // namespace kova::test
