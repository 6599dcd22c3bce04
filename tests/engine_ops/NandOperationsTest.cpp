// The SPI-NAND program and read bodies against a chip held in memory: images
// programmed run by run around bad blocks, with and without spare bytes, every
// image of a set attempted, and raw range reads.
#include "NandFixture.h"

namespace kova::test {
namespace {

using address_util::CAddressRange;

// Images are given as first block and block count, then two optional flags: the third field is set
// when the file carries spare bytes, the fourth when the image is placed over bad blocks. File
// content without spare bytes is counted in BS, chip ranges in raw blocks of RB.
class NandOperations : public NandFixture {
protected:
    // The driver's order is kept, so runs[0] is the first program sent and the tests can check
    // sequence as well as content.
    std::vector<DriverTransfer> programs() const
    {
        std::vector<DriverTransfer> out;
        for (auto& t : transfers())
            if (t.kind == 'P') out.push_back(t);
        return out;
    }
    // files[i] becomes the content of images[i], so both lists must have the same order and
    // length. A failed ASSERT in here ends this helper, not the test that called it.
    void load(const std::vector<Image>& images, const std::vector<std::vector<uint8_t>>& files)
    {
        std::vector<std::u16string> names;
        for (size_t i = 0; i < files.size(); ++i) names.push_back(writeFile("image" + std::to_string(i), files[i]));
        describeImages(images, names);
        ASSERT_TRUE(engine_->ReadNandFileContents());
        messages();
    }
    // Half-open, like the address ranges: `to` is not included. The bounds are not checked, so
    // from <= to <= bytes.size() must hold.
    static std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t to)
    {
        return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + to);
    }
};

TEST_F(NandOperations, ProgramsAnImageRunByRunAroundBadBlocks)
{
    const auto image = Counting(10 * BS);
    load({{0, 10, false, true}}, {image});
    // Blocks 0 to 2 take the first three blocks of data. The other seven move behind bad blocks 3
    // and 4 to blocks 5 to 11, so the second run ends at 12 * RB.
    setBadBlocks({3, 4});
    ASSERT_TRUE(engine_->threadNandProgram(0));

    const auto runs = programs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].range, CAddressRange(0, 3 * RB));
    EXPECT_EQ(runs[0].bytes, Slice(image, 0, 3 * BS));
    EXPECT_EQ(runs[1].range, CAddressRange(5 * RB, 12 * RB));
    EXPECT_EQ(runs[1].bytes, Slice(image, 3 * BS, 10 * BS));
    EXPECT_EQ(engine_->programmer(0).skippedBlockCount, 2);
    // Ten image blocks plus the two stepped over make twelve, counted without spare bytes although
    // the ranges above are raw.
    EXPECT_EQ(ctx().runtime.nand_range_download_length[0], 12 * BS) << "data bytes of the range";
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x01);
    EXPECT_EQ(ctx().chip.file_buff_ptr[0], 0u);
    EXPECT_TRUE(contains(messages(), u"Image 1 Programming OK."));
}

TEST_F(NandOperations, ProgramsAnImageWithSpareBytesInOnePiece)
{
    const auto image = Counting(2 * RB, 3);
    // The file holds spare bytes, so its two blocks are 2 * RB long and reach the driver
    // unchanged. Bad block 9 lies outside blocks 1 and 2 and does not split the run.
    load({{1, 2, true, true}}, {image});
    setBadBlocks({9});
    ASSERT_TRUE(engine_->threadNandProgram(0));
    const auto runs = programs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].range, CAddressRange(RB, 3 * RB));
    EXPECT_EQ(runs[0].bytes, image);
    EXPECT_TRUE(contains(messages(), u"ATE Region: [0x21000, 0x63000]"));
}

TEST_F(NandOperations, AttemptsEveryImageOfTheSet)
{
    // The second image claims four blocks but holds one.
    load({{0, 1}, {2, 4}, {8, 1}}, {Counting(BS, 1), Counting(BS, 2), Counting(BS, 3)});
    // One refused image makes the whole result false with code 0x10, yet the images before and
    // after it are still programmed.
    EXPECT_FALSE(engine_->threadNandProgram(0));
    const auto runs = programs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].image, 0u);
    // The driver counts images from 0 and the messages from 1, so image 2 here is "Image 3" below.
    EXPECT_EQ(runs[1].image, 2u);
    EXPECT_EQ(runs[1].range, CAddressRange(8 * RB, 9 * RB));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x10);
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Image 1 Programming OK."));
    // Four blocks from block 2 end at 6 * 0x21000 - 1 = 0xc5fff. The file's single data block is
    // counted at its raw size, 0x21000.
    EXPECT_TRUE(contains(lines, u"Error: End Address 0xc5fff beyond the end of file(size: 0x21000 bytes)."));
    EXPECT_TRUE(contains(lines, u"Image 3 Programming OK."));
}

TEST_F(NandOperations, RefusesASetWithoutImages)
{
    // Described directly instead of through load(), which would also require ReadNandFileContents
    // to succeed.
    describeImages({}, {});
    EXPECT_FALSE(engine_->threadNandProgram(0));
    EXPECT_TRUE(programs().empty());
    EXPECT_TRUE(contains(messages(), u"Error: No file loaded, operation aborted!"));
}

