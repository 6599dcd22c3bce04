#include "kova/platform/Delay.h"
#include "kova/platform/Poll.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kova::platform {
namespace {

using namespace std::chrono_literals;

TEST(Delay, VirtualWaitsMoveTheClockAtOnce)
{
    EXPECT_FALSE(IsVirtualTime());
    VirtualTimeScope scope;
    EXPECT_TRUE(IsVirtualTime());
    const Clock::time_point start = Now();
    const uint64_t startTicks = TickCountMs();
    DelayMs(60'000);  // a minute passes without waiting
    EXPECT_EQ(Now() - start, 60s);
    EXPECT_EQ(TickCountMs() - startTicks, 60'000u);
    DelayFor(250us);
    VirtualTimeScope::Advance(750us);
    EXPECT_EQ(Now() - start, 60s + 1ms);
    EXPECT_EQ(Now(), Now());  // the clock stands still between waits
}

TEST(Delay, DeadlineExpiresExactlyAtItsBudget)
{
    VirtualTimeScope scope;
    const Deadline deadline(100ms);
    DelayMs(99);
    EXPECT_FALSE(deadline.expired());
    DelayMs(1);
    EXPECT_TRUE(deadline.expired());

    // A bounded polling loop ends after its budget.
    int polls = 0;
    for (const Deadline budget(1000ms); !budget.expired(); DelayMs(10))
        ++polls;
    EXPECT_EQ(polls, 100);
}

TEST(Delay, BoundedPollTimesOutOnlyOnAPollAfterItsDeadline)
{
    VirtualTimeScope scope;
    // A poller held up past its whole budget between two polls (a loaded machine)
    // still gets the answer of the poll after it; the wait is no time-out.
    int polls = 0;
    auto heldUp = [&] {
        if (++polls == 1) {
            VirtualTimeScope::Advance(5s);
            return PollAnswer::Waiting;
        }
        return PollAnswer::Done;
    };
    EXPECT_EQ(PollWithin(1000ms, 50us, 1ms, heldUp), PollEnd::Done);
    EXPECT_EQ(polls, 2);

    // Pauses start at the first and double up to the longest; the budget ends the
    // wait on the first poll made after it.
    std::vector<Clock::time_point> at;
    const Clock::time_point start = Now();
    EXPECT_EQ(PollWithin(10ms, 1ms, 4ms, [&] { return at.push_back(Now()), PollAnswer::Waiting; }), PollEnd::TimedOut);
    std::vector<Clock::duration> offsets;
    for (auto t : at) offsets.push_back(t - start);
    EXPECT_EQ(offsets, (std::vector<Clock::duration>{0ms, 1ms, 3ms, 7ms, 11ms}));
    EXPECT_EQ(PollWithin(10ms, 1ms, 4ms, [] { return PollAnswer::Failed; }), PollEnd::Failed);

    // A wait until a time point lands on it (never short of it), and a past one is no wait.
    const Clock::time_point target = Now() + std::chrono::nanoseconds(2'500'500);
    DelayUntil(target);
    EXPECT_GE(Now(), target);
    EXPECT_LT(Now() - target, 1us);
    const Clock::time_point after = Now();
    DelayUntil(after - 1ms);
    EXPECT_EQ(Now(), after);
}

TEST(Delay, ScopesNestAndTheOutermostEndsVirtualTime)
{
    {
        VirtualTimeScope outer;
        const Clock::time_point start = Now();
        {
            VirtualTimeScope inner;
            DelayMs(5);
        }
        EXPECT_TRUE(IsVirtualTime());
        EXPECT_EQ(Now() - start, 5ms);
    }
    EXPECT_FALSE(IsVirtualTime());
}

TEST(Delay, WaitsOfManyThreadsAllAdvanceTheSharedClock)
{
    VirtualTimeScope scope;
    const Clock::time_point start = Now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i)
                DelayMs(1);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(Now() - start, 4000ms);
}

}  // namespace
}  // namespace kova::platform
