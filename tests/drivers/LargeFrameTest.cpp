// The large serial-flash frame (ChipDll/common LargeFlashFamily): its die and
// window splits, progress, checksum and read-file naming as tables, and its four
// transfers through a minimal plug-in (kvlarge_frame: 4-byte opcodes) against the
// generic emulated NOR chip of 32 MiB.
#include <gtest/gtest.h>

#include <fstream>

#include "DriverHarness.h"
#include "kova/chipdrv/LargeFlashFamily.h"
#include "kova/lib/usblink.h"

namespace kova::test {
namespace {

using chipdrv::DiePart;
namespace cd = chipdrv;

// Tests the large-flash helpers first as plain functions against expected values, then the
// transfers of the plug-in through a harness with an emulated chip. The fixture opens the library
// and binds the harness context before a transfer test runs. Programming takes its bytes from the
// program buffer, starting at the range passed in, while verifying takes them from the image,
// counted from the context's operation range, so a test that swaps the image has to set that range
// as well. Results are judged by chip content, read store, files written, progress or the recorded
// trace.
constexpr uint32_t kFrameChip = 32 * MiB;
constexpr uint32_t k128MiB = 128 * MiB;

// One range in whole-chip addresses, end exclusive, with the parts expected from it. Part
// addresses restart at 0 in the second die.
struct DieCase {
    const char* name;
    CAddressRange range;
    std::vector<std::tuple<unsigned, uint32_t, uint32_t>> parts;  // die, start, end in die addresses
};

TEST(LargeFrameSplit, RangesAreCutAtTheDieBoundaryOfATwoDiePart)
{
    // The one-byte crossing shows the arithmetic: the dies meet at 0x4000000, so 0x3FFFFFF to
    // 0x4000001 leaves the last byte of die 0 and byte 0 of die 1, given as 0 to 1.
    const DieCase cases[] = {
        {"second die only", {64 * MiB, 65 * MiB}, {{1, 0, MiB}}},
        {"first die only", {0, 64 * MiB}, {{0, 0, 64 * MiB}}},
        {"crossing", {63 * MiB, 65 * MiB}, {{0, 63 * MiB, 64 * MiB}, {1, 0, MiB}}},
        {"crossing by one byte each", {0x3FFFFFF, 0x4000001}, {{0, 0x3FFFFFF, 0x4000000}, {1, 0, 1}}},
        {"whole chip", {0, k128MiB}, {{0, 0, 64 * MiB}, {1, 0, 64 * MiB}}},
        {"empty", {5, 5}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::tuple<unsigned, uint32_t, uint32_t>> got;
        for (const DiePart& p : cd::SplitDies(c.range, k128MiB, 2)) {
            got.emplace_back(p.die, p.range.start, p.range.end);
            // Adding dieBase to a die address gives the chip address back: for die 1, start 0
            // becomes 0x4000000.
            EXPECT_EQ(p.dieBase, p.die * 64 * MiB) << c.name;
        }
        // Comparing whole vectors also fixes the order and the number of parts, so an empty range
        // must give no part rather than one of zero length.
        EXPECT_EQ(got, c.parts) << c.name;
    }
}

TEST(LargeFrameSplit, DieRangesAreCutInto16MiBWindows)
{
    // Windows keep the addresses of the range they came from; they are not rebased to 0 as die
    // parts are.
    struct Case {
        CAddressRange range;
        std::vector<std::pair<uint32_t, uint32_t>> windows;
    };
    // A window ends exactly on a multiple of 0x1000000 and the next starts there. 0xFFFF00 to
    // 0x1000100 thus gives two pieces of 0x100 bytes, and a range ending on a boundary gets no
    // empty window after it.
    const Case cases[] = {
        {{0, 0x1000000}, {{0, 0x1000000}}},
        {{0xFFFF00, 0x1000100}, {{0xFFFF00, 0x1000000}, {0x1000000, 0x1000100}}},
        {{0, 64 * MiB},
         {{0, 0x1000000}, {0x1000000, 0x2000000}, {0x2000000, 0x3000000}, {0x3000000, 0x4000000}}},
        {{0x1800000, 0x2000000}, {{0x1800000, 0x2000000}}},
        {{7, 7}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const auto& w : cd::SplitWindows(c.range)) got.emplace_back(w.start, w.end);
        EXPECT_EQ(got, c.windows) << std::hex << c.range.start << "-" << c.range.end;
    }
}

TEST(LargeFrameSplit, ProgressRunsOverTheWindowsOfAPart)
{
    // The arguments are the amount done, the total, the window's index and the number of windows.
    // Half of window 1 of 2 is 75 percent; with base 20 and span 60 that becomes 20 + 45 = 65.
    // Fractions are cut, not rounded: 99 of 100 in the last of four windows is 99.75 and reports
    // 99.
    EXPECT_EQ(cd::WindowProgress(0, 100, 0, 1), 0);
    EXPECT_EQ(cd::WindowProgress(50, 100, 0, 1), 50);
    EXPECT_EQ(cd::WindowProgress(0, 100, 2, 4), 50);
    EXPECT_EQ(cd::WindowProgress(99, 100, 3, 4), 99);
    EXPECT_EQ(cd::WindowProgress(50, 100, 1, 2, 20, 60), 65);  // scaled into 20 + 60
}

TEST(LargeFrameSplit, Crc32AndOpcodeForms)
{
    const std::string text = "123456789";
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // The result is inverted at the end: this is the usual CRC-32 check value for these nine
    // digits, and with no bytes the start value 0xFFFFFFFF comes back as 0.
    EXPECT_EQ(cd::Crc32OfBytes(0xFFFFFFFF, bytes), 0xCBF43926u);
    EXPECT_EQ(cd::Crc32OfBytes(0xFFFFFFFF, {}), 0u);
    // Opcodes are mapped in both directions, between the form with three address bytes and the one
    // with four: block erase here, then fast read, quad read and quad page program.
    EXPECT_EQ(cd::FourByteOpcode(0xD8), 0xDC);
    EXPECT_EQ(cd::ThreeByteOpcode(0x0C), 0x0B);
    EXPECT_EQ(cd::ThreeByteOpcode(0x6C), 0x6B);
    EXPECT_EQ(cd::ThreeByteOpcode(0x34), 0x32);
    EXPECT_TRUE(cd::IsFourByteOpcode(0x12));
    EXPECT_FALSE(cd::IsFourByteOpcode(0x02));
}

TEST(LargeFrameSplit, AReadFileTakesTheFirstFreeNumberedName)
{
    ScratchFolder folder;
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // name is asked for.
    auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
    auto wide = [](const std::filesystem::path& p) { return p.u16string(); };
    const auto dump = folder.path() / "dump.bin";
    EXPECT_EQ(cd::FreeReadFileName(wide(dump)), wide(dump));
    touch(dump);
    // The number goes before the extension, and counting starts at 1.
    EXPECT_EQ(cd::FreeReadFileName(wide(dump)), wide(folder.path() / "dump(1).bin"));
    touch(folder.path() / "dump(1).bin");
    EXPECT_EQ(cd::FreeReadFileName(wide(dump)), wide(folder.path() / "dump(2).bin"));

    // No dot in the file name (a dot in the folder's name does not count).
    std::filesystem::create_directories(folder.path() / "a.b");
    // Searching the whole path for the last dot would find the one in "a.b" and put the number
    // into the folder's name.
    touch(folder.path() / "a.b" / "dump");
    EXPECT_EQ(cd::FreeReadFileName(wide(folder.path() / "a.b" / "dump")), wide(folder.path() / "a.b" / "dump(1)"));

    // A name that does not fit the context's 256-character field.
    EXPECT_EQ(cd::FreeReadFileName(wide(folder.path() / (std::string(300, 'n') + ".bin"))), std::nullopt);
}

// ---------------------------------------------------------------------------
// Transfers through kvlarge_frame

ChipSetup FrameChip()
{
    // At 32 MiB the chip exceeds the 16 MiB that three address bytes can reach, so it has two
    // windows and the upper one needs four-byte addressing.
    return {ChipRecord(u"GENERIC256", u"Generic_Large", u"kvlarge_frame", 0xEF4019, kFrameChip, 0x10000),
            "spi-nor",
            {{"four_byte", "yes", 0}},
            3};
}

class LargeFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library has to be open before a context can be bound to it. A failed ASSERT here
        // keeps the test body from running.
        ASSERT_TRUE(h.open("kvlarge_frame"));
        ASSERT_TRUE(h.bind(h.ctx()));
    }

