// SPI-NAND bad blocks and the NAND batch against the memory test driver: the
// scan's table into the context and its report, a failed scan that leaves no
// table, the guarded-area check, and the NAND batch stopping at its first failure.
#include "NandFixture.h"
#include "ProjectTestAccess.h"

namespace kova::test {
namespace {

// Runs the engine's bad-block scan, its guarded-area check and its NAND batch on programmer 0, and
// checks the context, the messages and the transfers that reached the driver. setTable gives the
// driver a table of block numbers ended by 0xFFFF; NandScanBadBlock brings it into the context,
// where list() and count() read it. The guard test skips the scan and writes the context's list
// directly. The batch test runs its cases on one engine, so each case must first set the images,
// chip contents, failure switch and options again.
class NandBadBlocks : public NandFixture {
protected:
    void TearDown() override
    {
        // Done before the base class's TearDown, while the engine is still there. The null check
        // covers a SetUp that failed before an engine was made, since TearDown runs even then.
        if (engine_) engine_->programmer(0).inBatch.store(false);
        NandFixture::TearDown();
    }
    void setTable(const std::vector<uint16_t>& words) const
    {
        // The driver's function is looked up by name and cast, so the compiler cannot check this
        // signature against the driver's. The size passed is a number of words, not bytes.
        driver_.function<void (*)(const uint16_t*, size_t)>("MemoryChip_SetBadBlockTable")(words.data(), words.size());
    }
    // Joins the kinds in the order of the transfers, so a run of scan, blank check, program and
    // verify reads as "SKPV" and one comparison checks both the steps and their order.
    std::string kinds() const
    {
        std::string out;
        for (const auto& t : transfers()) out += t.kind;
        return out;
    }
    void loadOneImage()
    {
        describeImages({{0, 1}}, {writeFile("image0", Counting(BS, 1))});
        ASSERT_TRUE(engine_->ReadNandFileContents());
        // Drops the lines of the load, so that the next messages() call returns only those of the
        // batch.
        messages();
    }
    const std::vector<uint16_t>& list() { return ctx().serialFlash.badBlockList[0]; }
    int32_t count() { return ctx().serialFlash.badBlockCount[0]; }
};

std::vector<uint16_t> Numbers(uint16_t first, size_t n)
{
    std::vector<uint16_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint16_t(first + i);
    return out;
}

TEST_F(NandBadBlocks, ScanReadsTheTableUpToItsEnd)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> table;
        bool ok;
        int32_t count;
        std::u16string line;
    };
    // The largest table accepted: the numbers 1 to 255 and the end mark, 256 words in all. The
    // last case has 256 numbers and no mark, and is refused with a count of 256.
    auto full = Numbers(1, 255);
    full.push_back(0xFFFF);
    const Case cases[] = {
        {"two", {12, 45, 0xFFFF}, true, 2, u"Bad Block(s): 12,  45"},
        {"none", {0xFFFF, 7}, true, 0, u"No Bad Block."},
        {"255 and the end", full, true, 255, u"End Skip Bad Block"},
        {"256 without end", Numbers(1, 256), false, 256, u"Error: Bad Blocks more than 255 Blocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTable(c.table);
        EXPECT_EQ(engine_->NandScanBadBlock(0, 0), c.ok);
        // Set even in the refused case, because a table was read there. A scan whose transfer
        // fails leaves it false, as the next test shows.
        EXPECT_TRUE(ctx().nand_BBTScanned[0]);
        EXPECT_EQ(count(), c.count);
        auto expected = c.table;
        const auto end = std::find(expected.begin(), expected.end(), 0xFFFF);
        // Cuts what follows the end mark: {0xFFFF, 7} becomes {0xFFFF}, so the 7 must not reach
        // the context. A table without a mark is expected whole.
        if (end != expected.end()) expected.erase(end + 1, expected.end());
        EXPECT_EQ(list(), expected) << "the numbers and the end mark";
        EXPECT_TRUE(contains(messages(), c.line));
    }
}

TEST_F(NandBadBlocks, AFailedScanLeavesNoTable)
{
    setTable({12, 0xFFFF});
    // This scan must succeed first, so that the failing one has a table to clear.
    ASSERT_TRUE(engine_->NandScanBadBlock(0, 0));
    failTransfers(true);
    EXPECT_FALSE(engine_->NandScanBadBlock(0, 0));
    EXPECT_FALSE(ctx().nand_BBTScanned[0]);
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(contains(messages(), u"Error: Failed to scan Bad Block(s)"));
    EXPECT_FALSE(ProjectTestAccess::NnandShowBBTInfo(*engine_, 0)) << "the failed scan is not taken as a table later";
}

TEST_F(NandBadBlocks, GuardedAreasAllowTheirBadBlocks)
{
    Context::CFileContext& file = ctx().file;
    EXPECT_FALSE(ProjectTestAccess::NandCheckGAD(*engine_, 0));
    EXPECT_TRUE(contains(messages(), u"Error: No file loaded, operation aborted!"));

    describeImages({{0, 1}}, {u"image0"});
    // Two bad blocks inside the area from 100 to 199: an allowance of 1 in nand_guardC fails the
    // check, and 2 passes it. The refusal is shown in a prompt, not as a message line.
    setBadBlocks({150, 160});
    file.nand_guardValue = 1;
    file.nand_guardA = {100};
    file.nand_guardB = {199};
    file.nand_guardC = {1};
    EXPECT_FALSE(ProjectTestAccess::NandCheckGAD(*engine_, 0));
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"Error: Guarded area index 0 "});
    file.nand_guardC = {2};
    EXPECT_TRUE(ProjectTestAccess::NandCheckGAD(*engine_, 0));
}

