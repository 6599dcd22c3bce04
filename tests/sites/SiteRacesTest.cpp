// What the sites' workers share with each other and with the production window's
// timers while they run: the status rows read during an Auto Batch, the batch's
// specific data sent on every site, and start-button runs on SPI-NAND sites side by
// side. These tests find their faults under ThreadSanitizer (the CI's build-tsan
// tree runs this suite); the other builds check the outcome.
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "ProjectTestAccess.h"
#include "SitesFixture.h"
#include "kova/platform/TextCodec.h"
#include "kova/testsupport/TransferHold.h"

namespace kova::test {
namespace {

using engine::Operation;
namespace production = engine::production;

class SiteRaces : public SitesFixture {
protected:
    // Four Quors and four ZellPlus, the models that take a project download.
    void startDownloadBench()
    {
        std::vector<SiteSpec> specs;
        for (int i = 0; i < 8; ++i)
            specs.push_back({u"W25Q128JV-IQ", i % 2 ? emu::ProgrammerModel::ZellPlus : emu::ProgrammerModel::Quor});
        start(specs);
    }
    // The loaded image saved as a project; its bytes.
    std::vector<uint8_t> saveProject(const std::string& name)
    {
        EXPECT_TRUE(finish(engine_->SaveProjectFile(work(name).u16string())));
        std::ifstream in(work(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<uint8_t> stored(int programmer)
    {
        return emu::Emulator::instance().programmer(size_t(programmer)).storedProject();
    }
    // Every site's download ended with its line naming this file, and holds its bytes.
    void expectEverySiteHolds(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const auto lines = messages();
        const std::string file = platform::Utf16ToUtf8(work(name).u16string());
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(stored(i), bytes) << "programmer " << i;
            EXPECT_TRUE(contains(lines, platform::Utf8ToUtf16("Site " + std::to_string(i + 1) + " - " + file +
                                                              " download OK...")))
                << "site " << i + 1;
        }
        EXPECT_FALSE(contains(lines, u"Error: The size of embeded memory smaller than project size"));
    }
};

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
    ASSERT_TRUE(WaitUntil([&] { return !e->status().busy; })) << "the image's load did not end";

    const bool started = e->startSites(Operation::Auto, AllSites(8));
    int reads = 0;
    EXPECT_TRUE(WaitUntil([&] {
        ++reads;
        return !e->status().busy;
    })) << "the Auto Batch did not end";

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

// Eight Auto Batches back to back, and in each the first site to be counted is held
// after its release until the seven others have reported their ends (a slow worker,
// or a handler that takes long over each event): its end still comes before the
// run's end, and every site's end once.
TEST_F(SiteRaces, EverySiteEndsBeforeItsRun)
{
    start(kMixed);
    using Kind = engine::EngineEvent::Kind;
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<engine::EngineEvent> events;
    engine_->setEventHandler([&](const engine::EngineEvent& event) {
        if (event.kind != Kind::SiteFinished && event.kind != Kind::OperationFinished) return;
        std::lock_guard lock(mutex);
        events.push_back(event);
        reported.notify_all();
    });
    auto sitesReported = [&](uint64_t runId) {
        return std::count_if(events.begin(), events.end(), [runId](const engine::EngineEvent& e) {
            return e.kind == Kind::SiteFinished && e.runId == runId;
        });
    };
    std::atomic<uint64_t> heldRun{0};
    ProjectTestAccess::setSiteReleasedHook(*engine_, [&](const engine::SiteContext& site, bool last) {
        if (last || heldRun.exchange(site.runId) == site.runId) return;
        std::unique_lock lock(mutex);
        EXPECT_TRUE(reported.wait_for(lock, kWaitLimit, [&] { return sitesReported(site.runId) == 7; }))
            << "the seven other sites of run " << site.runId << " did not report their ends";
    });

    std::vector<uint64_t> runs;
    for (int run = 0; run < 8; ++run) {
        EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(8)))) << "run " << run;
        runs.push_back(engine_->lastRunId());
    }
    engine_->setEventHandler(nullptr);
    for (const uint64_t runId : runs) {
        std::vector<int> order;  // programmers as their ends came, -1 for the run's end
        for (const engine::EngineEvent& e : events)
            if (e.runId == runId) order.push_back(e.kind == Kind::OperationFinished ? -1 : e.programmer);
        ASSERT_EQ(order.size(), 9u) << "run " << runId;
        EXPECT_EQ(order.back(), -1) << "run " << runId << ": a site's end after the run's end";
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 6, 7})) << "run " << runId;
    }
}

// A download on eight sites at once, four of them Quors: each Quor checks the
// project against the store information of programmer 0, read once for the run.
TEST_F(SiteRaces, EightSitesDownloadAProjectAtOnce)
{
    startDownloadBench();
    const std::vector<uint8_t> project = saveProject("job.kprj");
    ASSERT_FALSE(project.empty());
    messages();
    ASSERT_TRUE(engine_->setDownloadProject(work("job.kprj").u16string(), project));
    EXPECT_TRUE(finish(engine_->RunSites(Operation::ProjectDownload, AllSites(8))));
    expectEverySiteHolds("job.kprj", project);
}

// Another project is handed over while a download runs (the operator picks another
// file): it is refused, every site sends the project its run began with, and its
// line names that file.
TEST_F(SiteRaces, AProjectHandedOverDuringADownloadChangesNothingOfIt)
{
    startDownloadBench();
    const std::vector<uint8_t> first = saveProject("first.kprj");
    ctx().Batch_ProductionOption = 0x03;  // a project of other bytes
    const std::vector<uint8_t> second = saveProject("second.kprj");
    ASSERT_NE(first, second);
    messages();
    ASSERT_TRUE(engine_->setDownloadProject(work("first.kprj").u16string(), first));
    {
        TransferHold hold(emu::Emulator::instance().programmer(7));
        ASSERT_TRUE(engine_->RunSites(Operation::ProjectDownload, AllSites(8)));
        ASSERT_TRUE(hold.waitHeld());
        EXPECT_FALSE(engine_->setDownloadProject(work("second.kprj").u16string(), second));
    }
    EXPECT_TRUE(finish(true));
    expectEverySiteHolds("first.kprj", first);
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
