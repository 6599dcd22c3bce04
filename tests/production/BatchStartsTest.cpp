// KvProduction's Auto Batch on the real engine over an emulated Zell: however the
// batch starts (the toolbar, a site panel, the programmer's start button) and
// whatever command the shared preferences name from before, it programs the range
// the batch settings give and keeps the chip's boot block below it.
#include "SiteBenchFixture.h"

namespace kova::test {
namespace {

using namespace production;

class BatchStartsTest : public SiteBenchFixture {};

TEST_F(BatchStartsTest, EveryAutoBatchProgramsTheBatchRangeHoweverItStarts)
{
    constexpr uint32_t kBatchStart = 0x10000, kProgramStart = 0x20000;
    prepare(SiteBench(1));
    // Identify, program and verify without an erase, so that the chip below the
    // batch's partial start keeps its boot block; the Program command's settings
    // name another start.
    ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) {
        c.Batch_ProductionOption = 0x13;
        c.Batch_PartialProgram = true;
        c.Batch_CustomizedAddrFrom = kBatchStart;
        c.Batch_CustomizedDataLength = kImageSize;
        c.Prog_PartialProgram = true;
        c.Prog_CustomizedAddrFrom = kProgramStart;
        c.Prog_CustomizedDataLength = kImageSize;
    }));
    std::vector<uint8_t> boot(kBatchStart);
    for (size_t i = 0; i < boot.size(); ++i) boot[i] = uint8_t(i * 13 + 0x41);

    struct Case {
        const char* name;
        int32_t lastCommand;  // InvokeFrom as the shared preferences hold it
        std::function<void()> start;
    };
    const std::function<void()> toolbar = [&] { runCommand(ID_AUTO_BATCH); };
    const std::function<void()> sitePanel = [&] {
        view().OnSiteAutoBatch(0);
        finishRun();
        view().OnCommandPollTimer(ID_AUTO_BATCH);
    };
    const std::function<void()> startButton = [&] {
        pressAndRelease(0);
        finishRun();
        view().OnLogPollTimer();
    };
    // 0: fresh preferences; 1: the main program's Program ran last; 2: an Auto Batch.
    const Case cases[] = {
        {"fresh preferences, toolbar", 0, toolbar},
        {"fresh preferences, site panel", 0, sitePanel},
        {"fresh preferences, start button", 0, startButton},
        {"after the main program's Program, toolbar", 1, toolbar},
        {"after the main program's Program, site panel", 1, sitePanel},
        {"after the main program's Program, start button", 1, startButton},
        {"after an Auto Batch, start button", 2, startButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        programmer(0).withChip(0, [&](emu::MemoryChip* chip) {
            const std::span<uint8_t> content = chip->content();
            std::fill(content.begin(), content.end(), 0xFF);
            std::copy(boot.begin(), boot.end(), content.begin());
        });
        ASSERT_TRUE(view().engine()->applySettings(
            [&](Context::CKovaContext& ctx) { ctx.runtime.InvokeFrom = c.lastCommand; }));
        const int passes = view().run().passCount();
        c.start();
        EXPECT_EQ(view().run().passCount(), passes + 1);
        EXPECT_EQ(row(0).state, engine::SiteState::Ok);
        const std::vector<uint8_t> content = programmer(0).chipContent(0);
        ASSERT_GE(content.size(), kBatchStart + image_.size());
        EXPECT_TRUE(std::equal(boot.begin(), boot.end(), content.begin())) << "the boot block is kept";
        EXPECT_TRUE(std::equal(image_.begin(), image_.end(), content.begin() + kBatchStart))
            << "the image lands at the batch's start";
    }
}

}  // namespace
}  // namespace kova::test