// One NAND batch per case: the chip steps (S scan, K blank check, E erase,
// P program, V verify) and a line of the outcome.
TEST_F(NandBadBlocks, NandBatchRunsItsStepsAndStopsAtTheFirstFailure)
{
    struct Case {
        const char* name;
        int option;
        bool erase, imageLoaded, chipWritten, scanFails, verify;
        bool ok;
        const char* steps;
        std::u16string line;
    };
    // Option 0 scans and checks for blank, then erases only a written chip; option 1 goes by the
    // erase flag and does neither. The case without an image asks for an erase yet has no steps:
    // the image is checked before the chip is touched.
    const Case cases[] = {
        {"blank chip", 0, false, true, false, false, true, true, "SKPV", u"The chip is blank"},
        {"written chip", 0, false, true, true, false, false, true, "SKESP", u"A whole chip erased"},
        {"erase asked", 1, true, true, true, false, false, true, "ESP", u"A whole chip erased"},
        {"without erase", 1, false, true, true, false, false, true, "P", u"Warning: Batch without erase."},
        {"no image", 1, true, false, true, false, false, false, "", u"Error: No file loaded, operation aborted!"},
        {"undefined option", 7, true, true, true, false, false, false, "", u"Error: Undefined operation!"},
        {"scan fails", 0, false, true, true, true, false, false, "S", u"Error: Failed to scan Bad Block(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.imageLoaded) loadOneImage();
        else describeImages({}, {});
        resetChip(kChip, c.chipWritten ? 0x00 : 0xFF);
        failTransfers(c.scanFails);
        ctx().BatchNand_SelectedOption = c.option;
        ctx().BatchNand_Erase = c.erase;
        ctx().BatchNand_VerifyAfterCompletion = c.verify;

        EXPECT_EQ(ProjectTestAccess::threadPredefinedNandBatchSequences(*engine_, 0), c.ok);
        EXPECT_EQ(kinds(), c.steps);
        const auto lines = messages();
        EXPECT_TRUE(contains(lines, c.line)) << platform::Utf16ToUtf8(c.line);
        // This line comes after failures too, so it says nothing about success; the return value
        // and the LED state, 3 or 2, do.
        EXPECT_TRUE(contains(lines, u"Operation completed. "));
        EXPECT_EQ(programmer().leds().state, c.ok ? 3u : 2u);
        EXPECT_FALSE(engine_->programmer(0).inBatch.load());
    }
}

}  // namespace
}  // namespace kova::test
