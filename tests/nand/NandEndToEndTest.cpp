// SPI NAND through the engine: a part of the shipped database on an emulated Quor,
// driven by nanddrv_mt29f: identify, erase, program around a factory bad block,
// verify and read; and the bad input the NAND paths must refuse.
#include "NandEndToEndFixture.h"

namespace kova::test {
namespace {

// One database part of each NAND plug-in (the W25M02GV's die boundary lies at block 6).
TEST_F(NandEndToEnd, IdentifyEraseProgramVerifyRead)
{
    for (const char16_t* part : {u"MT29F1G01ABAFD", u"W25N01KVxxIR", u"W25N01GVxxIT", u"W25M02GV"}) {
        SCOPED_TRACE(platform::Utf16ToUtf8(part));
        startNand(part, 12, {{"bad_blocks", "5", 0}});
        // Old content everywhere but in the marked block.
        for (uint32_t b : {2u, 3u, 9u}) nand().content()[nand().pageAddress(b, 1, 7)] = 0x00;

        const auto image = Counting(6 * mainBlock(), 5);
        ASSERT_TRUE(loadImage(image, 2, 6, false));
        // Every operation identifies the chip first.
        ASSERT_TRUE(runOp(CProject::ERASE_WHOLE_CHIP));
        EXPECT_FALSE(contains(messages(), u"Warning: Failed to detect flash."));
        EXPECT_EQ(nand().content()[nand().pageAddress(9, 1, 7)], 0xFF);
        EXPECT_TRUE(nand().hasBadBlockMark(5)) << "a normal erase keeps the factory mark";

        ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
        EXPECT_TRUE(contains(messages(), u"Image 1 Programming OK."));
        // Blocks 2 to 4 hold image blocks 0 to 2, block 5 is stepped over, 6 to 8 hold 3 to 5.
        const auto content = chipContent();
        for (uint32_t k = 0; k < 6; ++k) {
            const uint32_t block = 2 + k + (k >= 3 ? 1 : 0);
            for (uint32_t p : {0u, 63u})
                EXPECT_TRUE(std::equal(image.begin() + k * mainBlock() + p * page(),
                                       image.begin() + k * mainBlock() + (p + 1) * page(),
                                       content.begin() + nand().pageAddress(block, p)))
                    << "image block " << k << " page " << p;
        }
        EXPECT_TRUE(nand().hasBadBlockMark(5));

        ASSERT_TRUE(run(CProject::VERIFY));
        EXPECT_TRUE(contains(messages(), u"Image 1 Verify OK."));

        // A raw read of the image's blocks leaves the bad block out.
        ASSERT_TRUE(read(2 * realBlock_, 7 * realBlock_));
        const auto& back = engine_->programmer(0).readData;
        ASSERT_GE(back.size(), 6u * realBlock_);
        for (uint32_t k = 0; k < 6; ++k)
            EXPECT_TRUE(std::equal(image.begin() + k * mainBlock(), image.begin() + k * mainBlock() + page(),
                                   back.begin() + k * realBlock_))
                << "block " << k;
    }
}

TEST_F(NandEndToEnd, TwoDiePartAcrossItsDieBoundary)
{
    startNand(u"MT29F8G01ADAFD", 8);
    ctx().BatchNand_InternalECC = true;
    const auto image = Counting(4 * mainBlock(), 9);
    ASSERT_TRUE(loadImage(image, 2, 4, false));
    ASSERT_TRUE(runOp(CProject::ERASE_WHOLE_CHIP));
    ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
    const auto content = chipContent();
    EXPECT_TRUE(std::equal(image.begin() + 2 * mainBlock(), image.begin() + 2 * mainBlock() + page(),
                           content.begin() + nand().pageAddress(4, 0)))
        << "the third image block is the second die's first";
    ASSERT_TRUE(run(CProject::VERIFY));
    nand().content()[nand().pageAddress(5, 3, 9)] ^= 0x40;
    EXPECT_FALSE(run(CProject::VERIFY)) << "a changed byte on the second die";
}

TEST_F(NandEndToEnd, BadInputIsRefused)
{
    startNand(u"MT29F1G01ABAFD", 16, {{"bad_blocks", "3", 0}});
    // An image larger than the good blocks of the chip from its first block.
    ASSERT_TRUE(loadImage(Counting(15 * mainBlock(), 2), 1, 15, false));
    EXPECT_FALSE(runOp(CProject::PROGRAM_CHIP));
    EXPECT_TRUE(contains(lines_, u"Error: End Address 0x241fff beyond the end of file."));
    EXPECT_TRUE(nand().hasBadBlockMark(3)) << "the factory mark stays";
    EXPECT_EQ(nand().content()[nand().pageAddress(1, 0)], 0xFF) << "nothing programmed";

    // A partition whose blocks lie off the chip.
    auto& f = ctx().file;
    f.nand_UsePartitionFile = true;
    f.nand_partitionCount = 1;
    f.nand_partitionFile = writeFile("partitions.bin", Counting(20 * mainBlock(), 6));
    f.nand_startBlock = {14};
    f.nand_blockCount = {4};
    ASSERT_TRUE(finish(engine_->LoadNandFile()));
    EXPECT_FALSE(runOp(CProject::PROGRAM_CHIP));
    EXPECT_EQ(nand().content()[nand().pageAddress(14, 0)], 0xFF) << "nothing programmed";
    f.nand_UsePartitionFile = false;

    // A page beyond its ECC's strength fails the verify and the read.
    ASSERT_TRUE(loadImage(Counting(2 * mainBlock(), 4), 0, 2, false));
    ctx().BatchNand_InternalECC = true;
    ASSERT_TRUE(runOp(CProject::PROGRAM_CHIP));
    for (uint8_t k = 0; k < 10; ++k) nand().faults().flipOnRead(nand().pageAddress(1, 2, k), 0x01, 0);
    EXPECT_FALSE(run(CProject::VERIFY));
    EXPECT_FALSE(read(0, 2 * realBlock_));
}

}  // namespace
}  // namespace kova::test
