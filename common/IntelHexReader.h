// Reads Intel HEX text into an image that starts at address 0.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::image {

// Size of the address window a HEX image may fill (128 MiB).
constexpr uint64_t kHexWindow = 0x8000000;

// Parses HEX text: data records fill `image` from address 0 up to the highest
// address written, gaps get `fill`. False, with the line and reason in `error`, for
// a malformed or corrupted record, a line with more than white space after its
// checksum, or data beyond the window (the message names its first address outside
// the window); `image` is then unchanged. A file without data gives an empty image.
bool ParseIntelHex(std::string_view text, uint8_t fill, std::vector<uint8_t>& image, std::string* error);

}  // namespace kova::image
