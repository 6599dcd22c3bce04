#include "kova/emu/TraceChecks.h"

#include <cstdio>

namespace kova::emu {

namespace {

std::string Describe(size_t index, const TraceEntry& frame, const char* what)
{
    char text[96];
    std::snprintf(text, sizeof text, "frame %zu (opcode 0x%02X, %llu bytes out) %s", index, frame.opcode(),
                  static_cast<unsigned long long>(frame.bytesOut), what);
    return text;
}

bool IsStatusRead(const TraceEntry& frame, const StatusPoll& poll)
{
    return frame.headLength == 1 && frame.opcode() == poll.opcode && frame.answerLength > 0;
}

bool ReadsReady(const TraceEntry& frame, const StatusPoll& poll)
{
    const bool bit = frame.answer[frame.answerLength - 1] & poll.busyMask;
    return bit != poll.busyWhenSet;
}

}  // namespace

std::vector<TraceEntry> ChipFrames(const std::vector<TraceEntry>& trace, int slot)
{
    std::vector<TraceEntry> frames;
    for (const auto& e : trace)
        if (e.kind == TraceEntry::Kind::ChipFrame && e.headLength && (slot < 0 || e.request == slot))
            frames.push_back(e);
    return frames;
}

std::optional<std::string> FindIgnoredOrRefused(const std::vector<TraceEntry>& frames)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].ignored()) return Describe(i, frames[i], "was ignored by the chip");
        if (frames[i].refused()) return Describe(i, frames[i], "was refused by the chip");
    }
    return std::nullopt;
}

std::optional<std::string> FindWriteBeforeReady(const std::vector<TraceEntry>& frames, StatusPoll poll)
{
    std::optional<size_t> unfinished;  // the last work frame not yet seen finished
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& frame = frames[i];
        if (IsStatusRead(frame, poll)) {
            if (ReadsReady(frame, poll)) unfinished.reset();
            continue;
        }
        if (unfinished)
            return Describe(i, frame, ("was sent before the chip was seen ready after " +
                                       Describe(*unfinished, frames[*unfinished], "")).c_str());
        if (frame.report.startedWork) unfinished = i;
    }
    return std::nullopt;
}

std::optional<std::string> FindTraceFault(const std::vector<TraceEntry>& frames, uint64_t dropped, StatusPoll poll)
{
    if (dropped) return std::to_string(dropped) + " trace entries were dropped: the trace is incomplete";
    if (auto fault = FindIgnoredOrRefused(frames)) return fault;
    return FindWriteBeforeReady(frames, poll);
}

}  // namespace kova::emu
