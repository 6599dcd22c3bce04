#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kova {

// Reads a hexadecimal number: leading white space is skipped, an optional "0x" or
// "0X" is accepted and reading stops at the first character that is no hexadecimal
// digit. 0 when no number can be read or the number does not fit in 32 bits.
uint32_t ParseHexText(std::u16string_view text);
uint32_t ParseHexText(const char16_t* text);

}  // namespace kova
