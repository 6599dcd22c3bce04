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
        if (closing)
            depth = depth > 0 ? depth - 1 : 0;
        else if (!selfClosing && ++depth > kMaxNesting)
            return true;
    }
    return false;
}


}  // namespace kova::xmltext
