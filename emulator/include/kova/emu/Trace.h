// The command trace of one programmer: control requests, set-up packets and every
// chip-select frame its chips saw, oldest first, bounded in size.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "kova/lib/WireProtocol.h"

namespace kova::emu {

struct TraceEntry {
    enum class Kind : uint8_t { Control, Setup, ChipFrame };
    Kind kind = Kind::Control;
    bool in = false;           // Control: device-to-host request
    uint8_t request = 0;       // Control: request code; Setup: form; ChipFrame: chip slot
    uint16_t value = 0;        // Control and Setup: the request's Value
    wire::Lanes lanes;         // ChipFrame: lanes of the opcode
    uint8_t headLength = 0;
    std::array<uint8_t, 16> head{};  // first bytes sent (opcode, address, data / payload)
    uint64_t bytesOut = 0;     // all bytes sent to the chip / payload bytes
    uint64_t bytesIn = 0;      // all bytes read back

    std::span<const uint8_t> headBytes() const { return {head.data(), headLength}; }
    uint8_t opcode() const { return head[0]; }
    // The address of a frame: `bytes` bytes after the opcode, most significant first.
    uint32_t address(unsigned bytes = 3) const;
    void addOut(std::span<const uint8_t> bytes);
};

class Trace {
public:
    void record(const TraceEntry& entry);
    std::vector<TraceEntry> entries() const { return {entries_.begin(), entries_.end()}; }
    void clear() { entries_.clear(); }
    void setCapacity(size_t capacity);
    size_t capacity() const { return capacity_; }

private:
    std::deque<TraceEntry> entries_;
    size_t capacity_ = 200000;
};

}  // namespace kova::emu
