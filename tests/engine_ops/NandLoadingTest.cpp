// Loading the image set of an SPI-NAND chip: images with and without spare bytes,
// the partition file, padding to whole blocks, raw sizes, checksums and the raw
// chip image in the hex editor's buffer.
#include "Checksum.h"
#include "ImageWriters.h"
#include "NandFixture.h"

namespace kova::test {
namespace {

// Loads sets of NAND images and compares three views of them: the store kept for each image, the
// sizes and checksums in the file part, and the raw chip in the hex editor's buffer.
// describeImages or the partition fields must be filled before ReadNandFileContents, which takes
// everything from the context. Two block sizes run through the tests: BS is 131072 data bytes, and
// RB is 135168 bytes with the spare areas. An image without spare bytes is stored in units of BS
// but shown in the editor's buffer in units of RB.
class NandLoading : public NandFixture {
protected:
    // Needs a finished load, since it reads edit_buff_ptr as it stands. Block 2 begins 2 * 135168
    // = 270336 bytes into the buffer.
    std::vector<uint8_t> editBlock(uint32_t block) { return storeBytes(ctx().chip.edit_buff_ptr + block * RB, RB); }
    Context::CFileContext& file() { return ctx().file; }
};

TEST_F(NandLoading, ImageWithoutSpareBytesIsPaddedToWholeDataBlocks)
{
    // Three and a half blocks, 458752 bytes, described as four. The store is padded to 524288
    // bytes, while the plain checksums cover the file's own bytes only.
    const auto image = Counting(3 * BS + BS / 2);
    describeImages({{2, 4}}, {writeFile("data.bin", image)});
    ASSERT_TRUE(engine_->ReadNandFileContents());

    EXPECT_EQ(file().nand_size[0], 4 * RB) << "raw size of four blocks";
    auto padded = image;
    padded.resize(4 * BS, 0xFF);
    EXPECT_EQ(storeBytes(ctx().chip.nand_file_buff_ptr[0], 4 * BS), padded) << "data bytes only";
    EXPECT_EQ(file().nand_checksum[0], ByteSum(image));
    EXPECT_EQ(file().nand_crc32[0], Crc32OfBytes(0xFFFFFFFF, image));
    auto chipSized = image;
    // The padded checksums run up to the raw chip size, 2162688 bytes, but over the file's bytes
    // as they are, with no spare areas put between the pages.
    chipSized.resize(kChip, 0xFF);
    EXPECT_EQ(file().nand_checksumPadded[0], ByteSum(chipSized));
    EXPECT_EQ(file().nand_crc32Padded[0], Crc32OfBytes(0xFFFFFFFF, chipSized));

    // The hex editor sees the raw chip: 0xFF blocks, then the image's pages with 0xFF spare areas.
    EXPECT_EQ(editBlock(1), std::vector<uint8_t>(RB, 0xFF));
    const auto raw = Raw(padded);
    EXPECT_EQ(storeBytes(ctx().chip.edit_buff_ptr + 2 * RB, 4 * RB), raw);
    // Blocks 2 to 5 hold the image, so blocks 1 and 6 are its neighbours and show that nothing was
    // written outside it.
    EXPECT_EQ(editBlock(6), std::vector<uint8_t>(RB, 0xFF));
    EXPECT_EQ(ctx().Batch_CustomizedDataLength, 4 * RB);
    EXPECT_EQ(ctx().chip.getProgress(), 100);
}

TEST_F(NandLoading, ImageWithSpareBytesOfOneRawBlockStaysAsItIs)
{
    const auto image = Counting(RB, 5);
    // One set with both kinds: the first image brings its spare bytes and must appear unchanged,
    // the second has none and gets 0xFF after each page.
    describeImages({{0, 1, true}, {3, 1}}, {writeFile("raw.bin", image), writeFile("data.bin", Counting(BS, 6))});
    ASSERT_TRUE(engine_->ReadNandFileContents());
    EXPECT_EQ(file().nand_size[0], RB);
    EXPECT_EQ(storeBytes(ctx().chip.nand_file_buff_ptr[0], RB), image);
    EXPECT_EQ(editBlock(0), image);
    EXPECT_EQ(editBlock(3), Raw(Counting(BS, 6)));
    EXPECT_EQ(file().CurrentFileInBuffer, work("data.bin").u16string()) << "the last image of the set";
}

TEST_F(NandLoading, ImageWithSpareBytesIsHeldChipSized)
{
    // Part of a block, more than a block, and a dump of the whole chip; as a binary
    // file (padded where it was read) and as Intel HEX (padded in a copy).
    for (const bool hex : {false, true})
        for (const uint32_t length : {RB / 3, RB + 100, kChip}) {
            SCOPED_TRACE(testing::Message() << length << (hex ? " hex" : " bin"));
            const auto image = Counting(length, 3);
            // Rounds up to whole raw blocks: RB / 3 bytes give 1, RB + 100 give 2, and the whole
            // chip gives 16.
            const uint32_t blocks = (length + RB - 1) / RB;
            std::u16string name = work(hex ? "raw.hex" : "raw.bin").u16string();
            if (hex)
                ASSERT_TRUE(kova::image::WriteIntelHex(work("raw.hex"), image.data(), image.size(), nullptr));
            else
                writeFile("raw.bin", image);
            describeImages({{0, blocks, true}}, {name});
            ASSERT_TRUE(engine_->ReadNandFileContents());

            auto chipSized = image;
            chipSized.resize(kChip, 0xFF);
            // The size counts the described blocks, although the store is as large as the chip:
            // for RB + 100 bytes that is 270336 against 2162688.
            EXPECT_EQ(file().nand_size[0], blocks * RB);
            EXPECT_EQ(storeBytes(ctx().chip.nand_file_buff_ptr[0], kChip), chipSized);
            EXPECT_EQ(file().nand_checksum[0], ByteSum(image));
            EXPECT_EQ(file().nand_crc32[0], Crc32OfBytes(0xFFFFFFFF, image));
            EXPECT_EQ(file().nand_checksumPadded[0], ByteSum(chipSized));
            EXPECT_EQ(file().nand_crc32Padded[0], Crc32OfBytes(0xFFFFFFFF, chipSized));
            EXPECT_EQ(storeBytes(ctx().chip.edit_buff_ptr, kChip), chipSized);
        }
}

TEST_F(NandLoading, PartitionFileIsCutIntoItsPartitions)
{
    // Partition 0: two data blocks from block 0; partition 1: one raw block at block 4.
    std::vector<uint8_t> contents = Counting(2 * BS, 1);
    // Partitions start at raw block offsets even when they hold data bytes only, so block 4 begins
    // at 4 * RB = 540672. The 0x5A bytes between belong to neither partition and would show up in
    // a wrong cut.
    contents.resize(4 * RB, 0x5A);
    const auto rawBlock = Counting(RB, 2);
    contents.insert(contents.end(), rawBlock.begin(), rawBlock.end());
    Context::CFileContext& f = file();
    f.nand_UsePartitionFile = true;
    f.nand_partitionCount = 2;
    f.nand_partitionFile = writeFile("partitions.bin", contents);
    f.nand_startBlock = {0, 4};
    f.nand_blockCount = {2, 1};
    f.nand_SpareAreaUseFile = {false, true};
    f.nand_imageOverBadBlocks = {false, false};
    ASSERT_TRUE(engine_->ReadNandFileContents());

    EXPECT_EQ(f.nand_size, (std::vector<uint32_t>{2 * RB, RB}));
    EXPECT_EQ(storeBytes(ctx().chip.nand_file_buff_ptr[0], 2 * BS), Counting(2 * BS, 1));
    EXPECT_EQ(storeBytes(ctx().chip.nand_file_buff_ptr[1], RB), rawBlock);
    EXPECT_EQ(f.nand_checksum[0], ByteSum(contents)) << "the whole file's sum in element 0";
    EXPECT_EQ(storeBytes(ctx().chip.edit_buff_ptr, 2 * RB), Raw(Counting(2 * BS, 1)));
    EXPECT_EQ(editBlock(4), rawBlock);
    EXPECT_EQ(f.CurrentFileInBuffer, f.nand_partitionFile);
    // The length is that of the whole file, 5 * RB = 675840 bytes with the filler, not the sum of
    // the two partitions.
    EXPECT_EQ(ctx().Batch_CustomizedDataLength, contents.size());
}

TEST_F(NandLoading, RefusesAMissingName)
{
    // The first image is readable, yet one missing name refuses the whole set.
    describeImages({{0, 1}, {2, 1}}, {writeFile("a.bin", Counting(BS)), u""});
    EXPECT_FALSE(engine_->ReadNandFileContents());
    EXPECT_TRUE(contains(messages(), u"Error: File name missing, loading file aborted."));

    file().nand_UsePartitionFile = true;
    file().nand_partitionCount = 1;
    EXPECT_FALSE(engine_->ReadNandFileContents());
    EXPECT_TRUE(contains(messages(), u"Error: File name missing, loading file aborted."));
}

TEST_F(NandLoading, ASmallerSetFreesTheImagesItDropped)
{
    describeImages({{0, 1}, {2, 1}}, {writeFile("a.bin", Counting(BS)), writeFile("b.bin", Counting(BS, 1))});
    ASSERT_TRUE(engine_->ReadNandFileContents());
    // Kept here because the second load shrinks the list to one element, and the id could not be
    // found there afterwards.
    const uint64_t dropped = ctx().chip.nand_file_buff_ptr[1];
    describeImages({{0, 1}}, {work("a.bin").u16string()});
    ASSERT_TRUE(engine_->ReadNandFileContents());
    EXPECT_EQ(ctx().chip.nand_file_buff_ptr.size(), 1u);
    uint8_t byte = 0;
    EXPECT_EQ(vm_read(&byte, dropped, 1), VM_ERR_HANDLE) << "freed, not leaked";
}

}  // namespace
}  // namespace kova::test
