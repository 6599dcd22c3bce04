// Reads Motorola S-record text into an image that starts at address 0.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::image {

class ImageSink;

// Size of the address window an S-record image may fill (64 MiB).
constexpr uint64_t kSRecordWindow = 0x4000000;

// Parses S-record text: S1, S2 and S3 data go into `image` (see ImageSink) in the
// order the file gives them; other record types and empty lines are ignored. False,
// with the line and reason in `error`, for a malformed or corrupted record, a line
// with more than white space after its checksum, data beyond the window (named by
// its first address outside it) or data the image cannot keep. A file without data
// puts nothing. `whole`, when given, tells whether nothing says the file was cut
// short: it holds an end record (S7, S8 or S9), or its last line ends with a line
// ending and every count record (S5, S6) gives the number of data records before it.
bool ParseSRecords(std::string_view text, ImageSink& image, std::string* error, bool* whole = nullptr);
// The same into a vector from address 0 up to the highest address written, gaps
// filled with `fill`; on failure `image` is unchanged.
bool ParseSRecords(std::string_view text, uint8_t fill, std::vector<uint8_t>& image, std::string* error);

}  // namespace kova::image
