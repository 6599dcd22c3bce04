// A project that carries batch steps, loaded into the production program's own
// engine (made as KvProduction makes it): the project reader takes the branches of
// an engine that serves every programmer (the production step mask), and an Auto
// Batch on eight sites runs exactly those steps.
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "SitesFixture.h"
#include "kova/engine/Engine.h"

namespace kova::test {
namespace {

using engine::EngineEvent;
using engine::Operation;

// A production window's view of the engine's events: each programmer's panel
// texts and the ends of runs.
class RunWatch {
public:
    explicit RunWatch(engine::Engine& e) : subscription_(e.subscribe([this](const EngineEvent& ev) { add(ev); })) {}
    void waitForEnd(uint64_t runId)
    {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, kWaitLimit, [&] { return ended_.contains(runId); }))
            << "run " << runId << " did not end";
    }
    std::set<std::u16string> texts(int programmer)
    {
        std::lock_guard lock(mutex_);
        return texts_[programmer];
    }

private:
    void add(const EngineEvent& event)
    {
        std::lock_guard lock(mutex_);
        if (event.kind == EngineEvent::Kind::OperationFinished) ended_.insert(event.runId);
        if (event.kind == EngineEvent::Kind::SiteStatusChanged) texts_[event.programmer].insert(event.text);
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<uint64_t> ended_;
    std::map<int, std::set<std::u16string>> texts_;
    engine::EventSubscription subscription_;
};

class ProjectSteps : public SitesFixture {
protected:
    static std::unique_ptr<engine::Engine> ProductionEngine()
    {
        return engine::CreateEngine(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1, engine::EngineMode::Production);
    }
    // Starts a run or job and waits for its end; its result.
    static bool Run(engine::Engine& e, const std::function<bool()>& start)
    {
        RunWatch watch(e);
        if (!start()) return false;
        watch.waitForEnd(e.status().runId);
        return e.status().result;
    }
};

TEST_F(ProjectSteps, AProjectsBatchStepsRunOnEverySiteOfTheProductionEngine)
{
    constexpr int kSites = 8;
    loadSites(std::vector<SiteSpec>(kSites, SiteSpec{u"W25Q128JV-IQ"}));
    const memory::memory_id chip = DatabaseChip(u"W25Q128JV-IQ");
    const std::vector<uint8_t> image = Pattern(kImageSize, 5);
    std::ofstream(work("image.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    const std::u16string project = work("steps.kvprj").u16string();
    {
        // The job as it was saved: identify, erase and program; no blank check, no verify.
        auto saver = ProductionEngine();
        ASSERT_TRUE(saver->chooseChip(chip, 0));
        ASSERT_TRUE(Run(*saver, [&] { return saver->loadImage(work("image.bin").u16string()); }));
        ASSERT_TRUE(saver->applySettings([](Context::CKovaContext& c) {
            c.Batch_SelectedOption = 2;
            c.Batch_EngbleWithoutErase = false;
            c.Batch_IdentifyBeforeOperation = true;
            c.Batch_VerifyAfterCompletion = false;
        }));
        ASSERT_TRUE(Run(*saver, [&] { return saver->saveProject(project); }));
    }

    auto e = ProductionEngine();
    ASSERT_EQ(e->programmerCount(), kSites);
    ASSERT_TRUE(e->applySettings([](Context::CKovaContext& c) { c.Batch_ProductionOption = 0; }));
    ASSERT_TRUE(Run(*e, [&] { return e->loadProject(project); }));
    EXPECT_EQ(e->contextForHandOver().Batch_ProductionOption, 0x16) << "identify, erase, program";
    // The window applies the project's chip type to every site (a serial-flash
    // project names it; only a NAND project's reader binds it itself).
    for (int i = 0; i < kSites; ++i) ASSERT_TRUE(e->chooseChip(chip, i)) << "programmer " << i;

    messages();
    RunWatch watch(*e);
    ASSERT_TRUE(e->applySettings([](Context::CKovaContext& c) { c.runtime.InvokeFrom = 2; }));
    ASSERT_TRUE(Run(*e, [&] { return e->startSites(Operation::Auto, AllSites(kSites)); }));
    const std::vector<std::u16string> lines = messages();
    for (int i = 0; i < kSites; ++i) {
        EXPECT_TRUE(holds(i, image)) << "programmer " << i;
        const std::set<std::u16string> texts = watch.texts(i);
        EXPECT_TRUE(texts.contains(u"Erasing a whole chip ...")) << i;
        EXPECT_TRUE(texts.contains(u"Programming...")) << i;
        EXPECT_FALSE(texts.contains(u"Blank Checking ...")) << i;
        EXPECT_FALSE(texts.contains(u"Checksum Verifying...")) << i;
        const std::u16string identified = u"P" + platform::Utf8ToUtf16(std::to_string(i + 1)) + u"-Identify Chip OK.";
        EXPECT_TRUE(contains(lines, identified)) << i;
    }
}

}  // namespace
}  // namespace kova::test