    // The loaded image and the program buffer of a whole-chip job.
    void loadImage(const std::vector<uint8_t>& image)
    {
        // With the operation range starting at 0, image byte n stands for chip address n until a
        // test sets another range.
        h.setImage(image);
        h.setProgramBuffer(image);
        h.ctx().runtime.OperationRange = {0, uint32_t(image.size())};
    }

    // GoogleTest builds a new fixture object for each test, so chip content, context and trace do
    // not carry over.
    DriverHarness h{{FrameChip()}};
};

TEST_F(LargeFrame, ProgramVerifyReadAndBlankCheckAcrossWindows)
{
    const auto image = Pattern(kFrameChip, 7);
    loadImage(image);
    // Across the first window boundary, a remainder of 100 bytes in each unit size.
    const CAddressRange range{0xFFFF00 - 100, 0x1000100 + 100};
    // The range runs from 0xFFFE9C to 0x1000164: 712 bytes, 356 on each side of the 16 MiB
    // boundary, and each side is 256 + 100.
    std::vector<uint8_t> part(image.begin() + range.start, image.begin() + range.end);
    h.setProgramBuffer(part);
    EXPECT_TRUE(h.program(range));
    EXPECT_FALSE(h.traceFault());
    auto content = h.content();
    EXPECT_TRUE(std::equal(part.begin(), part.end(), content.begin() + range.start));
    // The neighbours on both sides must stay erased; range.end is exclusive and so is itself a
    // neighbour.
    EXPECT_EQ(content[range.start - 1], 0xFF);
    EXPECT_EQ(content[range.end], 0xFF);
    EXPECT_EQ(h.ctx().chip.getProgress(), 100);

    h.setImage(part);  // image byte 0 is the operation range's start
    // Left at 0, the operation range would pair chip address 0xFFFE9C with the same offset in an
    // image of just 712 bytes.
    h.ctx().runtime.OperationRange = range;
    EXPECT_TRUE(h.verify(range, range));
    EXPECT_TRUE(h.read(range));
    EXPECT_EQ(h.readStore(range.end - range.start), part);
    // Starting one byte early takes in the last programmed byte, which is enough to fail the
    // check.
    EXPECT_FALSE(h.blankCheck({range.end - 1, range.end + 0x1000}));
    EXPECT_EQ(h.ctx().chip.getProgress(), 100);
    EXPECT_TRUE(h.blankCheck({range.end, kFrameChip}));
    EXPECT_TRUE(h.blankCheck({0, range.start}));
}

TEST_F(LargeFrame, AThousandByteProgramAndReadMoveEveryByte)
{
    const auto image = Pattern(1000, 3);
    loadImage(image);
    // The start is the first address of the second window, and 1000 is 3 * 256 + 232, so the
    // length does not come out even in 256-byte pages.
    EXPECT_TRUE(h.program({0x1000000, 0x1000000 + 1000}));
    EXPECT_TRUE(h.read({0x1000000, 0x1000000 + 1000}));
    EXPECT_EQ(h.readStore(1000), image);
    // A read shorter than one unit is a read too.
    EXPECT_TRUE(h.read({0x1000000 + 10, 0x1000000 + 30}));
    // The store begins with the first byte read, so chip offset 10 lands at store index 0.
    EXPECT_EQ(h.readStore(20), std::vector<uint8_t>(image.begin() + 10, image.begin() + 30));
}

TEST_F(LargeFrame, VerifyComparesOnlyInsideTheOperationRange)
{
    const auto image = Pattern(0x20000, 4);
    loadImage(image);
    h.setContent(image);
    auto content = h.content();
    h.ctx().runtime.OperationRange = {0x1000, 0x20000};  // image byte 0 is chip address 0x1000
    // Dropping the last 0x1000 bytes leaves 0x1F000, which fills 0x1000 to 0x20000 exactly.
    std::vector<uint8_t> shifted(image.begin(), image.end() - 0x1000);
    std::copy(shifted.begin(), shifted.end(), content.begin() + 0x1000);
    content[0x10] ^= 0xFF;  // outside the operation range
    h.setContent(content);
    EXPECT_TRUE(h.verify({0, 0x20000}, {0, 0x20000}));
    EXPECT_TRUE(h.verify({0x100000, 0x200000}, {0, 0}));  // wholly outside: nothing compared

    content[0x1FFFF] ^= 0x01;  // the last byte inside
    h.setContent(content);
    // Cleared so that the 100 below must come from the failing verify and not from the passing
    // ones before it.
    h.ctx().chip.setProgress(0);
    EXPECT_FALSE(h.verify({0, 0x20000}, {0, 0x20000}));
    EXPECT_EQ(h.ctx().chip.getProgress(), 100);
}

TEST_F(LargeFrame, AReadToAFileTakesANumberedNameWhenTheFileExists)
{
    const auto image = Pattern(0x3000, 5);
    h.setContent(image);
    ScratchFolder folder;
    const auto requested = folder.path() / "dump.bin";
    std::ofstream(requested) << "old";
    // This flag sends the read to the file named in readToFilePath instead of the read store.
    h.ctx().is_EditSaveChipMem = true;
    h.ctx().readToFilePath[0] = requested.u16string();
    auto fn = h.get(chip::exports::RangeRead);
    CAddressRange range{0, 0x3000};
    ASSERT_TRUE(fn(&h.ctx(), &range, 0));
    const auto used = folder.path() / "dump(1).bin";
    // The plug-in reports the name it really used through the context, where the host can find it.
    EXPECT_EQ(std::u16string(h.ctx().readToFileName[0].data()), used.u16string());
    std::ifstream in(used, std::ios::binary);
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, image);
}

