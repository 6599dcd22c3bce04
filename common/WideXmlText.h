// The XML data files written in UTF-16LE (the chip database, the preferences file):
// their bytes as 16-bit units, the byte-order marks they may start with, and the
// nesting guard both readers need before the recursive XML parser sees a text.
#pragma once
#include <string>
#include <string_view>

namespace kova::xmltext {

// The 16-bit little-endian units of a file's bytes up to the first zero unit (an odd
// last byte is no unit).
std::u16string WideTextFromBytes(std::string_view bytes);
// The text without a leading byte-order mark: U+FEFF, or the UTF-8 mark widened unit
// by unit (0xEF 0xBB 0xBF).
std::u16string_view WithoutByteOrderMark(std::u16string_view text);
// The XML parser recurses once per element level; a pathological nesting would
// overflow the stack, so texts nested deeper than any data file are refused first.
bool NestsTooDeep(std::u16string_view text);

// The 16-bit units as UTF-8 for the XML parser, and back, unit for unit: a surrogate
// that has no partner travels as its own three-byte sequence, so a file that is not
// well-formed UTF-16 still gives back exactly the units it holds.
std::string UnitsToParserText(std::u16string_view units);
std::u16string ParserTextToUnits(std::string_view text);

}  // namespace kova::xmltext
