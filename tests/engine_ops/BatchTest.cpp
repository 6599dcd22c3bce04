// Whole-chip blank check and erase, the serial-flash batch sequence and the range
// update against a chip held in memory: which chip steps each batch option and
// switch runs (as the driver saw them), where a failed step stops the batch, and
// which erase units a range update erases and programs.
#include "OperationsFixture.h"
#include "ProjectTestAccess.h"
#include "RangeUpdatePlan.h"

namespace kova::test {
namespace {

using address_util::CAddressRange;

constexpr uint32_t kBatchChip = 0x40000;
constexpr uint32_t kUnit = 0x1000;

class Batch : public OperationsFixture {
protected:
    void SetUp() override
    {
        OperationsFixture::SetUp();
        memory::memory_id chip = NorChip(kBatchChip);
        chip.EraseUnitInByte = kUnit;
        chip.SectorSizeInByte = kUnit;
        startEngine(chip);
        engine_->setWorkingSizes(kBatchChip, engine_->blockSize(), engine_->pageSize());
        ctx().runtime.InvokeFrom = 2;  // the batch command
        ctx().Batch_EngbleWithoutErase = false;
    }
    void TearDown() override
    {
        if (engine_) engine_->programmer(0).inBatch.store(false);
        OperationsFixture::TearDown();
    }
    // The kinds of the driver's transfers in order ("KEP": blank check, erase, program).
    std::string kinds() const
    {
        std::string out;
        for (const auto& t : transfers()) out += t.kind;
        return out;
    }
    std::vector<CAddressRange> rangesOf(char kind) const
    {
        std::vector<CAddressRange> out;
        for (const auto& t : transfers())
            if (t.kind == kind) out.push_back(t.range);
        return out;
    }
    void clearTransfers() const
    {
        const auto content = chipBytes(0, kBatchChip);
        resetChip(kBatchChip);
        fillChip(content);
    }
};

TEST_F(Batch, BlankChecksAndErasesTheWholeChip)
{
    ASSERT_TRUE(ProjectTestAccess::threadBlankCheck(*engine_, 0));
    EXPECT_EQ(rangesOf('K'), (std::vector<CAddressRange>{{0, kBatchChip}}));
    EXPECT_TRUE(contains(messages(), u"The chip is blank"));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x01);
    EXPECT_EQ(programmer().leds().state, 3u);

    fillChip(Counting(0x100));
    EXPECT_FALSE(ProjectTestAccess::threadBlankCheck(*engine_, 0));
    auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Warning: The chip is NOT blank"));
    EXPECT_TRUE(contains(lines, u"Operation completed. "));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x30);
    EXPECT_EQ(programmer().leds().state, 2u);

    ASSERT_TRUE(ProjectTestAccess::threadEraseWholeChip(*engine_, 0));
    EXPECT_EQ(chipBytes(0, kBatchChip), std::vector<uint8_t>(kBatchChip, 0xFF));
    lines = messages();
    EXPECT_TRUE(contains(lines, u"Erasing a whole chip ..."));
    EXPECT_TRUE(contains(lines, u"A whole chip erased"));

    failTransfers(true);
    EXPECT_FALSE(ProjectTestAccess::threadEraseWholeChip(*engine_, 0));
    EXPECT_TRUE(contains(messages(), u"Error: Failed to erase a whole chip"));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x40);
}

TEST_F(Batch, AnEraseInsideABatchLeavesTheCompletionToTheBatch)
{
    engine_->programmer(0).inBatch.store(true);
    engine_->InitLED(0);
    ASSERT_TRUE(ProjectTestAccess::threadEraseWholeChip(*engine_, 0));
    EXPECT_FALSE(contains(messages(), u"Operation completed. "));
    EXPECT_EQ(programmer().leds().state, 1u) << "busy, neither pass nor fail";
}

