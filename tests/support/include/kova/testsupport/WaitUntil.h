// Waiting for what another thread or process does, on the wall clock: for the event
// itself, within a bound generous enough that a loaded machine never fails a test
// that would pass.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace kova::test {

// How long a test waits for a thread of the engine or the emulator, or for a child process.
constexpr std::chrono::seconds kWaitLimit{120};

// Asks `done` again and again (yielding between asks, or pausing `pause` where a
// test runs on the wall clock as the programs' timers do) until it holds; false
// after the limit. A caller says what it waited for when it fails.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::microseconds pause = {})
{
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        else std::this_thread::yield();
    }
    return true;
}

}  // namespace kova::test
