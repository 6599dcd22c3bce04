// Checks over the command trace of a driver's work that a real chip would punish
// but that the emulator's content alone does not show: a frame the chip ignored or
// refused, or a write sent before the previous one was seen to finish (at time
// scale 0 nothing is ever busy, so only the trace tells whether a driver polls).
// Each check gives a description of the first fault, or nothing.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kova/emu/Trace.h"

namespace kova::emu {

// How a chip family reports busy in its status register.
struct StatusPoll {
    uint8_t opcode = 0x05;        // read status register
    uint8_t busyMask = 0x01;      // WIP
    bool busyWhenSet = true;      // false: the bit reads 1 when ready (DataFlash RDY)
};

// The chip frames of a trace (control requests and set-up packets left out);
// slot < 0: of every slot.
std::vector<TraceEntry> ChipFrames(const std::vector<TraceEntry>& trace, int slot = -1);

// No frame was ignored or refused by its chip.
std::optional<std::string> FindIgnoredOrRefused(const std::vector<TraceEntry>& frames);
// After every frame that started a program, erase or register write, a status read
// answered "ready" before the next frame that was not a status read.
std::optional<std::string> FindWriteBeforeReady(const std::vector<TraceEntry>& frames, StatusPoll poll = {});
// Both of the above, and no entry dropped for want of room (dropped: Trace::dropped()).
std::optional<std::string> FindTraceFault(const std::vector<TraceEntry>& frames, uint64_t dropped = 0,
                                          StatusPoll poll = {});

}  // namespace kova::emu
