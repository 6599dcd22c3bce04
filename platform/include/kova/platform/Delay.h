// The one delay and clock service that every wait of the system goes through.
// Tests switch it to virtual time: a wait then returns at once and moves the
// virtual clock forward, so no test sleeps on the wall clock.
#pragma once
#include <chrono>
#include <cstdint>

namespace kova::platform {

using Clock = std::chrono::steady_clock;

// The current time (virtual time while it is on).
Clock::time_point Now();
// Milliseconds since an arbitrary fixed start (like GetTickCount).
uint64_t TickCountMs();
// Waits the given time (or advances virtual time by it).
void DelayMs(uint32_t milliseconds);
void DelayFor(std::chrono::microseconds duration);

// While an object of this class lives, the service runs on virtual time starting
// at the current time. Scopes nest; the outermost one ends virtual time.
class VirtualTimeScope {
public:
    VirtualTimeScope();
    ~VirtualTimeScope();
    VirtualTimeScope(const VirtualTimeScope&) = delete;
    VirtualTimeScope& operator=(const VirtualTimeScope&) = delete;
    // Moves virtual time forward without waiting (e.g. a test's "time passes").
    static void Advance(std::chrono::microseconds duration);
};
bool IsVirtualTime();

// A deadline on the service's clock: bounded waits use it.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds budget) : end_(Now() + budget) {}
    bool expired() const { return Now() >= end_; }
private:
    Clock::time_point end_;
};

}  // namespace kova::platform
