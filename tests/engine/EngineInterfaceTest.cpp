// The engine as the programs see it (kova/engine/Engine.h): operations refused or
// started, the status view before, during and after, the events a view receives,
// and programmer indexes out of range refused without touching memory.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "EngineFixture.h"
#include "kova/engine/Engine.h"

namespace kova::test {
namespace {

using engine::EngineEvent;

// Records the events a view would get, and lets the test wait for one.
class EventLog {
public:
    explicit EventLog(engine::Engine& e) : subscription_(e.subscribe([this](const EngineEvent& ev) { add(ev); })) {}
    void waitFor(EngineEvent::Kind kind)
    {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, kWaitLimit, [&] { return count(kind) > 0; }))
            << "no event of kind " << int(kind) << " came";
    }
    size_t count(EngineEvent::Kind kind) const
    {
        return size_t(std::count_if(kinds_.begin(), kinds_.end(), [kind](auto k) { return k == kind; }));
    }
    size_t countNow(EngineEvent::Kind kind)
    {
        std::lock_guard lock(mutex_);
        return count(kind);
    }
    void stop() { subscription_.reset(); }
    // The run ids of the OperationFinished events, in order.
    std::vector<uint64_t> endedRuns()
    {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    void add(const EngineEvent& event)
    {
        std::lock_guard lock(mutex_);
        kinds_.push_back(event.kind);
        if (event.kind == EngineEvent::Kind::OperationFinished) ended_.push_back(event.runId);
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EngineEvent::Kind> kinds_;
    std::vector<uint64_t> ended_;
    engine::EventSubscription subscription_;
};

class EngineInterface : public EngineFixture {
protected:
    std::unique_ptr<engine::Engine> create()
    {
        loadBench(OneProgrammerBench());
        auto e = engine::CreateEngine(USER_GROUP_ENGINEER, Context::STARTUP_SOCKET);
        engine::TakeMessageLines();
        return e;
    }
    std::u16string firmwareFile()
    {
        const fs::path file = work("firmware.bin");
        std::ofstream(file, std::ios::binary) << std::string(0x10000, '\x5A');
        return file.u16string();
    }
};

TEST_F(EngineInterface, StatusShowsTheProgrammerAndTheChosenChip)
{
    auto e = create();
    engine::EngineStatus s = e->status();
    EXPECT_FALSE(s.busy);
    EXPECT_TRUE(s.connected);
    EXPECT_FALSE(s.chipLibraryBound);
    ASSERT_EQ(s.programmers.size(), 1u);
    EXPECT_EQ(s.programmers[0].programmerType, u"Zell");
    EXPECT_EQ(s.programmers[0].firmwareVersion, u"7.2.8");

    ASSERT_TRUE(e->chooseChip(TestChip(), 0));
    s = e->status();
    EXPECT_TRUE(s.chipLibraryBound);
    EXPECT_EQ(s.programmers[0].chip.TypeName, u"W25Q128JV");
    // No image loaded: the status names none, whatever path the preferences keep.
    EXPECT_TRUE(s.image.fileName.empty());
    EXPECT_TRUE(s.image.size.empty());
}

TEST_F(EngineInterface, AnOperationEndsWithItsEventAndItsOutcome)
{
    auto e = create();
    ASSERT_TRUE(e->chooseChip(TestChip(), 0));
    EventLog events(*e);
    ASSERT_TRUE(e->updateFirmware(firmwareFile(), {}));
    const uint64_t runId = e->status().runId;
    events.waitFor(EngineEvent::Kind::OperationFinished);
    EXPECT_NE(runId, 0u);
    EXPECT_EQ(events.endedRuns(), std::vector<uint64_t>{runId}) << "the end names the run that ended";

    const engine::EngineStatus s = e->status();
    EXPECT_FALSE(s.busy);
    EXPECT_TRUE(s.result);
    EXPECT_TRUE(s.firmwareUpdated);
    EXPECT_GT(events.countNow(EngineEvent::Kind::MessageQueued), 0u);
    const auto lines = engine::TakeMessageLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.ends_with(u"Update firmware..."); }));

    // Refused from here on, as the firmware update demands; no further event.
    EXPECT_FALSE(e->startOperation(READ_WHOLE_CHIP));
    EXPECT_EQ(events.countNow(EngineEvent::Kind::OperationFinished), 1u);
}