// One batch run per case: its outcome, the chip steps the driver saw and a line
// that must be among the messages.
struct BatchCase {
    const char* name;
    int option;
    bool chipWritten;     // the chip holds data before the batch
    bool withoutErase;    // Batch_EngbleWithoutErase
    bool verify;          // Batch_VerifyAfterCompletion
    bool identify;        // Batch_IdentifyBeforeOperation, with a chip that answers another ID
    bool imageLoaded;
    bool ok;
    const char* steps;    // K blank check, E erase, P program, V verify, R read, B unit erase
    const char16_t* line;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class BatchOptions : public Batch, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchOptions, RunTheirStepsAndStopAtTheFirstFailure)
{
    const BatchCase& c = GetParam();
    const auto image = Counting(0x3000, 1);
    if (c.imageLoaded) loadImage(image);
    if (c.chipWritten) fillChip(Counting(0x2000, 9));
    clearTransfers();
    ctx().Batch_SelectedOption = c.option;
    ctx().Batch_EngbleWithoutErase = c.withoutErase;
    ctx().Batch_VerifyAfterCompletion = c.verify;
    ctx().Batch_IdentifyBeforeOperation = c.identify;
    if (c.identify) engine_->getChipId(0).UniqueID = 0xC22018;  // the socket holds a W25Q128JV

    EXPECT_EQ(ProjectTestAccess::threadPredefinedBatchSequences(*engine_, 0), c.ok);
    EXPECT_EQ(kinds(), c.steps);
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, c.line)) << platform::Utf16ToUtf8(c.line);
    EXPECT_TRUE(contains(lines, u"Operation completed. "));
    EXPECT_EQ(ctx().runtime.getResult(), c.ok);
    EXPECT_EQ(programmer().leds().state, c.ok ? 3u : 2u);
    EXPECT_FALSE(engine_->programmer(0).inBatch.load());
    if (c.ok && c.option != 0) {
        EXPECT_EQ(chipBytes(0, image.size()), image);
    }
    if (!c.ok) {
        EXPECT_TRUE(rangesOf('P').empty()) << "a failed batch writes nothing";
    }
}

const BatchCase kBatchCases[] = {
    {"NoChipStepFailsWithItsReason", 0, true, false, true, false, true, false, "",
     u"Warning: No batch step is selected."},
    {"BlankChipIsNotErased", 1, false, false, false, false, true, true, "KP", u"The chip is blank"},
    {"WrittenChipIsErasedFirst", 1, true, false, false, false, true, true, "KEP", u"A whole chip erased"},
    {"WrittenChipWithoutErase", 1, true, true, false, false, true, false, "K", u"Error: Chip is not blank."},
    {"EraseAndProgram", 2, true, false, false, false, true, true, "EP", u"Programming OK."},
    {"ProgramWithoutErase", 2, false, true, false, false, true, true, "P", u"Warning: Batch without erase."},
    {"VerifyAfterwards", 2, true, false, true, false, true, true, "EPV", u"Verify OK."},
    {"UndefinedOption", 9, true, false, true, false, true, false, "", u"Error: Undefined operation!"},
    {"NoImage", 2, true, false, true, false, false, false, "", u"Error: No file loaded, operation aborted!"},
    {"WrongChip", 2, true, false, true, true, true, false, "", u"Error: Chip ID is wrong"},
    {"RangeUpdate", 3, true, false, false, false, true, true, "RBBPPP",
     u"Update memory only on sector locations(3 in total) with content difference."},
};

