// Image bytes for the operation tests: they differ from address to address and
// from the erased state, so a misplaced byte shows.
#pragma once
#include <cstdint>
#include <vector>

namespace kova::test {

inline std::vector<uint8_t> Counting(size_t size, uint8_t seed = 0)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed + (i >> 8));
    return bytes;
}

}  // namespace kova::test
