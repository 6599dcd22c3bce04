#include "kova/platform/Delay.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace kova::platform {
namespace {

// One state per process (the library is shared for this reason). The virtual clock
// is a count of nanoseconds on the steady clock's scale, so real and virtual time
// points compare sensibly when a scope begins.
struct VirtualClock {
    std::mutex scopeMutex;             // orders scope starts and ends
    std::atomic<int> depth{0};
    std::atomic<Clock::rep> now{0};
};

VirtualClock& State()
{
    static VirtualClock state;
    return state;
}

}  // namespace

Clock::time_point Now()
{
    VirtualClock& state = State();
    if (state.depth.load(std::memory_order_acquire) > 0)
        return Clock::time_point(Clock::duration(state.now.load(std::memory_order_acquire)));
    return Clock::now();
}

uint64_t TickCountMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count());
}

void DelayMs(uint32_t milliseconds)
{
    DelayFor(std::chrono::milliseconds(milliseconds));
}

void DelayFor(std::chrono::microseconds duration)
{
    if (IsVirtualTime()) {
        VirtualTimeScope::Advance(duration);
        // Lets the thread being waited for run, so a polling loop on virtual time
        // does not spin through its whole budget before the other side can act.
        std::this_thread::yield();
        return;
    }
    if (duration.count() <= 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(duration);
}

VirtualTimeScope::VirtualTimeScope()
{
    VirtualClock& state = State();
    std::lock_guard lock(state.scopeMutex);
    if (state.depth.load() == 0)
        state.now.store(Clock::now().time_since_epoch().count());
    state.depth.fetch_add(1, std::memory_order_acq_rel);
}

VirtualTimeScope::~VirtualTimeScope()
{
    VirtualClock& state = State();
    std::lock_guard lock(state.scopeMutex);
    state.depth.fetch_sub(1, std::memory_order_acq_rel);
}

void VirtualTimeScope::Advance(std::chrono::microseconds duration)
{
    if (duration.count() > 0)
        State().now.fetch_add(std::chrono::duration_cast<Clock::duration>(duration).count(),
                              std::memory_order_acq_rel);
}

bool IsVirtualTime()
{
    return State().depth.load(std::memory_order_acquire) > 0;
}

}  // namespace kova::platform
