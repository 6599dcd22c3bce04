// Reads Intel HEX text into an image that starts at address 0.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::image {

// Highest address (exclusive) a HEX image may reach.
constexpr uint64_t kHexAddressLimit = 0x7FFFFFF;

// Parses HEX text: data records fill `image` from address 0 up to the highest
// address written, gaps get `fill`. Data records that would reach past the limit are
// skipped with a line on standard error. False, with the line and reason in `error`,
// for a malformed or corrupted record; `image` is then unchanged. A file without data
// gives an empty image.
bool ParseIntelHex(std::string_view text, uint8_t fill, std::vector<uint8_t>& image, std::string* error);

}  // namespace kova::image
