/*
 * Checks chip frames in order for two faults: a frame the chip ignored or refused, and a frame
 * sent while earlier work was not yet seen finished. The checker can be fed one frame at a time,
 * or a whole list through the Find functions, which run a temporary checker. A mutex guards its
 * frame count, pending work and first fault, and that fault stands until reset.
 */
#include "kova/emu/TraceChecks.h"

#include <cstdio>

namespace kova::emu {

namespace {

std::string Describe(size_t index, const TraceEntry& frame)
{
    char text[64];
    std::snprintf(text, sizeof text, "frame %zu (opcode 0x%02X, %llu bytes out)", index, frame.opcode(),
                  static_cast<unsigned long long>(frame.bytesOut));
    return text;
}

std::optional<std::string> Run(const std::vector<TraceEntry>& frames, TraceChecker::Checks checks, StatusPoll poll)
{
    TraceChecker checker(checks, poll);
    for (const auto& f : frames) checker.take(f);
    return checker.fault();
}

// The reads that show the chip ready as well as the status poll: the Micron flag
// status register with its ready bit (7) set, and the Spansion read of status
// register 1 (volatile, register address 0x800000 in 3- or 4-byte form) with WIP
// clear.
bool ShowsReady(const TraceEntry& frame)
{
    // The caller has to make sure there is an answer byte before this is read.
    const uint8_t value = frame.answer[0];
    if (frame.opcode() == 0x70) return (value & 0x80) != 0;
    const auto& h = frame.head;
    // With opcode 65, the head 65 80 00 00 matches here and 65 00 80 00 00 matches the four-byte
    // form.
    const bool threeByte = frame.headLength >= 4 && h[1] == 0x80 && h[2] == 0x00 && h[3] == 0x00;
    const bool fourByte = frame.headLength >= 5 && h[2] == 0x80 && h[3] == 0x00 && h[4] == 0x00;
    return (threeByte || fourByte) && !(value & 0x01);
}

}  // namespace

TraceChecker::TraceChecker(Checks checks, StatusPoll poll, int slot) : checks_(checks), poll_(poll), slot_(slot) {}

void TraceChecker::take(const TraceEntry& frame)
{
    if (frame.kind != TraceEntry::Kind::ChipFrame || !frame.headLength || (slot_ >= 0 && frame.request != slot_))
        return;
    std::lock_guard lock(mutex_);
    // Counts only frames that pass the filter above, from zero, so a fault's number is a position
    // among those and not in the full trace.
    const size_t index = index_++;
    if (fault_) return;
    if (checks_.nothingIgnoredOrRefused && (frame.ignored() || frame.refused())) {
        fault_ = Describe(index, frame) + (frame.ignored() ? " was ignored by the chip" : " was refused by the chip");
        return;
    }
    if (!checks_.readyBeforeNextFrame) return;
    // The status read alone, in the octal command framings (the opcode twice, or the
    // opcode and its complement, then address and dummy cycles), or by register
    // address (opcode, then the register's address).
    const bool octalFramed =
        frame.headLength >= 2 && ((frame.lanes == wire::kOctal && frame.head[1] == frame.opcode()) ||
                                  (frame.lanes == wire::kOctalDtr && frame.head[1] == uint8_t(~frame.opcode())));
    // A negative register address selects polling by opcode alone. For opcode 05 the octal heads
    // 05 05 and 05 FA then count too.
    const bool head = poll_.registerAddress < 0
                          ? frame.headLength == 1 || octalFramed
                          : frame.headLength == 2 && frame.head[1] == uint8_t(poll_.registerAddress);
    const bool statusRead = head && frame.opcode() == poll_.opcode && frame.answerLength > 0;
    if (statusRead) {
        // The last kept byte is the latest status when one frame reads it repeatedly. With mask
        // 0x01 and busy when set, 0x03 leaves the work pending and 0x02 clears it.
        const bool busy = (frame.answer[frame.answerLength - 1] & poll_.busyMask) != 0;
        if (busy != poll_.busyWhenSet) unfinished_.reset();
        return;
    }
    const bool waitRead = frame.answerLength > 0 && ((frame.opcode() == 0x70 && frame.bytesOut == 1) ||
                                                     (frame.opcode() == 0x65 && frame.bytesOut >= 5));
    if (waitRead && ShowsReady(frame)) {
        unfinished_.reset();
        return;
    }
    // A wait read that still shows busy is legal polling, so it raises no fault and leaves the
    // work pending.
    if (unfinished_ && !waitRead) {
        fault_ = Describe(index, frame) + " was sent before the chip was seen ready after " + *unfinished_;
        return;
    }
    // Keeps the description of the frame that began the work, for the message if another frame
    // comes too early.
    if (frame.report.startedWork) unfinished_ = Describe(index, frame);
}

std::optional<std::string> TraceChecker::fault() const
{
    std::lock_guard lock(mutex_);
    return fault_;
}

void TraceChecker::reset()
{
    std::lock_guard lock(mutex_);
    index_ = 0;
    unfinished_.reset();
    fault_.reset();
}

std::vector<TraceEntry> ChipFrames(const std::vector<TraceEntry>& trace, int slot)
{
    std::vector<TraceEntry> frames;
    // Same filter as take(), so frame numbers in a fault index this list directly.
    for (const auto& e : trace)
        if (e.kind == TraceEntry::Kind::ChipFrame && e.headLength && (slot < 0 || e.request == slot))
            frames.push_back(e);
    return frames;
}

std::optional<std::string> FindIgnoredOrRefused(const std::vector<TraceEntry>& frames)
{
    return Run(frames, {.nothingIgnoredOrRefused = true, .readyBeforeNextFrame = false}, {});
}

std::optional<std::string> FindWriteBeforeReady(const std::vector<TraceEntry>& frames, StatusPoll poll)
{
    return Run(frames, {.nothingIgnoredOrRefused = false, .readyBeforeNextFrame = true}, poll);
}

std::optional<std::string> FindTraceFault(const std::vector<TraceEntry>& frames, uint64_t dropped, StatusPoll poll)
{
    // A lost frame could have started work or shown the chip ready, so no verdict is drawn from a
    // partial trace.
    if (dropped) return std::to_string(dropped) + " trace entries were dropped: the trace is incomplete";
    return Run(frames, {}, poll);
}

}  // namespace kova::emu
