// Bounded polls on the delay service: a wait for a chip (or anything else) that
// answers "not yet" until it is done.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "kova/platform/Delay.h"

namespace kova::platform {

// What one poll of a bounded wait found, and how the wait ended.
enum class PollAnswer : uint8_t { Waiting, Done, Failed };
enum class PollEnd : uint8_t { Done, Failed, TimedOut };

// Polls until `poll` answers Done or Failed, within `budget`; the pauses between
// polls start at `first` and double up to `longest`. The deadline is read before
// each poll, so a wait only times out on a poll made after its deadline: a thread
// held up past the budget (a loaded machine) still gets the chip's own answer,
// never a time-out that the chip did not cause.
template <class Poll>
PollEnd PollWithin(std::chrono::milliseconds budget, std::chrono::microseconds first,
                   std::chrono::microseconds longest, Poll poll)
{
    const Deadline deadline(budget);
    for (auto pause = first;;) {
        const bool last = deadline.expired();
        switch (poll()) {
        case PollAnswer::Done: return PollEnd::Done;
        case PollAnswer::Failed: return PollEnd::Failed;
        case PollAnswer::Waiting: break;
        }
        if (last) return PollEnd::TimedOut;
        DelayFor(pause);
        pause = std::min(longest, pause.count() > 0 ? pause * 2 : std::chrono::microseconds(100));
    }
}

}  // namespace kova::platform