TEST_F(EngineInterface, SettingsWaitUntilTheEngineIsIdle)
{
    auto e = create();
    ASSERT_TRUE(e->chooseChip(TestChip(), 0));
    EventLog events(*e);
    GatePrompt gate;  // holds the worker at the update's message box
    ScopedUserPrompt scope(&gate);
    ASSERT_TRUE(e->updateFirmware(firmwareFile(), {}));
    gate.waitUntilShown();

    EXPECT_TRUE(e->status().busy);
    EXPECT_FALSE(e->applySettings([](Context::CKovaContext& ctx) { ctx.chip.SPIClock = 7; }));
    EXPECT_FALSE(e->setRegion({0x100, 0x200}));
    EXPECT_FALSE(e->setTarget(Context::STARTUP_APPLI_TQ_1, 0));
    EXPECT_FALSE(e->chooseChip(TestChip(), 0));
    EXPECT_FALSE(e->startOperation(READ_WHOLE_CHIP));
    EXPECT_TRUE(e->status().programmers.empty()) << "records under a running worker are not read";

    gate.open();
    events.waitFor(EngineEvent::Kind::OperationFinished);
    EXPECT_TRUE(e->applySettings([](Context::CKovaContext& ctx) { ctx.chip.SPIClock = 7; }));
    EXPECT_EQ(e->contextForHandOver().chip.SPIClock, 7);
    EXPECT_TRUE(e->setRegion({0x100, 0x200}));
    EXPECT_EQ(e->contextForHandOver().runtime.OperationRange.end, 0x200u);
    EXPECT_FALSE(e->setRegion({0x200, 0x100})) << "an end before its start";
}

TEST_F(EngineInterface, ProjectsAreSavedAndLoadedOnTheEnginesWorkers)
{
    auto e = create();
    ASSERT_TRUE(e->chooseChip(TestChip(), 0));
    const std::filesystem::path image = std::filesystem::path(::testing::TempDir()) / "interface.bin";
    std::ofstream(image, std::ios::binary) << std::string(4096, '\x5A');
    EventLog imageLoaded(*e);
    ASSERT_TRUE(e->loadImage(image.u16string()));
    imageLoaded.waitFor(EngineEvent::Kind::OperationFinished);
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "interface.kvprj";
    std::filesystem::remove(file);
    EventLog saved(*e);
    ASSERT_TRUE(e->saveProject(file.u16string()));
    saved.waitFor(EngineEvent::Kind::OperationFinished);
    EXPECT_TRUE(e->status().result);
    EXPECT_TRUE(std::filesystem::exists(file));

    EventLog loaded(*e);
    ASSERT_TRUE(e->loadProject(file.u16string()));
    loaded.waitFor(EngineEvent::Kind::OperationFinished);
    EXPECT_TRUE(e->status().result);
    EXPECT_FALSE(e->downloadProject(Context::kMaxProgrammers));
    std::filesystem::remove(file);
    std::filesystem::remove(image);
}

TEST_F(EngineInterface, ProgrammerIndexesOutOfRangeAreRefused)
{
    auto e = create();
    for (int index : {-1, Context::kMaxProgrammers}) {
        EXPECT_FALSE(e->chooseChip(TestChip(), index)) << index;
        EXPECT_FALSE(e->setTarget(Context::STARTUP_SOCKET, index)) << index;
        EXPECT_TRUE(e->readData(index).empty()) << index;
    }
    CProject& project = makeEngine();
    EXPECT_THROW(project.programmer(Context::kMaxProgrammers), std::out_of_range);
    EXPECT_THROW(project.getChipId(-1), std::out_of_range);
    EXPECT_NO_THROW(project.programmer(Context::kMaxProgrammers - 1));
}

// The program drops its engine at once on an unplug, whatever runs: a detection's
// worker is joined before the members it writes (its result, its lock) go.
TEST_F(EngineInterface, TheEngineGoesWhileADetectionRuns)
{
    for (int round = 0; round < 5; ++round) {
        auto e = create();
        // A first detection leaves its chips behind (memory the second one replaces).
        {
            EventLog events(*e);
            ASSERT_TRUE(e->startDetection());
            events.waitFor(EngineEvent::Kind::OperationFinished);
        }
        ASSERT_FALSE(e->detectedChips().empty());
        // The programmer is held until the engine begins to go: the second detection
        // is still under way then.
        std::promise<void> held, release;
        std::thread holder([&] {
            programmer().withChip(0, [&](emu::MemoryChip*) {
                held.set_value();
                release.get_future().wait_for(kWaitLimit);
            });
        });
        EXPECT_EQ(held.get_future().wait_for(kWaitLimit), std::future_status::ready) << "the chip was never held";
        const bool started = e->startDetection();
        release.set_value();
        e.reset();
        holder.join();
        ASSERT_TRUE(started) << "round " << round;
    }
}

TEST_F(EngineInterface, UnpluggingAProgrammerIsAnEventUntilTheSubscriptionEnds)
{
    auto e = create();
    EventLog events(*e);
    programmer().unplug();
    events.waitFor(EngineEvent::Kind::DeviceChanged);
    events.stop();
    const size_t seen = events.countNow(EngineEvent::Kind::DeviceChanged);
    programmer().plug();
    EXPECT_EQ(events.countNow(EngineEvent::Kind::DeviceChanged), seen);
}

}  // namespace
}  // namespace kova::test
