/*
 * Pins down how kova::ParseHexText turns loosely written text into a 32-bit number, given a raw
 * pointer or a std::u16string.
 */
#include <gtest/gtest.h>

#include "HexText.h"

TEST(ParseHexText, ReadsHexadecimalTextAsGiven)
{
    // Parsing stops at the first non-hex character, so "12G4" gives 0x12, while text without a
    // leading digit gives 0.
    struct Case {
        const char16_t* text;
        uint32_t value;
    } cases[] = {
        {u"", 0},
        {u"1F", 0x1F},
        {u"0x1f", 0x1F},
        {u"0X00EF4018", 0xEF4018},
        {u"  \t9f", 0x9F},
        {u"10 20", 0x10},
        {u"12G4", 0x12},
        {u"FFFFFFFF", 0xFFFFFFFF},
        {u"100000000", 0},  // does not fit in 32 bits
        {u"zz", 0},
        {u"-1", 0},
        {u"0x", 0},
        {u"0xg", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kova::ParseHexText(c.text), c.value) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(kova::ParseHexText(std::u16string(c.text)), c.value);
    }
    EXPECT_EQ(kova::ParseHexText(static_cast<const char16_t*>(nullptr)), 0u);
}
