// The engineering console's files: command lists (three INI sections keyed by
// step) and the answer bytes as raw, Intel HEX or Motorola S3 records. Every file
// is written beside its target and renamed over it, so a failed write leaves the
// old file as it was.
#pragma once
#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kova::cfgpage {

struct CommandRow {
    QString command;   // the byte stream as typed
    QString answer;    // answer count as typed, or "NONE"
    QString seconds;   // monitoring seconds as typed, or "NONE"
    bool operator==(const CommandRow&) const = default;
};

inline constexpr size_t kMaxCommandRows = 256;

// Writes a fresh file holding exactly `rows` (at most kMaxCommandRows).
bool SaveCommandFile(const std::filesystem::path& file, const std::vector<CommandRow>& rows, std::string* error);
// The rows of a file (keys 1 .. 256 until the first empty byte stream). False with
// the reason (the line of a malformed one) when it cannot be read.
bool LoadCommandFile(const std::filesystem::path& file, std::vector<CommandRow>& rows, std::string* error);

enum class DataFormat { Raw, IntelHex, SRecord };
// By the extension of the last path element, ignoring case: .hex Intel HEX,
// .s19 and .mot S-records, anything else raw.
DataFormat SelectDataFileFormat(const std::filesystem::path& file);
std::string IntelHexText(const std::vector<uint8_t>& data);
std::string SRecordText(const std::vector<uint8_t>& data);
bool WriteDataFile(const std::filesystem::path& file, const std::vector<uint8_t>& data, std::string* error);

}  // namespace kova::cfgpage
