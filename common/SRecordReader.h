// Reads Motorola S-record text into an image that starts at address 0.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::image {

// Size of the address window an S-record image may fill (64 MiB).
constexpr uint64_t kSRecordWindow = 0x4000000;

// Parses S-record text: S1, S2 and S3 data fill `image` from address 0 up to the
// highest address written, gaps get `fill`; other record types and empty lines are
// ignored. False, with the line and reason in `error`, for a malformed or corrupted
// record, a line with more than white space after its checksum, or data beyond the
// window (named by its first address outside it); `image` is then unchanged. A
// file without data gives an empty image.
bool ParseSRecords(std::string_view text, uint8_t fill, std::vector<uint8_t>& image, std::string* error);

}  // namespace kova::image
