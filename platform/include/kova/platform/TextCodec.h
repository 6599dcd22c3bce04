// Text conversions: UTF-8 (log lines, narrow paths), UTF-16 (records and files),
// Windows-1252 (the project file's 8-bit text fields).
#pragma once
#include <string>
#include <string_view>

namespace kova::platform {

std::u16string Utf8ToUtf16(std::string_view text);   // invalid sequences become U+FFFD
std::string Utf16ToUtf8(std::u16string_view text);   // unpaired surrogates become U+FFFD
std::u16string Cp1252ToUtf16(std::string_view text);
std::string Utf16ToCp1252(std::u16string_view text); // characters without a code become '?'

// ASCII letter case folding and comparison (used for names, extensions, attributes).
std::u16string ToLowerAscii(std::u16string_view text);
std::string ToLowerAscii(std::string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace kova::platform
