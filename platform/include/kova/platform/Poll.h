// Bounded polls on the delay service: a wait for a chip (or anything else) that
// answers "not yet" until it is done.
#pragma once
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "kova/platform/Delay.h"

namespace kova::platform {

// What one poll of a bounded wait found, and how the wait ended.
enum class PollAnswer : uint8_t { Waiting, Done, Failed };
enum class PollEnd : uint8_t { Done, Failed, TimedOut };

// Waits until `when`; on virtual time the clock moves to `when` at once. On the wall
// clock the thread sleeps with a timer slack of a microsecond until shortly before
// `when` and yields the rest: a sleep wakes some 50 us late even so, which would add
// an eighth to every 0.4 ms page program.
inline void DelayUntil(Clock::time_point when)
{
    if (IsVirtualTime()) {
        const Clock::time_point now = Now();
        if (when > now) VirtualTimeScope::Advance(std::chrono::ceil<std::chrono::microseconds>(when - now));
        std::this_thread::yield();
        return;
    }
    thread_local const bool preciseTimers = ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL) == 0;
    (void)preciseTimers;
    constexpr auto kWakeLatency = std::chrono::microseconds(100);
    std::this_thread::sleep_until(when - kWakeLatency);
    while (Clock::now() < when) std::this_thread::yield();
}

// Pauses between polls that start at `first` and double up to `longest`.
class Backoff {
public:
    Backoff(std::chrono::microseconds first, std::chrono::microseconds longest) : next_(first), longest_(longest) {}
    void operator()()
    {
        DelayFor(next_);
        next_ = std::min(longest_, next_.count() > 0 ? next_ * 2 : std::chrono::microseconds(100));
    }

private:
    std::chrono::microseconds next_, longest_;
};

// Polls until `poll` answers Done or Failed, within `budget`; `pause()` waits
// between two polls. The deadline is read before each poll, so a wait only times
// out on a poll made after its deadline: a thread held up past the budget (a loaded
// machine) still gets the chip's own answer, never a time-out the chip did not cause.
template <class Poll, class Pause>
PollEnd PollWithin(std::chrono::milliseconds budget, Poll poll, Pause pause)
{
    const Deadline deadline(budget);
    for (;;) {
        const bool last = deadline.expired();
        switch (poll()) {
        case PollAnswer::Done: return PollEnd::Done;
        case PollAnswer::Failed: return PollEnd::Failed;
        case PollAnswer::Waiting: break;
        }
        if (last) return PollEnd::TimedOut;
        pause();
    }
}

// The same with pauses from `first` doubling up to `longest`.
template <class Poll>
PollEnd PollWithin(std::chrono::milliseconds budget, std::chrono::microseconds first,
                   std::chrono::microseconds longest, Poll poll)
{
    return PollWithin(budget, std::move(poll), Backoff(first, longest));
}

}  // namespace kova::platform
