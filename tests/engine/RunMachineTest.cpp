// The engine's run machine on its own: runs whose bodies wait on the test, so
// that what a run shares with a run started beside it, what it refuses and how its
// sites end can be seen while they run.
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "EngineFixture.h"
#include "ProjectTestAccess.h"
#include "Run.h"

namespace kova::test {
namespace {

using engine::EngineEvent;
using engine::RunningState;
using engine::RunPlan;
using engine::RunRequest;
using engine::SiteContext;

// The test thread drives runs whose bodies wait on gates. Bodies and the event handler report back
// through lists guarded by mutex_, while the gates themselves are touched by the test thread
// alone.
class RunMachine : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        loadBench(OneProgrammerBench());
        makeEngine();
        // Takes away the lines from start-up, so that tests can compare the message list exactly.
        messages();
        engine_->setEventHandler([this](const EngineEvent& e) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(e.kind, e.runId, e.programmer);
        });
    }
    void TearDown() override
    {
        // A gate left closed, for example after a failed ASSERT, would keep its body waiting until
        // kWaitLimit. Opened gates are skipped because a promise throws when it is set twice.
        for (size_t i = 0; i < gates_.size(); ++i)
            if (!gates_[i].opened) open(i);
        waitIdle();
        // Removed only once the engine is idle, and before the fixture goes away, because the
        // handler captures this.
        engine_->setEventHandler(nullptr);
        EngineFixture::TearDown();
    }
    // A run on one site whose body waits until the test opens its gate, then returns
    // the gate's outcome; `plans` receives the plan the body was handed.
    RunRequest held(int programmer, std::vector<const RunPlan*>* plans, bool sharesRuns)
    {
        RunRequest run;
        run.sites = {{programmer, programmer}};
        // A shared future can be copied with the lambda, and its get() is const, which a
        // non-mutable lambda needs. The body holds its own copy and does not reach into gates_.
        std::shared_future<bool> opened = gates_.emplace_back().promise.get_future().share();
        run.body = [this, opened, plans](const SiteContext& site) {
            {
                std::lock_guard lock(mutex_);
                // Only the address is kept, to tell whether two bodies were handed the same plan
                // object.
                if (plans) plans->push_back(site.plan.get());
            }
            // A gate that is not opened in time gives false, so a broken test fails its site
            // instead of hanging.
            return opened.wait_for(kWaitLimit) == std::future_status::ready && opened.get();
        };
        // Without admitBeside the run can start from idle only, and no other run can join it.
        if (sharesRuns) {
            run.admitBeside = [](const RunningState&) { return true; };
            run.reportsSites = true;
        }
        return run;
    }
    // Gates are numbered in the order of the held() calls, and each can be opened once.
    void open(size_t gate, bool outcome = true)
    {
        gates_.at(gate).opened = true;
        gates_.at(gate).promise.set_value(outcome);
    }
    // Waits for at least this many events; a test that needs an exact list compares it afterwards.
    void waitForEvents(size_t count)
    {
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard lock(mutex_);
            return events_.size() >= count;
        })) << "fewer than " << count << " events came";
    }
    void waitForPlans(const std::vector<const RunPlan*>& plans, size_t count)
    {
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard lock(mutex_);
            return plans.size() >= count;
        })) << "fewer than " << count << " bodies began";
    }

    std::mutex mutex_;
    // Kind, run id and programmer, in the order of arrival; the programmer is -1 for the end of an
    // operation.
    std::vector<std::tuple<EngineEvent::Kind, uint64_t, int>> events_;
    struct Gate {
        std::promise<bool> promise;
        bool opened = false;
    };
    // A deque builds its gates in place and does not move them when it grows.
    std::deque<Gate> gates_;
};

