// Writes images as raw binary, Intel HEX and Motorola S-record files. Every writer
// replaces the target only when the whole file is written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kova::image {

bool WriteBinary(const std::filesystem::path& file, const uint8_t* data, size_t size, std::string* error);
// 16-byte data records, an extended linear address record before each 64 KiB
// segment (one more after the data when the size is a multiple of 64 KiB), the end
// record; lines end with CR LF. `progress`, when given, hears the share written
// (0 to 100) whenever it grows.
bool WriteIntelHex(const std::filesystem::path& file, const uint8_t* data, size_t size, std::string* error,
                   const std::function<void(int percent)>& progress = {});
// S3 records of 32 data bytes (fewer in the last), no header or end record; lines
// end with CR LF.
bool WriteSRecords(const std::filesystem::path& file, const uint8_t* data, size_t size, std::string* error);

}  // namespace kova::image
