/*
 * Folds hexadecimal digits into a 32-bit number from left to right; a result of 0 can mean the
 * number zero or a failed read.
 */
#include "HexText.h"

namespace kova {

namespace {
int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}
bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}
}  // namespace

uint32_t ParseHexText(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')
        && i + 2 < text.size() && hexDigit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        int d = hexDigit(text[i]);
        if (d < 0) break;
        value = value * 16 + uint64_t(d);
        // Checked after each digit, so the 64-bit value cannot wrap: "FFFFFFFF" passes,
        // "1FFFFFFFF" gives 0, and leading zeros never count against the limit.
        if (value > 0xFFFFFFFFull) return 0;
        any = true;
    }
    return any ? uint32_t(value) : 0;
}

uint32_t ParseHexText(const char16_t* text)
{
    return text ? ParseHexText(std::u16string_view(text)) : 0;
}

}  // namespace kova
