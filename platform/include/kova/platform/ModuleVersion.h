// Version texts of the programs and libraries, read from the version resource the
// build gives every module (see kova/VersionResource.h).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kova/VersionResource.h"

namespace KovaVersion {

class CModuleVersion {
public:
    virtual ~CModuleVersion() = default;
    // Loads the version resource of a loaded module (a handle from dlopen, or
    // nullptr for the running program). False when the module carries none of its
    // own (one of a library it depends on does not count). The values are copied,
    // so they outlive the module.
    bool GetFileVersionInfo(void* moduleHandle);
    // The string value of a key ("FileVersion", "SpecialBuild", ...); empty when
    // absent or nothing is loaded.
    std::u16string GetValue(const std::u16string& key) const;
    // The build date of the loaded resource ("Jan 15 2021"); empty when none.
    const std::string& GetBuildDate() const { return buildDate_; }

    KovaFixedFileInfo fixedInfo{};
    uint16_t language = 0;
    uint16_t codePage = 1252;

private:
    std::vector<std::pair<std::u16string, std::u16string>> values_;
    std::string buildDate_;
};

// "<SpecialBuild> <FileVersion>" with every ", " turned into "."; with details also
// "\r\nLast Built on <date>\r\n<LegalCopyright>\r\n<LegalTrademarks>".
std::u16string GetVersionText(bool withDetails);
// True when the program's own PrivateBuild value is empty.
bool IsReleaseBuild();
// Splits a dotted text into four numbers, each piece read as hexadecimal; with no
// piece or more than four pieces all four are 0.
std::array<uint32_t, 4> ParseVersionNumbers(const std::u16string& text);

// The name of a Windows version from its major and minor numbers as the process
// environment block gives them ("10.0" -> "Windows 10" ...), "Unrecognized" else.
std::u16string WindowsVersionNameFromPeb(uint32_t major, uint32_t minor);
// The same from the version query used when the block reads 0.0.
std::u16string WindowsVersionNameFromQuery(uint32_t major, uint32_t minor);
// The running system's name, e.g. "Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))".
std::u16string GetWindowsVersionText();

}  // namespace KovaVersion
