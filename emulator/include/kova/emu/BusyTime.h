// How long a chip stays busy: the datasheet's typical and maximum time of an
// operation, and the bench's choice between them.
#pragma once
#include <chrono>
#include <cstdint>

namespace kova::emu {

struct BusyTime {
    // Parts whose datasheet gives only a typical time get this many times it as
    // their maximum (the usual ratio of program and erase times).
    static constexpr int kMaximumOverTypical = 5;

    BusyTime() = default;
    // A typical time alone: the maximum is kMaximumOverTypical times it.
    BusyTime(std::chrono::microseconds typicalTime) : typical(typicalTime), maximum(typicalTime * kMaximumOverTypical) {}
    BusyTime(std::chrono::microseconds typicalTime, std::chrono::microseconds maximumTime)
        : typical(typicalTime), maximum(maximumTime < typicalTime ? typicalTime : maximumTime)
    {
    }

    std::chrono::microseconds typical{0};
    std::chrono::microseconds maximum{0};
};

// Which time within [typical, maximum] an operation takes (before the bench's time
// scale): always the typical one, always the maximum, or a draw from a generator
// seeded with `seed`, the same sequence on every run.
struct BusyProfile {
    enum class Kind : uint8_t { Typical, Maximum, Seeded };
    Kind kind = Kind::Typical;
    uint32_t seed = 0;

    bool operator==(const BusyProfile&) const = default;
};

}  // namespace kova::emu
