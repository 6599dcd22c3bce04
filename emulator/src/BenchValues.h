// Reading the values of bench settings (shared by the bench parser and the chip models).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::emu::bench {

std::string Trim(std::string_view text);
std::string Lower(std::string_view text);
// Decimal or 0x-hexadecimal, optionally followed by K, M or G (powers of 1024).
std::optional<uint64_t> ParseNumber(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);
std::optional<double> ParseDecimal(std::string_view text);
// Hexadecimal bytes separated by blanks or commas ("EF 40 18", "0xEF,0x40").
std::optional<std::vector<uint8_t>> ParseBytes(std::string_view text);

}  // namespace kova::emu::bench
