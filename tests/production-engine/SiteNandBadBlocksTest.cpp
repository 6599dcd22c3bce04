// SPI-NAND bad blocks per programmer: each site's chip scanned into its own list,
// the report, each site's skip plan for one image, and the guarded areas checked
// against the site's own list (an overloaded area stops the site with a box);
// emulated SPI NAND parts of the shipped database on Quors.
#include "EngineFixture.h"
#include "ProjectTestAccess.h"
#include "ChipInfoDb.h"
#include "kova/emu/Bench.h"
#include "kova/emu/SpiNandChip.h"
#include "kova/engine/production/SiteTable.h"
#include "kova/platform/TextCodec.h"

namespace kova::test {
namespace {

using engine::Operation;

class SiteNandBadBlocks : public EngineFixture {
protected:
    // One Quor per entry with an MT29F1G01ABAFD of `blocks` blocks on application
    // memory 1 and these factory bad blocks, in a production engine.
    void start(const std::vector<std::string>& badBlocks, uint32_t blocks = 24)
    {
        for (const auto& chip : CChipInfoDb::GetChipList(false, u"Quor"))
            if (chip.TypeName == u"MT29F1G01ABAFD") chip_ = chip;
        ASSERT_EQ(chip_.TypeName, u"MT29F1G01ABAFD");
        page_ = chip_.PageSizeInByte + chip_.SpareSizeInByte;
        rawBlock_ = page_ * (chip_.BlockSizeInByte / chip_.PageSizeInByte);
        chip_.ChipSizeInByte = blocks * rawBlock_;
        emu::Bench bench;
        bench.timeScale = 0;
        for (size_t i = 0; i < badBlocks.size(); ++i) {
            bench.programmers.push_back(emu::ProgrammerSpec::Defaults(emu::ProgrammerModel::Quor, uint32_t(0x300 + i)));
            std::vector<emu::BenchOption> options;
            if (!badBlocks[i].empty()) options.push_back({"bad_blocks", badBlocks[i], 0});
            bench.programmers.back().chips.push_back({0, chip_, "spi-nand", options, {}, 0});
        }
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().load(bench, &error)) << error.describe();
        engine_ = std::make_unique<CProject>(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1,
                                             engine::EngineMode::Production);
        for (size_t i = 0; i < badBlocks.size(); ++i) ASSERT_TRUE(engine_->Init(chip_, int(i)));
        ctx().is_NandChip = true;
        engine_->setWorkingSizes(chip_.ChipSizeInByte, rawBlock_, page_);
        ctx().chip.ApplyUnProtectBlock = true;
        messages();
    }
    Context::CKovaContext& ctx() { return engine_->get_context(); }
    std::vector<uint16_t> list(int index) { return ctx().serialFlash.badBlockList[index]; }
    // The bad-block scan as a site's operation (the driver started first); its lines.
    std::vector<std::u16string> scan(int programmer, bool expectPass = true)
    {
        EXPECT_TRUE(engine_->RunSite(Operation::NandScanBadBlocks, {programmer, programmer}));
        waitIdle();
        EXPECT_EQ(ctx().runtime.getResult(), expectPass) << programmer;
        return messages();
    }

