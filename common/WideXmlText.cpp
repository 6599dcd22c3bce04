/*
 * Turns UTF-16LE bytes into 16-bit units and carries those units to a byte-oriented XML parser and
 * back. WithoutByteOrderMark and NestsTooDeep work on views and copy nothing, so a trimmed view is
 * usable only while the string behind it lives. UnitsToParserText and ParserTextToUnits form the
 * round trip. No state is kept between calls.
 */
#include "WideXmlText.h"

namespace kova::xmltext {

namespace {
// Far deeper than any data file nests, far shallower than the stack allows.
constexpr size_t kMaxNesting = 256;
}  // namespace

std::u16string WideTextFromBytes(std::string_view bytes)
{
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The low byte comes first, so FF FE gives 0xFEFF. The unsigned char casts keep a byte of
        // 0x80 or more from sign-extending.
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

std::u16string_view WithoutByteOrderMark(std::u16string_view text)
{
    if (text.starts_with(u'\uFEFF'))
        return text.substr(1);
    if (text.starts_with(u"\u00EF\u00BB\u00BF"))
        return text.substr(3);
    return text;
}

// The count follows the parser's tokens: comments, CDATA sections, declarations and
// quoted attribute values hold no tags.
bool NestsTooDeep(std::u16string_view text)
{
    size_t depth = 0;
    size_t i = 0;
    // An unterminated construct moves i to the end of the text, where the next search for '<'
    // finds nothing and ends the scan.
    const auto skipPast = [&](std::u16string_view end) {
        const size_t at = text.find(end, i);
        i = at == std::u16string_view::npos ? text.size() : at + end.size();
    };
    while ((i = text.find(u'<', i)) != std::u16string_view::npos) {
        ++i;
        const std::u16string_view rest = text.substr(i);
        if (rest.starts_with(u"!--")) {
            skipPast(u"-->");
            continue;
        }
        if (rest.starts_with(u"![CDATA[")) {
            skipPast(u"]]>");
            continue;
        }
        if (rest.starts_with(u"!") || rest.starts_with(u"?")) {
            skipPast(u">");
            continue;
        }
        const bool closing = rest.starts_with(u"/");
        bool selfClosing = false;
        char16_t quote = 0;
        for (; i < text.size(); ++i) {
            const char16_t c = text[i];
            // Inside quotes only the same quote character matters, so a '>' or '/' in an attribute
            // value neither ends the tag nor makes it self-closing.
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'>') {
                selfClosing = text[i - 1] == u'/';
                ++i;
                break;
            }
        }
        // A stray closing tag leaves depth at 0 instead of wrapping the unsigned count. 256 open
        // elements pass and the 257th is refused; a self-closing one is not counted.
        if (closing)
            depth = depth > 0 ? depth - 1 : 0;
        else if (!selfClosing && ++depth > kMaxNesting)
            return true;
    }
    return false;
}

std::string UnitsToParserText(std::u16string_view units)
{
    std::string text;
    text.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t code = units[i];
        // A high unit followed by a low one is joined and both are consumed: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600. A lone half takes the three-byte branch below, D800
        // becoming ED A0 80.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (code < 0x80) {
            text += char(code);
        } else if (code < 0x800) {
            text += char(0xC0 | code >> 6);
            text += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += char(0xE0 | code >> 12);
            text += char(0x80 | (code >> 6 & 0x3F));
            text += char(0x80 | (code & 0x3F));
        } else {
            text += char(0xF0 | code >> 18);
            text += char(0x80 | (code >> 12 & 0x3F));
            text += char(0x80 | (code >> 6 & 0x3F));
            text += char(0x80 | (code & 0x3F));
        }
    }
    return text;
}

std::u16string ParserTextToUnits(std::string_view text)
{
    std::u16string units;
    units.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                            : (lead & 0xF8) == 0xF0 ? 4 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        // The parser passes bytes through, so anything else is a broken byte of its own.
        constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Each length has a least code it may carry, so C0 80, which decodes to 0, is refused.
        // Surrogate codes pass, which lets lone halves return as they were. A refusal consumes one
        // byte: E2 82 41 gives two U+FFFD, then 'A'.
        if (!valid || code < kShortest[length] || code > 0x10FFFF) {
            units += u'\uFFFD';
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            units += char16_t(0xD800 + ((code - 0x10000) >> 10));
            units += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += char16_t(code);
        }
        i += length;
    }
    return units;
}

}  // namespace kova::xmltext
