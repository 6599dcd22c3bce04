// The chip-class table: one row per class, found by its whole name; what follows the
// database's spelling applies only to that spelling.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ChipClasses.h"
#include "kova/platform/TextCodec.h"

namespace kova {
namespace {

std::string Upper(std::u16string_view name)
{
    std::string text = platform::Utf16ToUtf8(name);
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(ChipClasses, OneRowPerNameIgnoringCaseInNameOrder)
{
    std::string previous;
    for (const ChipClass& row : AllChipClasses()) {
        ASSERT_FALSE(row.name.empty());
        EXPECT_LT(previous, Upper(row.name)) << "out of order or twice: " << platform::Utf16ToUtf8(row.name);
        previous = Upper(row.name);
    }
    for (const TypeNameRow& row : AllTypeNameRows())
        EXPECT_NE(FindChipClass(row.className), nullptr) << platform::Utf16ToUtf8(row.className);
}

TEST(ChipClasses, FoundByTheWholeNameIgnoringCase)
{
    ASSERT_NE(FindChipClass(u"mx25lxxx_large"), nullptr);
    EXPECT_EQ(FindChipClass(u"mx25lxxx_large")->name, u"MX25Lxxx_Large");
    EXPECT_EQ(FindChipClass(u"MX25Lxxx_Lar"), nullptr);
    EXPECT_EQ(FindChipClass(u""), nullptr);

    // The bus set-up follows any spelling; the family preparations only the database's.
    EXPECT_TRUE(ChipClassOf(u"mx66um_octal").driverSetsIoMode());
    EXPECT_TRUE(ChipClassOf(u"MX25Lxxx_Large").has(kWpModeAtBinding));
    EXPECT_FALSE(ChipClassOf(u"mx25lxxx_large").has(kWpModeAtBinding));
    EXPECT_EQ(ChipClassOf(u"AT45DBxxxD").preparation(), FamilyPreparation::DataFlashPages);
    EXPECT_EQ(ChipClassOf(u"at45dbxxxd").preparation(), FamilyPreparation::None);

    // A class without a row: the default single-I/O row, nothing else.
    const ChipClassView unknown = ChipClassOf(u"NoSuchClass");
    EXPECT_FALSE(unknown.single().present);
    EXPECT_FALSE(unknown.driverSetsIoMode() || unknown.noIdCommand() || unknown.has(kDataFlash));
    EXPECT_EQ(unknown.preparation(), FamilyPreparation::None);
}

}  // namespace
}  // namespace kova