    memory::memory_id chip_;
    uint32_t page_ = 0, rawBlock_ = 0;
};

TEST_F(SiteNandBadBlocks, EachProgrammerScansItsOwnChip)
{
    start({"5,13", "", "3,4,8"});
    EXPECT_TRUE(contains(scan(0), u"P1-Bad Block(s): 5,  13"));
    EXPECT_TRUE(contains(scan(1), u"P2-No Bad Block."));
    const auto lines = scan(2);
    EXPECT_TRUE(contains(lines, u"P3-Bad Block(s): 3,  4,  8"));
    EXPECT_FALSE(contains(lines, u"P3-Bad Block(s): 5,  13"));
    EXPECT_EQ(list(0), (std::vector<uint16_t>{5, 13, 0xFFFF}));
    EXPECT_EQ(ctx().serialFlash.badBlockCount[0], 2);
    EXPECT_EQ(list(1), (std::vector<uint16_t>{0xFFFF}));
    EXPECT_EQ(ctx().serialFlash.badBlockCount[1], 0);
    EXPECT_EQ(list(2), (std::vector<uint16_t>{3, 4, 8, 0xFFFF}));
    // A site's scan switches its chip off and on again, and leaves it on.
    emu::Emulator::instance().programmer(1).clearTrace();
    power::CAutoVccPower vcc(1, engine_->VccCode(1), engine_.get());
    const size_t before = emu::Emulator::instance().programmer(1).supplyHistory().size();
    EXPECT_TRUE(engine_->NandScanBadBlock(0, 1));
    const auto history = emu::Emulator::instance().programmer(1).supplyHistory();
    ASSERT_GE(history.size(), before + 2);
    EXPECT_EQ(history[before].code, 0);
    EXPECT_EQ(history[before + 1].code, engine_->VccCode(1));
    EXPECT_EQ(emu::Emulator::instance().programmer(1).vccCode(), engine_->VccCode(1));
    messages();

    // A serial NOR chip has nothing to scan (a site's kind is its own chip's).
    engine_->getChipId(0).ICType = u"SPI_NOR";
    EXPECT_TRUE(engine_->NandScanBadBlock(0, 0));
    EXPECT_TRUE(messages().empty());
}

TEST_F(SiteNandBadBlocks, MoreThan255BadBlocksFailTheScan)
{
    std::string blocks;
    for (int b = 1; b <= 260; ++b) blocks.append(b > 1 ? "," : "").append(std::to_string(b));
    start({blocks}, 280);
    EXPECT_TRUE(contains(scan(0, false), u"P1-Error: Bad Blocks more than 255 Blocks"));
    EXPECT_EQ(ctx().serialFlash.badBlockCount[0], 256);
}

struct SkipCase {
    uint32_t first, count;
    std::vector<uint16_t> bad;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // first block, blocks
    uint8_t skipped;
};

TEST_F(SiteNandBadBlocks, SkipPlanPerProgrammer)
{
    start({"", ""});
    const SkipCase cases[] = {
        {0, 10, {3, 4, 8}, {{0, 3}, {5, 3}, {9, 4}}, 3},
        {0, 10, {10}, {{0, 10}}, 0},
        {20, 10, {25}, {{20, 5}, {26, 5}}, 1},
        {20, 10, {}, {{20, 10}}, 0},
    };
    auto& f = ctx().file;
    f.nand_imageOverBadBlocks = {true};
    for (const SkipCase& c : cases) {
        f.nand_startBlock = {c.first};
        f.nand_blockCount = {c.count};
        // Programmer 1 holds the case's bad blocks; programmer 0 none.
        auto& flash = ctx().serialFlash;
        flash.badBlockList[1] = c.bad;
        flash.badBlockList[1].push_back(0xFFFF);
        flash.badBlockCount[1] = int32_t(c.bad.size());
        flash.badBlockList[0] = {0xFFFF};
        flash.badBlockCount[0] = 0;
        ProjectTestAccess::CheckFileOverBBcnt(*engine_, 0, 1);
        ProjectTestAccess::CheckFileOverBBcnt(*engine_, 0, 0);
        std::vector<uint64_t> addresses, lengths;
        for (const auto& [first, blocks] : c.runs) {
            addresses.push_back(uint64_t(first) * rawBlock_);
            lengths.push_back(uint64_t(blocks) * rawBlock_);
        }
        EXPECT_EQ(engine_->programmer(1).skipAddr, addresses) << c.first;
        EXPECT_EQ(engine_->programmer(1).fileBBDis, lengths) << c.first;
        EXPECT_EQ(engine_->programmer(1).skippedBlockCount, c.skipped) << c.first;
        EXPECT_EQ(engine_->programmer(0).skipAddr, std::vector<uint64_t>{uint64_t(c.first) * rawBlock_});
        EXPECT_EQ(engine_->programmer(0).skippedBlockCount, 0);
    }
}

// The guarded area of the project allows two bad blocks in blocks 0 to 99: site 2's
// chip holds three there, site 1's two. Programming on site 2 stops with the box;
// site 1 programs its image over its bad blocks.
TEST_F(SiteNandBadBlocks, OverloadedGuardedAreaStopsItsSiteWithABox)
{
    start({"5,13", "5,13,20"});
    const uint32_t dataBlock = chip_.BlockSizeInByte;
    std::vector<uint8_t> image(6 * dataBlock);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 31 + (i >> 11));
    std::ofstream(work("nand.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    auto& f = ctx().file;
    f.nand_UsePartitionFile = false;
    f.nand_imageCount = 1;
    f.nand_imageNames = {work("nand.bin").u16string()};
    f.nand_startBlock = {2};
    f.nand_blockCount = {6};
    f.nand_SpareAreaUseFile = {false};
    f.nand_imageOverBadBlocks = {true};
    f.nand_skipBadBlocks = true;
    f.nand_guardA = {0};
    f.nand_guardB = {99};
    f.nand_guardC = {2};
    f.nand_guardValue = 1;
    ASSERT_TRUE(engine_->LoadNandFile());
    waitIdle();
    ASSERT_TRUE(ctx().runtime.getResult());
    messages();

    ASSERT_TRUE(engine_->RunSite(Operation::Program, {1, 1}));
    waitIdle();
    EXPECT_FALSE(ctx().runtime.getResult());
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"Error: Guarded area index 0 "});

    prompt_.clear();
    ASSERT_TRUE(engine_->RunSite(Operation::Program, {0, 0}));
    waitIdle();
    EXPECT_TRUE(ctx().runtime.getResult());
    EXPECT_TRUE(prompt_.texts().empty());
    // Image blocks 0 to 2 in blocks 2 to 4, block 5 stepped over, 3 to 5 in 6 to 8.
    auto& nand = dynamic_cast<emu::SpiNandChip&>(*emu::Emulator::instance().programmer(0).chip(0));
    const auto content = emu::Emulator::instance().programmer(0).chipContent(0);
    for (uint32_t k = 0; k < 6; ++k) {
        const uint32_t block = 2 + k + (k >= 3 ? 1 : 0);
        EXPECT_TRUE(std::equal(image.begin() + k * dataBlock, image.begin() + k * dataBlock + chip_.PageSizeInByte,
                               content.begin() + nand.pageAddress(block, 0)))
            << "image block " << k;
    }
}

}  // namespace
}  // namespace kova::test
