// Helpers the engine benchmarks share: memory figures, waiting for an operation, the last log lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// Polls on the wall clock, as the user interface's timers do.
inline bool WaitIdle(CProject& engine, bool started)
{
    while (started && engine.get_context().runtime.isBusy()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return started && engine.get_context().runtime.getResult();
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