TEST_F(RunMachine, ASiteStartedBesideARunningOneSharesItsPlanAndTheLastSiteEndsTheRun)
{
    // Written with its namespace because the fixture has the same name.
    engine::RunMachine& runs = engine_->runs();
    std::vector<const RunPlan*> plans;
    int plansMade = 0;
    RunRequest first = held(0, &plans, true);
    first.makePlan = [&] {
        ++plansMade;
        RunPlan plan;
        plan.kind = RunPlan::Kind::Program;
        plan.fixed = true;
        plan.range[1].range = address_util::CAddressRange(0x100, 0x200);
        plan.fill = 0x5A;
        plan.nandFile[1].emplace().nand_blockCount = {7};
        return plan;
    };
    // Set apart from the plan's 0x5A, so that the check of runFill shows which of the two was
    // read.
    engine_->get_context().runtime.paddingCharacter = 0x00;
    ASSERT_TRUE(runs.start(std::move(first)));
    const uint64_t firstId = engine_->lastRunId();
    RunRequest beside = held(1, &plans, true);
    // If this were called, the count would reach 2 and an empty plan would show up in the checks
    // below.
    beside.makePlan = [&] {
        ++plansMade;
        return RunPlan{};
    };
    ASSERT_TRUE(runs.start(std::move(beside)));
    const uint64_t besideId = engine_->lastRunId();
    // Both bodies have stored their pointer after this and add nothing more, so plans can be read
    // without the lock.
    waitForPlans(plans, 2);

    EXPECT_NE(firstId, besideId);
    EXPECT_EQ(plansMade, 1) << "a site started beside a running one must not prepare the plan again";
    EXPECT_EQ(plans[0], plans[1]);
    EXPECT_TRUE(engine_->planFixed());
    // The bodies read the plan, whatever the shared context holds.
    EXPECT_EQ(ProjectTestAccess::runRange(*engine_, 1), address_util::CAddressRange(0x100, 0x200));
    EXPECT_EQ(ProjectTestAccess::runFill(*engine_), 0x5A);
    EXPECT_EQ(ProjectTestAccess::nandFile(*engine_, 1).nand_blockCount, std::vector<uint32_t>{7});
    // The plan has a file for programmer 1 only. For programmer 0 the context's own file is
    // expected, and comparing addresses rules out a copy.
    EXPECT_EQ(&ProjectTestAccess::nandFile(*engine_, 0), &engine_->get_context().file);

    // The first site's end reports that site alone; the run goes on for the other.
    open(0);
    waitForEvents(1);
    EXPECT_TRUE(engine_->get_context().runtime.isBusy());
    // One failed site is enough to fail the run: the first returned true, yet the result below is
    // false.
    open(1, false);
    waitIdle();
    waitForEvents(3);
    EXPECT_FALSE(engine_->planFixed());
    EXPECT_FALSE(engine_->get_context().runtime.getResult());
    // Counts programmers that ended, whatever their outcome.
    EXPECT_EQ(engine_->finishedCount(), 2);
    using K = EngineEvent::Kind;
    EXPECT_EQ(events_, (std::vector<std::tuple<K, uint64_t, int>>{{K::SiteFinished, firstId, 0},
                                                                  {K::SiteFinished, besideId, 1},
                                                                  {K::OperationFinished, besideId, -1}}));
}

TEST_F(RunMachine, RunsThatMayNotStartBesideTheRunningOneAreRefused)
{
    // A start beside a running run needs consent from both sides, and each case takes away one
    // part of it.
    struct Case {
        const char* name;
        bool runningSharesRuns;
        bool nextSharesRuns;
        bool nextAdmitted;  // what the next run's own rule says
    };
    for (const Case& c : {Case{"beside a run that admits none", false, true, true},
                          Case{"a run that starts from idle only", true, false, true},
                          Case{"its own rule refuses", true, true, false}}) {
        SCOPED_TRACE(c.name);
        // Taken before held() adds the gate, so it is the index of the running run's gate.
        const size_t running = gates_.size();
        ASSERT_TRUE(engine_->runs().start(held(0, nullptr, c.runningSharesRuns)));
        RunRequest next = held(1, nullptr, c.nextSharesRuns);
        bool ran = false;
        // Replaces the waiting body, so the gate made for this run has no one behind it and is
        // left for TearDown to open.
        next.body = [&](const SiteContext&) { return ran = true; };
        // Setting a rule in the idle-only case would turn it into a run that may share.
        if (c.nextSharesRuns) next.admitBeside = [&](const RunningState&) { return c.nextAdmitted; };
        EXPECT_FALSE(engine_->runs().start(std::move(next)));
        EXPECT_EQ(messages(), std::vector<std::u16string>{kAnotherOperation});
        open(running);
        waitIdle();
        EXPECT_FALSE(ran);
        EXPECT_TRUE(engine_->get_context().runtime.getResult()) << "a refused run changes nothing of the running one";
    }
}

TEST_F(RunMachine, ABodyThatThrowsFailsItsSiteAndTheRunStillEnds)
{
    // The operation goes first, so the job then starts from a count of 2 and an unchanged count
    // differs from a reset one.
    for (const bool operation : {true, false}) {
        SCOPED_TRACE(operation ? "an operation" : "an engine job");
        // Starts from true, so that the false seen below must come from this run.
        engine_->get_context().runtime.setResult(true);
        RunRequest run;
        run.operation = operation;
        run.sites = {{0, 0}, {1, 1}};
        run.body = [](const SiteContext& site) -> bool {
            if (site.programmer() == 1) throw std::runtime_error("lost");
            return true;
        };
        const int countBefore = engine_->finishedCount();
        ASSERT_TRUE(engine_->runs().start(std::move(run)));
        waitIdle();
        EXPECT_FALSE(engine_->get_context().runtime.getResult());
        EXPECT_EQ(messages(), std::vector<std::u16string>{u"Error: Operation Aborted."});
        // The site that threw is counted as finished too, hence 2 and not 1.
        EXPECT_EQ(engine_->finishedCount(), operation ? 2 : countBefore) << "a job counts no finished programmer";
    }
}

}  // namespace
}  // namespace kova::test
