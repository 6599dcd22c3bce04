/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, and lowers or compares it by ASCII letters
 * alone. The Unicode conversions work one code point at a time: a decoding step reads it and an
 * Append function writes it in the other encoding. Broken input does not stop a conversion; U+FFFD
 * takes its place, or '?' when the target is Windows-1252. Calls share nothing but constants, and
 * the narrow and wide overloads rest on the same templates.
 */
#include "kova/platform/TextCodec.h"

#include <algorithm>
#include <array>

namespace kova::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves undefined map
// to the C1 control of the same value, as the system's converter does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Above U+FFFF the code is split into two surrogates of ten bits each: U+1F600 less 0x10000 is
// 0xF600, which gives 0xD83D and 0xDE00. The caller must not pass a code above 0x10FFFF.
void AppendUtf16(std::u16string& out, char32_t code)
{
    if (code < 0x10000) {
        out.push_back(static_cast<char16_t>(code));
    } else {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

// The lead byte tells the length and each later byte carries six bits, so U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool IsSurrogate(char32_t code)
{
    return code >= 0xD800 && code <= 0xDFFF;
}

// Tests the size before reading the second unit, so a high surrogate at the end of the text counts
// as unpaired.
bool StartsSurrogatePair(std::u16string_view text, size_t i)
{
    return text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
           text[i + 1] <= 0xDFFF;
}

// Decodes one UTF-8 sequence at `pos`; an invalid one yields U+FFFD and consumes
// one byte, so a broken byte never swallows the valid text after it.
char32_t DecodeUtf8(std::string_view text, size_t& pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    }
    // Catches stray continuation bytes and sequences cut off by the end of the text, before the
    // loop below could read past it.
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return kReplacement;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // `minimum` refuses overlong forms: C0 80 decodes to 0, which must take one byte. ED A0 80
    // gives 0xD800, a surrogate, and is refused as well.
    if (code < minimum || code > 0x10FFFF || IsSurrogate(code)) {
        ++pos;
        return kReplacement;
    }
    pos += length;
    return code;
}

// Bytes from 0x80 up pass unchanged, so lowering UTF-8 leaves its multi-byte sequences whole.
template <class Char>
Char LowerAscii(Char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c + ('a' - 'A')) : c;
}

template <class View>
bool EqualsNoCaseOf(View a, View b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](auto x, auto y) { return LowerAscii(x) == LowerAscii(y); });
}

template <class String, class View>
String ToLowerOf(View text)
{
    String out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](auto c) { return LowerAscii(c); });
    return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // No sequence yields more units than it has bytes: four bytes give two units, a broken byte
    // gives one.
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();)
        AppendUtf16(out, DecodeUtf8(text, pos));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (StartsSurrogatePair(text, i)) {
            // Reverses the split in AppendUtf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(code)) {
            code = kReplacement;
        }
        AppendUtf8(out, code);
    }
    return out;
}

std::u16string Cp1252ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char c : text) {
        // char may be signed, which would make bytes from 0x80 up negative and spoil the range
        // test and the index.
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : char16_t(byte));
    }
    return out;
}

std::string Utf16ToCp1252(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        // The position in the table gives the byte: U+2019 is entry 18, so it becomes 0x92. Units
        // 0x80 to 0x9F are looked up too, and one that is absent, such as 0x80, ends as '?'.
        const auto found = std::find(kCp1252High.begin(), kCp1252High.end(), unit);
        if (found != kCp1252High.end()) {
            out.push_back(static_cast<char>(0x80 + (found - kCp1252High.begin())));
            continue;
        }
        // One '?' per character: a surrogate pair is one character.
        if (StartsSurrogatePair(text, i))
            ++i;
        out.push_back('?');
    }
    return out;
}

std::u16string ToLowerAscii(std::u16string_view text)
{
    return ToLowerOf<std::u16string>(text);
}

std::string ToLowerAscii(std::string_view text)
{
    return ToLowerOf<std::string>(text);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    return EqualsNoCaseOf(a, b);
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return EqualsNoCaseOf(a, b);
}

}  // namespace kova::platform
