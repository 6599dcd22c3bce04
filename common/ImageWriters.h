// Writes images as raw binary, Intel HEX and Motorola S-record files. Every writer
// replaces the target only when the whole file is written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kova::image {

// Where a writer takes its bytes, piece by piece: fills `dst` with the `length`
// bytes from `offset`; false when they cannot be had (nothing is then written).
using ByteSource = std::function<bool(uint64_t offset, uint8_t* dst, size_t length)>;
// Hears the share written (0 to 100) whenever it grows.
using WriteProgress = std::function<void(int percent)>;

bool WriteBinary(const std::filesystem::path& file, const uint8_t* data, size_t size, std::string* error);
bool WriteBinary(const std::filesystem::path& file, uint64_t size, const ByteSource& bytes, std::string* error,
                 const WriteProgress& progress = {});
// 16-byte data records, an extended linear address record before each 64 KiB
// segment (one more after the data when the size is a multiple of 64 KiB), the end
// record; lines end with CR LF.
bool WriteIntelHex(const std::filesystem::path& file, const uint8_t* data, size_t size, std::string* error);
bool WriteIntelHex(const std::filesystem::path& file, uint64_t size, const ByteSource& bytes, std::string* error,
                   const WriteProgress& progress = {});
// S3 records of 32 data bytes (fewer in the last), no header or end record; lines
// end with CR LF.
bool WriteSRecords(const std::filesystem::path& file, const uint8_t* data, size_t size, std::string* error);

}  // namespace kova::image
