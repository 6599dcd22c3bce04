// What the sites' workers share with each other and with the production window's
// timers while they run: the status rows read during an Auto Batch, the batch's
// specific data sent on every site, and start-button runs on SPI-NAND sites side by
// side. These tests find their faults under ThreadSanitizer (the CI's build-tsan
// tree runs this suite); the other builds check the outcome.
#include <fstream>
#include <thread>

#include "ProjectTestAccess.h"
#include "SitesFixture.h"

namespace kova::test {
namespace {

using engine::Operation;
namespace production = engine::production;

class SiteRaces : public SitesFixture {};

// The production window's timers call status() at any time: the test's thread,
// the view's, starts an Auto Batch on eight sites and reads status() without pause
// until the run has ended.
TEST_F(SiteRaces, StatusIsReadWhileEightSitesRunAnAutoBatch)
{
    loadSites(kMixed);
    auto e = engine::CreateEngine(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1, engine::EngineMode::Production);
    ASSERT_EQ(e->programmerCount(), 8);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(e->chooseChip(DatabaseChip(kMixed[size_t(i)].chip), i)) << i;
    ASSERT_TRUE(e->applySettings([](Context::CKovaContext& c) {
        c.runtime.InvokeFrom = 2;
        c.Batch_ProductionOption = 0x07;  // erase, program, verify
        c.Batch_SendSpecificData = false;
    }));
    const std::vector<uint8_t> image = Pattern(kImageSize);
    std::ofstream(work("image.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    ASSERT_TRUE(e->loadImage(work("image.bin").u16string()));
    while (e->status().busy) std::this_thread::yield();

    const bool started = e->startSites(Operation::Auto, AllSites(8));
    int reads = 0;
    while (e->status().busy) ++reads;

    ASSERT_TRUE(started);
    EXPECT_GT(reads, 0);
    const engine::EngineStatus s = e->status();
    EXPECT_TRUE(s.result);
    ASSERT_EQ(s.rows.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(holds(i, image)) << "programmer " << i;
        EXPECT_EQ(s.rows[size_t(i)].resultCode, production::kResultPass) << i;
        EXPECT_EQ(s.rows[size_t(i)].state, engine::SiteState::Ok) << i;
    }
}

// With specific data on, every site sends it before its steps and times the send.
TEST_F(SiteRaces, EightSitesSendTheirSpecificDataAtOnce)
{
    start(kMixed);
    std::ofstream(work("specific.bin"), std::ios::binary).put(char(0x06));  // write enable: harmless
    ctx().Batch_SpecificFile = work("specific.bin").u16string();
    ctx().Batch_SendSpecificData = true;
    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(8))));
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(holdsImage(i)) << "programmer " << i;
        EXPECT_EQ(resultCode(i), production::kResultPass) << i;
    }
    const auto lines = messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"P8-Send Specific Data OK."), 1);
}

// Two start buttons pressed together on programmers that each hold an SPI NAND
// (cut to 64 blocks): each site lays the image over its own bad blocks, so the two
// ranges differ, and each program and verify must use its own range of the one
// NAND range set the drivers read.
TEST_F(SiteRaces, TwoNandStartButtonRunsAtOnce)
{
    memory::memory_id nand = DatabaseChip(u"W25N01GVxxIG");
    const uint32_t realPage = nand.PageSizeInByte + nand.SpareSizeInByte;
    const uint32_t realBlock = realPage * (nand.BlockSizeInByte / nand.PageSizeInByte);
    nand.ChipSizeInByte = 64 * realBlock;
    emu::Bench bench;
    bench.timeScale = 0;
    for (const char* bad : {"5", "40"}) {
        bench.programmers.push_back(
            emu::ProgrammerSpec::Defaults(emu::ProgrammerModel::Quor, uint32_t(0x2000 + bench.programmers.size())));
        bench.programmers.back().firmware = "7.2.8";
        bench.programmers.back().chips.push_back({0, nand, "spi-nand", {{"bad_blocks", bad, 0}}, {}, 0});
    }
    emu::BenchError error;
    ASSERT_TRUE(emu::Emulator::instance().load(bench, &error)) << error.describe();
    engine_ =
        std::make_unique<CProject>(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1, engine::EngineMode::Production);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(engine_->Init(nand, i)) << i;
    chooseNandBatch(nand.ChipSizeInByte, realBlock, realPage);

    // One image of two blocks from block 4: over bad block 5 on the first chip (its
    // range three blocks long), in blocks 4 and 5 on the second (two blocks).
    const std::vector<uint8_t> image = Pattern(2 * nand.BlockSizeInByte, 5);
    ASSERT_TRUE(loadNandImages({image}, {4}, {2}));
    messages();

    const bool first = engine_->RunSite(Operation::Auto, {0, 0});
    const bool second = engine_->RunSite(Operation::Auto, {1, 1});
    EXPECT_TRUE(first && second);
    EXPECT_TRUE(finish(true));
    // The good blocks each chip holds the image in, page after page.
    const std::vector<std::vector<uint32_t>> goodBlocks = {{4, 6}, {4, 5}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(resultCode(i), production::kResultPass) << i;
        const auto content = emu::Emulator::instance().programmer(size_t(i)).chipContent(0);
        std::vector<uint8_t> programmed;
        for (uint32_t block : goodBlocks[size_t(i)])
            for (uint32_t p = 0; p < nand.BlockSizeInByte / nand.PageSizeInByte; ++p) {
                const auto at = content.begin() + std::ptrdiff_t(block * realBlock + p * realPage);
                programmed.insert(programmed.end(), at, at + nand.PageSizeInByte);
            }
        EXPECT_TRUE(programmed == image) << "programmer " << i;
    }
}

// Each site row shows its own progress, not the value the last driver call of
// any site wrote.
TEST_F(SiteRaces, EachRowShowsItsOwnProgress)
{
    start({{u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}});
    EXPECT_TRUE(finish(engine_->RunSite(Operation::Program, {0, 0})));
    EXPECT_EQ(engine_->programmerRow(0).progressPercent, 100);
    EXPECT_EQ(engine_->programmerRow(1).progressPercent, 0) << "programmer 1 ran nothing";
}

// Memory chip 2's update swaps its image into the one image store: refused where
// several programmers share that store, before anything is loaded or switched.
TEST_F(SiteRaces, MemoryTwoIsNotUpdatedWhereProgrammersShareTheImage)
{
    start({{u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}});
    std::ofstream(work("second.bin"), std::ios::binary).put(char(0x5A));
    ctx().LastSecondFile = work("second.bin").u16string();
    EXPECT_FALSE(ProjectTestAccess::UpdateMemery2(*engine_, 0));
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Error: Memory chip 2 is updated on one programmer only: the programmers share the "
                                u"loaded image."));
    EXPECT_FALSE(contains(lines, u"Starting update memory chip 2 ..."));
    EXPECT_EQ(ctx().file.size, kImageSize);
}

}  // namespace
}  // namespace kova::test
