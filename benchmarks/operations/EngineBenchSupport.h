// Helpers the engine benchmarks share: memory figures, waiting for an operation, the last log lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MessageLineQueue.h"
#include "Project.h"
#include "kova/platform/TextCodec.h"

namespace kova::bench {

// A value of /proc/self/status in KiB (VmRSS, VmHWM).
inline long StatusKiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

// Waits for the run just started to end. The engine's end-of-run event wakes the wait
// at once, as it wakes the programs' views, so a step's time is the engine's and not a
// polling interval's (a poll of busy every millisecond covers a job without that event).
inline bool WaitIdle(CProject& engine, bool started)
{
    if (!started) return false;
    std::mutex lock;
    std::condition_variable endedSignal;
    bool ended = false;
    engine.setEventHandler([&](const kova::engine::EngineEvent& event) {
        if (event.kind != kova::engine::EngineEvent::Kind::OperationFinished) return;
        {
            std::lock_guard guard(lock);
            ended = true;
        }
        endedSignal.notify_all();
    });
    {
        std::unique_lock guard(lock);
        while (!ended && engine.get_context().runtime.isBusy()) endedSignal.wait_for(guard, std::chrono::milliseconds(1));
    }
    engine.setEventHandler(nullptr);  // under the engine's event lock: no call is left in flight
    return engine.get_context().runtime.getResult();
}

// Prints the last eight queued message lines (after a failed step).
inline void ShowLastMessages()
{
    std::vector<std::u16string> lines;
    for (auto line = kova::PopMessageLine(); !line.empty(); line = kova::PopMessageLine()) lines.push_back(line);
    for (size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i)
        std::fprintf(stderr, "  %s\n", kova::platform::Utf16ToUtf8(lines[i]).c_str());
}

}  // namespace kova::bench
