// Reading the emulator's command trace of a driver's work.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "kova/emu/Trace.h"

namespace kova::test {

inline bool IsEraseOpcode(uint8_t opcode)
{
    switch (opcode) {
    case 0x20: case 0x52: case 0xD8: case 0xC7: case 0x60: case 0x62: case 0xDB: return true;
    default: return false;
    }
}

inline bool IsProgramOpcode(uint8_t opcode)
{
    switch (opcode) {
    case 0x02: case 0x12: case 0x32: case 0x38: case 0x0A: return true;
    default: return false;
    }
}

inline bool IsWriteOpcode(uint8_t opcode)
{
    switch (opcode) {
    case 0x01: case 0x31: case 0x36: case 0x39: return true;
    default: return IsEraseOpcode(opcode) || IsProgramOpcode(opcode);
    }
}

inline std::vector<uint8_t> Opcodes(const std::vector<emu::TraceEntry>& frames)
{
    std::vector<uint8_t> opcodes;
    for (const auto& f : frames) opcodes.push_back(f.opcode());
    return opcodes;
}

inline size_t CountOpcode(const std::vector<emu::TraceEntry>& frames, uint8_t opcode)
{
    return size_t(std::count_if(frames.begin(), frames.end(), [&](const auto& f) { return f.opcode() == opcode; }));
}

// The Values of the host-to-device control requests `code`, in order.
inline std::vector<uint16_t> ControlValues(const std::vector<emu::TraceEntry>& trace, uint8_t code)
{
    std::vector<uint16_t> values;
    for (const auto& e : trace)
        if (e.kind == emu::TraceEntry::Kind::Control && !e.in && e.request == code) values.push_back(e.value);
    return values;
}

// The SPI commands sent as control requests whose first byte is `opcode`, each with
// its bytes.
inline std::vector<std::vector<uint8_t>> SpiCommandHeads(const std::vector<emu::TraceEntry>& trace, uint8_t opcode)
{
    std::vector<std::vector<uint8_t>> heads;
    for (const auto& e : trace)
        if (e.kind == emu::TraceEntry::Kind::Control && e.request == wire::kSpiCommand && e.headLength &&
            e.head[0] == opcode)
            heads.emplace_back(e.head.begin(), e.head.begin() + e.headLength);
    return heads;
}

// Every write, erase or register write goes after its own write enable.
inline void ExpectWriteEnableBeforeEveryWrite(const std::vector<emu::TraceEntry>& frames)
{
    bool enabled = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint8_t opcode = frames[i].opcode();
        if (opcode == 0x06) {
            enabled = true;
        } else if (IsWriteOpcode(opcode)) {
            EXPECT_TRUE(enabled) << "frame " << i << " opcode 0x" << std::hex << int(opcode) << " without WREN";
            enabled = false;
        }
    }
}

// Indices of the frames that erase or program the array.
inline std::vector<size_t> ArrayChanges(const std::vector<emu::TraceEntry>& frames)
{
    std::vector<size_t> at;
    for (size_t i = 0; i < frames.size(); ++i)
        if (IsEraseOpcode(frames[i].opcode()) || IsProgramOpcode(frames[i].opcode())) at.push_back(i);
    return at;
}

// The status-register writes (opcode 0x01 with a value): index and value.
inline std::vector<std::pair<size_t, uint8_t>> StatusWrites(const std::vector<emu::TraceEntry>& frames)
{
    std::vector<std::pair<size_t, uint8_t>> writes;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].opcode() == 0x01 && frames[i].headLength >= 2) writes.emplace_back(i, frames[i].head[1]);
    return writes;
}

// Index of the first frame of `sequence` (one-byte frames in a row), if any.
inline std::optional<size_t> FindOneByteSequence(const std::vector<emu::TraceEntry>& frames,
                                                 const std::vector<uint8_t>& sequence)
{
    for (size_t i = 0; i + sequence.size() <= frames.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < sequence.size() && match; ++k)
            match = frames[i + k].headLength == 1 && frames[i + k].opcode() == sequence[k];
        if (match) return i;
    }
    return std::nullopt;
}

}  // namespace kova::test
