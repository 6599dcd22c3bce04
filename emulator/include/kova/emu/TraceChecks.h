// Checks over the command trace of a driver's work that a real chip would punish
// but that the emulator's content alone does not show: a frame the chip ignored or
// refused, or a frame sent before the chip was seen ready after a write (at time
// scale 0 nothing is ever busy, so only the trace tells whether a driver polls).
// Each check gives a description of the first fault, or nothing. TraceChecker runs
// them as a stream, over a whole operation of any size
// (Programmer::setTraceConsumer); the functions run them over stored frames.
#pragma once
#include <mutex>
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
    // >= 0: the status is a register read by address, the opcode followed by this
    // byte (SPI NAND's Get Feature 0x0F of register 0xC0).
    int16_t registerAddress = -1;
};

// SPI NAND: OIP (bit 0) of feature register 0xC0, read by Get Feature.
constexpr StatusPoll kNandStatusPoll{0x0F, 0x01, true, 0xC0};

// Besides the status poll, the reads a chip answers while busy are allowed while a
// write is awaited: the Micron flag status register (0x70 alone; ready when its bit
// 7 reads set) and the Spansion read any register (0x65 with its address; ready when
// it reads volatile status register 1, address 0x800000, with WIP clear).
//
// Which checks a TraceChecker runs.
struct TraceCheckSet {
    bool nothingIgnoredOrRefused = true;
    // After every frame that started a program, erase or register write, a status
    // read answered "ready" before the next frame that was not a status read.
    bool readyBeforeNextFrame = true;
};

class TraceChecker {
public:
    using Checks = TraceCheckSet;
    explicit TraceChecker(Checks checks = {}, StatusPoll poll = {}, int slot = -1);

    // Every trace entry in order; entries other than chip frames (of the slot, when
    // one is given) are passed over. Thread-safe.
    void take(const TraceEntry& entry);
    // The first fault since the last reset.
    std::optional<std::string> fault() const;
    void reset();

private:
    mutable std::mutex mutex_;
    Checks checks_;
    StatusPoll poll_;
    int slot_;
    size_t index_ = 0;
    std::optional<std::string> unfinished_;  // the write frame not yet seen finished
    std::optional<std::string> fault_;
};

// The chip frames of a trace (control requests and set-up packets left out);
// slot < 0: of every slot.
std::vector<TraceEntry> ChipFrames(const std::vector<TraceEntry>& trace, int slot = -1);

std::optional<std::string> FindIgnoredOrRefused(const std::vector<TraceEntry>& frames);
std::optional<std::string> FindWriteBeforeReady(const std::vector<TraceEntry>& frames, StatusPoll poll = {});
// Both, and no entry dropped from the stored trace (dropped: Trace::dropped()).
std::optional<std::string> FindTraceFault(const std::vector<TraceEntry>& frames, uint64_t dropped = 0,
                                          StatusPoll poll = {});

}  // namespace kova::emu
