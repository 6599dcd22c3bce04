// The command trace of one programmer: control requests, set-up packets and every
// chip-select frame its chips saw, oldest first, with the first bytes each frame
// read back and what the chip made of it. The stored entries are bounded (the
// oldest go first, and dropped() counts them, so that a check over them can tell
// they are incomplete); a consumer sees every entry as it is recorded, so checks
// over a whole operation of any size run as a stream (TraceChecks.h).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kova/emu/Chip.h"
#include "kova/lib/WireProtocol.h"

namespace kova::emu {

// One cache line each: recording an entry writes a single line of the ring.
struct alignas(64) TraceEntry {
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
    uint8_t answerLength = 0;
    std::array<uint8_t, 8> answer{};  // ChipFrame: the first bytes read back
    FrameReport report;        // ChipFrame: ignored, refused, started work

    std::span<const uint8_t> headBytes() const { return {head.data(), headLength}; }
    std::span<const uint8_t> answerBytes() const { return {answer.data(), answerLength}; }
    bool ignored() const { return report.outcome == FrameReport::Outcome::Ignored; }
    bool refused() const { return report.outcome == FrameReport::Outcome::Refused; }
    uint8_t opcode() const { return head[0]; }
    // The address of a frame: `bytes` bytes after the opcode, most significant first.
    uint32_t address(unsigned bytes = 3) const;
    void addOut(std::span<const uint8_t> bytes);
    void addIn(std::span<const uint8_t> bytes);
};

class Trace {
public:
    void record(const TraceEntry& entry);
    std::vector<TraceEntry> entries() const;
    void clear()
    {
        blocks_.clear();
        size_ = 0;
        oldest_ = 0;
        dropped_ = 0;
    }
    void setCapacity(size_t capacity);
    size_t capacity() const { return capacity_; }
    // Entries that went for want of room since the last clear().
    uint64_t dropped() const { return dropped_; }
    // Called with every entry as it is recorded (none: an empty function).
    using Consumer = std::function<void(const TraceEntry&)>;
    void setConsumer(Consumer consumer) { consumer_ = std::move(consumer); }

    // The stored entries: the last operations, kept small so that recording costs
    // the transfer path nothing.
    static constexpr size_t kDefaultCapacity = 65536;

private:
    // The stored entries form a ring over fixed blocks: it grows a block at a time up
    // to the capacity (nothing copied; blocks this small come from memory the process
    // already uses), then each new entry takes the oldest one's place, so recording
    // allocates nothing once it is full.
    static constexpr size_t kBlockEntries = 1024;
    void store(const TraceEntry& entry);
    TraceEntry& at(size_t index) { return blocks_[index / kBlockEntries][index % kBlockEntries]; }
    const TraceEntry& at(size_t index) const { return blocks_[index / kBlockEntries][index % kBlockEntries]; }

    std::vector<std::vector<TraceEntry>> blocks_;
    size_t size_ = 0;    // entries stored
    size_t oldest_ = 0;  // ring index of the oldest entry
    size_t capacity_ = kDefaultCapacity;
    uint64_t dropped_ = 0;
    Consumer consumer_;
};

}  // namespace kova::emu