INSTANTIATE_TEST_SUITE_P(Table, BatchOptions, ::testing::ValuesIn(kBatchCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(Batch, SetsTheFillByteAndTheRegionLengthOfTheOption)
{
    loadImage(Counting(0x100));
    ctx().Batch_PaddingCharacterWhenDownloadWithBlankCheck = 0x11;
    ctx().Batch_PaddingCharacterWhenDownloadWithNoBlankCheck = 0x22;
    ctx().Batch_SelectedOption = 1;
    ProjectTestAccess::threadPredefinedBatchSequences(*engine_, 0);
    EXPECT_EQ(ctx().runtime.paddingCharacter, 0x11);
    ctx().Batch_SelectedOption = 2;
    ProjectTestAccess::threadPredefinedBatchSequences(*engine_, 0);
    EXPECT_EQ(ctx().runtime.paddingCharacter, 0x22);

    ctx().Batch_SelectedOption = 5;
    ctx().Batch_RegionOption = 1;
    ctx().Batch_RegionAddrFrom[1] = 0x1000;
    ctx().Batch_RegionAddrEnd[1] = 0x1FFF;
    ProjectTestAccess::threadPredefinedBatchSequences(*engine_, 0);
    EXPECT_EQ(ctx().regionLength[1], 0x1000u);
}

// ---- range update ----

// The content every range-update case starts from: data in the first 0x8000
// bytes, the rest erased.
std::vector<uint8_t> StartContent()
{
    std::vector<uint8_t> content(kBatchChip, 0xFF);
    const auto data = Counting(0x8000, 5);
    std::copy(data.begin(), data.end(), content.begin());
    return content;
}

struct UpdateCase {
    const char* name;
    int option;
    uint32_t S, E;                            // the download range
    std::vector<uint32_t> changed;            // image bytes (offsets) that differ from the chip
    uint32_t imageSize;
    uint32_t lockStart, lockLength;           // option 4
    uint32_t regionLength;                    // option 5 with region erase
    std::vector<uint32_t> erased, programmed; // unit starts
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class RangeUpdates : public Batch, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(RangeUpdates, EraseAndProgramOnlyTheUnitsThatChange)
{
    const UpdateCase& c = GetParam();
    const auto start = StartContent();
    // The image equals the chip from S on, but for the changed offsets.
    std::vector<uint8_t> image(start.begin() + c.S, start.begin() + c.S + c.imageSize);
    for (uint32_t at : c.changed) image[at] ^= 0x5A;
    loadImage(image);
    fillChip(start);
    clearTransfers();

    ctx().Batch_SelectedOption = c.option;
    ctx().LockStartFrom = c.lockStart;
    ctx().LockLength = c.lockLength;
    if (c.regionLength) {
        ctx().Batch_RegionOption = 0;
        ctx().regionLength[0] = c.regionLength;
        ctx().Batch_EnableRegionErase = true;
        ctx().Batch_RegionProgram = true;
    }
    ctx().runtime.OperationRange = CAddressRange(c.S, c.E);
    engine_->programmer(0).inBatch.store(true);
    ASSERT_TRUE(ProjectTestAccess::RangeUpdate(*engine_, 0));

    std::vector<CAddressRange> erased, programmed;
    for (uint32_t at : c.erased) erased.emplace_back(at, at + kUnit);
    for (uint32_t at : c.programmed) programmed.emplace_back(at, at + kUnit);
    EXPECT_EQ(rangesOf('B'), erased);
    EXPECT_EQ(rangesOf('P'), programmed);
    EXPECT_EQ(rangesOf('E'), std::vector<CAddressRange>{}) << "no whole-chip erase";

    // The chip: its old content with the image at S; the lock range as it was;
    // the region blank after the image.
    auto expected = start;
    std::copy(image.begin(), image.end(), expected.begin() + c.S);
    if (c.regionLength) std::fill(expected.begin() + c.S + c.imageSize, expected.begin() + c.S + c.regionLength, 0xFF);
    if (c.lockLength)
        std::copy_n(start.begin() + c.lockStart, c.lockLength, expected.begin() + c.lockStart);
    EXPECT_EQ(chipBytes(0, kBatchChip), expected);
    if (c.programmed.empty()) {
        EXPECT_TRUE(contains(messages(), u"Contents identical, update skipped  ..."));
    }
}

const UpdateCase kUpdateCases[] = {
    {"Unchanged", 3, 0, 0x3000, {}, 0x3000, 0, 0, 0, {}, {}},
    {"OneByte", 3, 0, 0x3000, {0x1234}, 0x3000, 0, 0, 0, {0x1000}, {0x1000}},
    {"UnitBoundary", 3, 0, 0x3000, {0x1FFF, 0x2000}, 0x3000, 0, 0, 0, {0x1000, 0x2000}, {0x1000, 0x2000}},
    {"BlankUnitIsNotErased", 3, 0x7800, 0x9000, {0x7FF, 0x900}, 0x1800, 0, 0, 0, {0x7000}, {0x7000, 0x8000}},
    // The lock covers the whole second unit: only the first is rewritten.
    {"LockRangeNotAtZero", 4, 0x2000, 0x4000, {0x10, 0x1100, 0x1FFF}, 0x2000, 0x3000, 0x1000, 0, {0x2000}, {0x2000}},
    {"LockRangeInsideAUnit", 4, 0x2000, 0x4000, {0x810, 0x1800}, 0x2000, 0x2800, 0x100, 0, {0x3000}, {0x3000}},
    {"RegionErase", 5, 0x4000, 0x6000, {}, 0x800, 0, 0, 0x2000, {0x4000, 0x5000}, {0x4000, 0x5000}},
};

INSTANTIATE_TEST_SUITE_P(Table, RangeUpdates, ::testing::ValuesIn(kUpdateCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(Batch, UpdatesThroughAWholeChipEraseWithoutABlockErase)
{
    const auto image = Counting(0x800, 3);
    loadImage(image);
    ctx().serialFlash.SerialFlashCmdTable.blockErase = 0;
    ctx().Batch_SelectedOption = 3;
    ctx().runtime.OperationRange = CAddressRange(0x1000, 0x1800);
    engine_->programmer(0).inBatch.store(true);

    // A blank chip is programmed without an erase.
    ASSERT_TRUE(ProjectTestAccess::RangeUpdate(*engine_, 0));
    EXPECT_EQ(kinds(), "RP");
    EXPECT_TRUE(contains(messages(), u"Chip blank, Erase skipped"));

    // A written chip is erased and gets its old content back around the image.
    auto content = StartContent();
    fillChip(content);
    clearTransfers();
    ASSERT_TRUE(ProjectTestAccess::RangeUpdate(*engine_, 0));
    EXPECT_EQ(kinds(), "REP");
    EXPECT_EQ(rangesOf('P'), (std::vector<CAddressRange>{{0, kBatchChip}}));
    std::copy(image.begin(), image.end(), content.begin() + 0x1000);
    EXPECT_EQ(chipBytes(0, kBatchChip), content);
    EXPECT_TRUE(contains(messages(), u"Chip Not blank, Erase first"));
}

TEST(RangeUpdatePlan, ListsSegmentsOnceAndBoundsEveryCopy)
{
    using namespace engine;
    std::vector<uint8_t> old(0x4000, 0xFF), wanted(0x4000, 0xFF);
    old[0x100] = 0;                    // segment 0 is not blank
    wanted[0x100] = 1, wanted[0x1FF] = 1;
    wanted[0x3FFF] = 0;
    CSegmentList differing{0x1000, {}};
    CollectDifferingSegments(differing, old, wanted);
    EXPECT_EQ(differing.starts, (std::vector<uint32_t>{0, 0x3000}));
    EXPECT_EQ(SelectNonBlankSegments(differing, 0x1000, old).starts, std::vector<uint32_t>{0});
    EXPECT_TRUE(IsAllFF({}));

    // An image longer than the read leaves the content's size as it is.
    UpdateSettings s;
    s.download = {0x3000, 0x5000};
    s.imageSize = 0x2000;
    s.segment = 0x1000;
    s.option = 4;
    EXPECT_EQ(UpdateReadEnd(s, 0x4000), 0x4000u) << "bounded by the chip";
    EXPECT_EQ(ImageBytesForUpdate(s, 0x4000), 0x1000u);
    const std::vector<uint8_t> image(0x2000, 0x00);
    EXPECT_EQ(BuildUpdateContent(s, old, image).size(), old.size());
    s.download = {0x5000, 0x6000};
    EXPECT_EQ(BuildUpdateContent(s, old, image), old) << "a range beyond the content changes nothing";

    // What option 4 keeps: the chip's bytes of the lock range inside the download
    // range and the content.
    s.download = {0x3000, 0x5000};
    s.lockStart = 0x3FF0;
    s.lockLength = 0x100;
    const KeptBytes kept = KeptBytes::Of(s, wanted);
    EXPECT_EQ(kept.range, CAddressRange(0x3FF0, 0x4000));
    EXPECT_EQ(kept.bytes, std::vector<uint8_t>(wanted.begin() + 0x3FF0, wanted.end()));
    s.lockStart = 0x4000;
    EXPECT_TRUE(KeptBytes::Of(s, wanted).empty()) << "a lock range beyond the content keeps nothing";
    s.lockStart = 0x3FF0;
    s.option = 3;
    EXPECT_TRUE(KeptBytes::Of(s, wanted).empty()) << "another option keeps nothing";

    // The whole-chip path takes no byte from beyond the image.
    std::vector<uint8_t> chip(0x100, 0x11);
    LayImageOverChip(chip, {0x10, 0x40}, std::vector<uint8_t>(0x10, 0x22), 0xFF);
    EXPECT_EQ(chip[0x1F], 0x22);
    EXPECT_EQ(chip[0x20], 0xFF);
    EXPECT_EQ(chip[0x40], 0x11);
    LayImageOverChip(chip, {0x80, 0xC0}, std::vector<uint8_t>(0x10, 0x33), 0x00);
    EXPECT_EQ(chip[0x90], 0x11) << "with another fill only the image's bytes are replaced";
}

}  // namespace
}  // namespace kova::test