TEST_F(NandOperations, VerifiesEveryImageOverItsRange)
{
    load({{0, 1}, {2, 1}, {4, 2}}, {Counting(BS, 1), Counting(BS, 2), Counting(2 * BS, 3)});
    ASSERT_TRUE(engine_->threadCompareFileAndChip(0));
    std::vector<CAddressRange> compared;
    for (const auto& t : transfers())
        if (t.kind == 'V') compared.push_back(t.range);
    // With no bad blocks set, each range is simply start block to start plus count: {4, 2} gives 4
    // * RB to 6 * RB.
    EXPECT_EQ(compared, (std::vector<CAddressRange>{{0, RB}, {2 * RB, 3 * RB}, {4 * RB, 6 * RB}}));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x01);
    const auto lines = messages();
    for (const char16_t* line : {u"Image 1 Verify OK.", u"Image 2 Verify OK.", u"Image 3 Verify OK."})
        EXPECT_TRUE(contains(lines, line)) << platform::Utf16ToUtf8(line);
}

TEST_F(NandOperations, VerifyComparesNoImageAfterTheFirstFailure)
{
    load({{0, 1}, {2, 1}, {4, 1}}, {Counting(BS, 1), Counting(BS, 2), Counting(BS, 3)});
    failTransfers(true);
    EXPECT_FALSE(engine_->threadCompareFileAndChip(0));
    size_t compares = 0;
    // The comparison yields 0 or 1, so the sum counts the verify transfers.
    for (const auto& t : transfers()) compares += t.kind == 'V';
    EXPECT_EQ(compares, 1u) << "the later images are checked, not compared";
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x20);
    const auto lines = messages();
    for (const char16_t* line :
         {u"Error: Image 1 Verify Failed.", u"Error: Image 2 Verify Failed.", u"Error: Image 3 Verify Failed."})
        EXPECT_TRUE(contains(lines, line)) << platform::Utf16ToUtf8(line);

    // Transfers are still set to fail, so a false result alone would prove little; the message
    // shows that the empty set was the cause.
    describeImages({}, {});
    EXPECT_FALSE(engine_->threadCompareFileAndChip(0));
    EXPECT_TRUE(contains(messages(), u"Error: No loaded file to compare."));
}

TEST_F(NandOperations, ReadsRawRanges)
{
    const auto content = Counting(kChip, 4);
    fillChip(content);
    // The end lies 0x10 bytes into a block: a raw read is not rounded to whole blocks or pages.
    ASSERT_TRUE(engine_->threadReadNandChip(CAddressRange(RB, 2 * RB + 0x10), 0));
    EXPECT_EQ(engine_->programmer(0).readData, Slice(content, RB, 2 * RB + 0x10));
    EXPECT_EQ(ctx().runtime.readRange, CAddressRange(RB, 2 * RB + 0x10));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x01);

    // The result is checked right after the call, so the data must be in place when it returns.
    ASSERT_TRUE(engine_->CallThreadReadNandChip(CAddressRange(0x40, 0x140)));
    EXPECT_EQ(engine_->programmer(0).readData, Slice(content, 0x40, 0x140));
    EXPECT_EQ(ctx().runtime.nand_range_download_length, std::vector<uint32_t>{0x100});
    EXPECT_EQ(programmer().leds().state, 3u);
}

// A read over the last one lands in that read's memory, as a serial-flash read
// does; a failed one leaves none of the last read's bytes there.
TEST_F(NandOperations, AReadAgainLandsInTheLastReadsMemory)
{
    const CAddressRange range(RB, 3 * RB);
    fillChip(Counting(kChip, 2));
    ASSERT_TRUE(engine_->threadReadNandChip(range, 0));
    // Kept for comparing addresses and not read through, as a reallocation would leave it
    // dangling.
    const uint8_t* memory = engine_->programmer(0).readData.data();

    const auto changed = Counting(kChip, 8);
    fillChip(changed);
    ASSERT_TRUE(engine_->threadReadNandChip(range, 0));
    EXPECT_EQ(engine_->programmer(0).readData, Slice(changed, RB, 3 * RB));
    EXPECT_EQ(engine_->programmer(0).readData.data(), memory) << "the last read's memory";

    failTransfers(true);
    EXPECT_FALSE(engine_->threadReadNandChip(range, 0));
    // The failed read keeps the length of the asked range but holds zeros, so old content cannot
    // pass for a new result.
    EXPECT_EQ(engine_->programmer(0).readData, std::vector<uint8_t>(2 * RB, 0));

    // The hex editor's range read likewise.
    failTransfers(false);
    ASSERT_TRUE(engine_->CallThreadReadNandChip(range));
    EXPECT_EQ(engine_->programmer(0).readData, Slice(changed, RB, 3 * RB));
    EXPECT_EQ(engine_->programmer(0).readData.data(), memory) << "the hex editor's read too";
}

TEST_F(NandOperations, ConfiguredReadGoesThroughTheNandRead)
{
    const auto content = Counting(kChip, 6);
    fillChip(content);
    ctx().Read_CustomizedAddrFrom = RB;
    ctx().Read_CustomizedDataLength = 0x100;
    ASSERT_TRUE(engine_->threadConfiguredReadChip(0));
    // RB is 0x21000, not a multiple of 64 KiB. The exact range shows that the widening of
    // serial-flash reads is not applied here.
    EXPECT_EQ(transfers().back().range, CAddressRange(RB, RB + 0x100));
    EXPECT_EQ(engine_->programmer(0).readData, Slice(content, RB, RB + 0x100));
}

}  // namespace
}  // namespace kova::test
