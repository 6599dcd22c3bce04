/*
 * Checks the conversions between UTF-8, UTF-16 and Windows-1252, and the case helpers that fold
 * ASCII letters only. Valid text must survive a round trip, and input that cannot be converted
 * must give a visible substitute instead of an error.
 */
#include "kova/platform/TextCodec.h"

#include <gtest/gtest.h>

namespace kova::platform {
namespace {

TEST(TextCodec, Utf8AndUtf16RoundTrip)
{
    const std::u16string text = u"Flash \u00E9\u7E41\u9AD4 \U0001F600 end";
    const std::string utf8 = Utf16ToUtf8(text);
    EXPECT_EQ(utf8, "Flash \xC3\xA9\xE7\xB9\x81\xE9\xAB\x94 \xF0\x9F\x98\x80 end");
    EXPECT_EQ(Utf8ToUtf16(utf8), text);
}

TEST(TextCodec, InvalidSequencesBecomeReplacementCharacters)
{
    // Each rejected byte gives its own U+FFFD and decoding resumes at the next byte, so a
    // three-byte encoded surrogate gives three.
    const std::pair<std::string, std::u16string> cases[] = {
        {"a\x80z", u"a\uFFFDz"},                   // lone continuation byte
        {"a\xC0\x80z", u"a\uFFFD\uFFFDz"},         // overlong NUL
        {"a\xE2\x82", u"a\uFFFD\uFFFD"},           // cut short at the end
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2(x", u"\uFFFD(x"},                   // broken lead keeps what follows
    };
    for (const auto& [utf8, utf16] : cases)
        EXPECT_EQ(Utf8ToUtf16(utf8), utf16) << utf8;
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', char16_t(0xDC00)}), "x\xEF\xBF\xBD");
}

TEST(TextCodec, Windows1252KeepsEveryByteAndMapsItsPunctuation)
{
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all.push_back(static_cast<char>(byte));
    const std::u16string wide = Cp1252ToUtf16(all);
    EXPECT_EQ(Utf16ToCp1252(wide), all);
    EXPECT_EQ(wide[0x80], u'\u20AC');
    // Windows-1252 assigns no character to 0x81; it maps to the same code number so that the round
    // trip holds.
    EXPECT_EQ(wide[0x81], u'\u0081');
    EXPECT_EQ(wide[0x8A], u'\u0160');
    EXPECT_EQ(wide[0x99], u'\u2122');
    EXPECT_EQ(wide[0x9F], u'\u0178');
    EXPECT_EQ(wide[0xE9], u'\u00E9');
    // U+0080 becomes "?" because byte 0x80 belongs to the euro sign, and a surrogate pair gives
    // one "?". The expected literal is split because \x80 would otherwise take in the 5 as a hex
    // digit.
    EXPECT_EQ(Utf16ToCp1252(u"\u20AC5 \u4E2D \U0001F600 \u0080"), "\x80" "5 ? ? ?");
}

TEST(TextCodec, AsciiCaseHelpersLeaveOtherLettersAlone)
{
    EXPECT_EQ(ToLowerAscii(u"ChipDll\u00C9"), u"chipdll\u00C9");
    EXPECT_EQ(ToLowerAscii(std::string_view("KvProduction.EXE")), "kvproduction.exe");
    EXPECT_TRUE(EqualsNoCase(u"SPI_NAND", u"spi_nand"));
    EXPECT_FALSE(EqualsNoCase(u"\u00C9", u"\u00E9"));
    EXPECT_FALSE(EqualsNoCase(std::string_view("abc"), std::string_view("abcd")));
    EXPECT_TRUE(EqualsNoCase(std::string_view("Len@"), std::string_view("lEN@")));
}

}  // namespace
}  // namespace kova::platform
