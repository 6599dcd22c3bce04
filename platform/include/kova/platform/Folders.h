// Where the programs find their files. Every folder path ends with a separator.
#pragma once
#include <filesystem>
#include <string>

namespace kova::platform {

// Full path of the running program.
std::filesystem::path GetModulePath();
// Folder of the running program (KOVATRON_MODULE_DIR when set, for tests); the
// chip drivers lie in its sub-folder "ChipDll", the settings pages in "ConfigDll".
std::filesystem::path GetModuleFolder();
// Machine-wide data folder: KOVATRON_COMMON_DATA, else share/kovatron beside the
// program's folder (<module folder>/../share/kovatron/).
std::filesystem::path GetCommonDataFolder();
// The user's data folder: $XDG_DATA_HOME/Kovatron/, else ~/.local/share/Kovatron/,
// else ./Kovatron/ when neither can be named.
std::filesystem::path GetUserDataFolder();
// Creates a folder and its parents; false when it cannot be made.
bool EnsureFolder(const std::filesystem::path& folder);

// Writes a whole file through a temporary file beside it that is renamed over the
// target only when complete: on failure the previous file stays as it was.
bool WriteFileAtomically(const std::filesystem::path& file, const void* data, size_t size,
                         std::string* error = nullptr);

// Converts between our UTF-16 texts and file-system paths.
std::filesystem::path PathFromText(const std::u16string& text);
std::u16string TextFromPath(const std::filesystem::path& path);

}  // namespace kova::platform
