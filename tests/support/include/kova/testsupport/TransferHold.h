// Holds an emulated programmer's transfers at a chosen point, so that a run stays
// under way for as long as a test needs (engine and window tests alike).
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "kova/emu/Programmer.h"
#include "kova/emu/Trace.h"
#include "kova/testsupport/WaitUntil.h"

namespace kova::test {

// Holds one programmer's site worker at its first set-up packet (inside its
// program step, past the identification), or at the first entry `at` picks, until
// released, so that a run stays busy for as long as a test needs. The emulator's
// lock of that programmer is held meanwhile: nothing may call it. The window's
// connection count stops at the first programmer that answers, so a test holds a
// later one than any it unplugs.
class TransferHold {
public:
    using Point = std::function<bool(const emu::TraceEntry&)>;
    static bool SetupPacket(const emu::TraceEntry& entry) { return entry.kind == emu::TraceEntry::Kind::Setup; }

    explicit TransferHold(emu::Programmer& programmer, Point at = SetupPacket) : programmer_(programmer)
    {
        programmer_.setTraceConsumer([this, at = std::move(at)](const emu::TraceEntry& entry) {
            if (!at(entry)) return;
            std::unique_lock lock(mutex_);
            if (used_) return;
            used_ = held_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, kWaitLimit, [this] { return open_; });
            held_ = false;
        });
    }
    ~TransferHold()
    {
        release();
        programmer_.setTraceConsumer({});
    }
    TransferHold(const TransferHold&) = delete;
    TransferHold& operator=(const TransferHold&) = delete;

    bool waitHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWaitLimit, [this] { return held_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    emu::Programmer& programmer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool used_ = false;
    bool held_ = false;
    bool open_ = false;
};

}  // namespace kova::test