TEST_F(LargeFrame, AReadToAFileThatFailsLeavesNoPartialFile)
{
    h.setContent(Pattern(0x3000, 5));
    ScratchFolder folder;
    h.ctx().is_EditSaveChipMem = true;
    h.ctx().readToFilePath[0] = (folder.path() / "dump.bin").u16string();
    // The second packet fails, so the read breaks off after some data has already arrived.
    h.programmer().failNthBulkPacket(2);
    auto fn = h.get(chip::exports::RangeRead);
    CAddressRange range{0, 0x3000};
    EXPECT_FALSE(fn(&h.ctx(), &range, 0));
    h.ctx().is_EditSaveChipMem = false;
    EXPECT_EQ(CountEntries(folder.path()), 0u) << "neither the file nor a temporary one";
}

TEST_F(LargeFrame, BadInputIsRefusedBeforeAnyChipAccess)
{
    loadImage(Pattern(0x1000, 6));
    // Drops what opening and binding left in the trace, so the empty check below speaks for the
    // refused calls alone.
    h.clearTrace();
    EXPECT_FALSE(h.read({kFrameChip - 0x100, kFrameChip + 0x100}));  // past the chip's end
    EXPECT_FALSE(h.blankCheck({0x2000, 0x1000}));            // backwards
    h.ctx().is_EditSaveChipMem = true;
    h.ctx().readToFilePath[0] = u"/tmp/" + std::u16string(300, u'x');
    EXPECT_FALSE(h.read({0, 0x1000}));
    // Reset so that the reads further down are not refused for the overlong path instead.
    h.ctx().is_EditSaveChipMem = false;
    // kFrameChip is valid as an exclusive end but not as a start, so even one byte from there is
    // refused.
    EXPECT_FALSE(h.program({kFrameChip, kFrameChip + 1}));
    EXPECT_TRUE(h.chipFrames().empty());

    // A closed programmer gets no request at all.
    CUSB_CloseUSB();
    h.clearTrace();
    EXPECT_FALSE(h.read({0, 0x1000}));
    EXPECT_FALSE(h.program({0, 0x1000}));
    // The whole trace is checked here, control requests and set-ups included, not just the frames
    // that reached a chip.
    EXPECT_TRUE(h.programmer().trace().empty());
}

}  // namespace
}  // namespace kova::test
