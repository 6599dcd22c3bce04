// Where an SPI-NAND image goes: the skip plan over bad blocks, the raw range of an
// image and the checks that refuse it.
#include <gtest/gtest.h>

#include <vector>

#include "ProgramNandPlan.h"

namespace kova::test {
namespace {

using kova::engine::BadBlockSkipPlan;
using kova::engine::NandImageRange;

constexpr uint32_t RB = 0x21000;  // 64 pages of 2048 + 64 bytes

struct SkipCase {
    const char* name;
    uint32_t start, count;
    bool overBadBlocks;
    std::vector<uint16_t> bad;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // in blocks: first block, block count
    uint8_t skipped;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

const SkipCase kSkipCases[] = {
    {"TwoAdjacentBadBlocks", 0, 10, true, {3, 4}, {{0, 3}, {5, 7}}, 2},
    {"BadBlockBeyondTheImage", 0, 10, true, {20}, {{0, 10}}, 0},
    {"BadBlockRightAfterTheImage", 0, 10, true, {10}, {{0, 10}}, 0},
    {"BadBlockInsideALaterImage", 100, 10, true, {105}, {{100, 5}, {106, 5}}, 1},
    {"BadFirstBlock", 0, 10, true, {0}, {{1, 10}}, 1},
    {"BadBlocksBeforeAndInside", 10, 4, true, {2, 12, 15, 40}, {{10, 2}, {13, 2}}, 1},
    {"NotPlacedOverBadBlocks", 0, 10, false, {3, 4}, {{0, 10}}, 0},
    {"NoBadBlocks", 7, 3, true, {}, {{7, 3}}, 0},
};

class SkipPlan : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipPlan, PlacesTheImageOnGoodBlocks)
{
    const SkipCase& c = GetParam();
    const BadBlockSkipPlan plan = kova::engine::PlanBadBlockSkip(c.start, c.count, c.overBadBlocks, c.bad, RB);
    std::vector<uint64_t> addresses, lengths;
    uint64_t total = 0;
    for (auto [block, count] : c.runs) {
        addresses.push_back(uint64_t(block) * RB);
        lengths.push_back(uint64_t(count) * RB);
        total += uint64_t(count) * RB;
    }
    EXPECT_EQ(plan.addresses, addresses);
    EXPECT_EQ(plan.lengths, lengths);
    EXPECT_EQ(plan.skippedBlocks, c.skipped);
    EXPECT_EQ(total, uint64_t(c.count) * RB) << "the runs hold the whole image";
}

INSTANTIATE_TEST_SUITE_P(Cases, SkipPlan, ::testing::ValuesIn(kSkipCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

class NandRange : public ::testing::Test {
protected:
    // Image 0: 10 blocks from block 2, loaded size 10 raw blocks.
    NandRange()
    {
        file.nand_imageCount = 1;
        file.nand_startBlock = {2};
        file.nand_blockCount = {10};
        file.nand_size = {10 * RB};
        file.nand_imageOverBadBlocks = {true};
    }
    std::u16string check(uint8_t skipped, const std::vector<uint16_t>& bad, uint32_t chipSize = 1024 * RB)
    {
        return kova::engine::CheckNandImageRange(file, 0, range(skipped), bad, skipped, RB, chipSize);
    }
    NandImageRange range(uint8_t skipped) { return kova::engine::PlanNandImageRange(file, 0, skipped, RB); }
    Context::CFileContext file;
};

TEST_F(NandRange, CoversTheImageAndTheBadBlocksItStepsOver)
{
    const NandImageRange plain = range(0);
    EXPECT_EQ(plain.start, 2 * RB);
    EXPECT_EQ(plain.length, 10 * RB);
    EXPECT_EQ(plain.end, 12 * RB);
    EXPECT_EQ(range(2).length, 12 * RB) << "two stepped-over blocks";

    file.nand_imageOverBadBlocks = {false};
    EXPECT_EQ(range(2).length, 10 * RB) << "an image not placed over bad blocks ignores them";

    file.nand_blockCount = {0};
    EXPECT_EQ(range(0).length, 10 * RB) << "no block count: the image's own size";
}

TEST_F(NandRange, AcceptsAnImageThatFitsWithItsBadBlocks)
{
    EXPECT_EQ(check(0, {}), u"");
    EXPECT_EQ(check(0, {500}), u"") << "bad blocks after the image";
    EXPECT_EQ(check(2, {3, 4}), u"");
    EXPECT_EQ(check(0, {1}), u"") << "a bad block before the image";
}

TEST_F(NandRange, RefusesWhatDoesNotFit)
{
    // The last blocks of the chip, with a bad block inside: the image would end past the chip.
    file.nand_startBlock = {1014};
    EXPECT_EQ(check(1, {1016}), u"Error: End Address 0x8420fff beyond the end of file.\nOperation aborted!");
    EXPECT_EQ(check(0, {}), u"") << "without bad blocks it fits exactly";

    file.nand_startBlock = {1024};
    EXPECT_EQ(check(0, {}), u"Error: Starting Address 0x8400000 > 0x83fffff(end of chip)\nOperation aborted");

    // Block 31776 of 0x21000-byte blocks starts at 0x100020000: in 32 bits at 0x20000,
    // inside the chip. The start must be judged whole, for a hand-typed start as well
    // as a partition's, and a skip plan from there must not wrap into block 0.
    file.nand_startBlock = {31776};
    file.nand_blockCount = {1};
    EXPECT_EQ(check(0, {}), u"Error: Starting Address 0x100020000 > 0x83fffff(end of chip)\nOperation aborted");
    EXPECT_EQ(kova::engine::PlanBadBlockSkip(31776, 2, true, std::vector<uint16_t>{}, RB).addresses,
              std::vector<uint64_t>{31776ull * RB});

    file.nand_startBlock = {2};
    file.nand_blockCount = {10};
    file.nand_size = {8 * RB};
    EXPECT_EQ(check(1, {5}), u"Error: End Address 0x1acfff beyond the end of file.\nOperation aborted!")
        << "more blocks than the image and its bad blocks";
    file.nand_imageOverBadBlocks = {false};
    EXPECT_EQ(check(0, {}),
              u"Error: End Address 0x18bfff beyond the end of file(size: 0x108000 bytes).\nOperation aborted!");
}

}  // namespace
}  // namespace kova::test
