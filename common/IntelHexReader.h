// Reads Intel HEX text into an image that starts at address 0.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::image {

class ImageSink;

// Size of the address window a HEX image may fill (128 MiB).
constexpr uint64_t kHexWindow = 0x8000000;

// Parses HEX text: data records go into `image` (see ImageSink) in the order the
// file gives them. False, with the line and reason in `error`, for a malformed or
// corrupted record, a line with more than white space after its checksum, data
// beyond the window (the message names its first address outside the window) or
// data the image cannot keep. A file without data puts nothing. `ended`, when
// given, tells whether the file holds its end record (a file cut between two
// records parses without fault but lacks it).
bool ParseIntelHex(std::string_view text, ImageSink& image, std::string* error, bool* ended = nullptr);
// The same into a vector from address 0 up to the highest address written, gaps
// filled with `fill`; on failure `image` is unchanged.
bool ParseIntelHex(std::string_view text, uint8_t fill, std::vector<uint8_t>& image, std::string* error);

}  // namespace kova::image
