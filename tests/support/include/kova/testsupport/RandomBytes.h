// Bytes with no pattern a misplaced copy could match by chance: old chip content,
// images, serial numbers. The same seed gives the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kova::test {

inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

}  // namespace kova::test
