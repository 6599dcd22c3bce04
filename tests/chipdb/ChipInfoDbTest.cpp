// The chip database reader: value syntaxes, the model filter, byte-order marks, sorts
// and bad files, each through a database file in a temporary common data folder.
#include "ChipInfoDb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kova/lib/logsink.h"
#include "kova/platform/Folders.h"
#include "kova/platform/TextCodec.h"
#include "kova/testsupport/ChipRecords.h"
#include "kova/testsupport/ScratchFolder.h"

namespace {

using kova::CChipInfoDb;
using memory::memory_id;
using kova::test::ScopedEnv;
using TempFolder = kova::test::ScratchFolder;

using kova::platform::Utf16ToUtf8;

// UTF-16LE bytes of a text.
std::string Utf16Bytes(const std::u16string& text)
{
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::u16string Database(const std::u16string& chipElements)
{
    return u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<ChipInfoDb>\r\n  <Chips>\r\n" + chipElements +
           u"  </Chips>\r\n</ChipInfoDb>\r\n";
}

std::u16string Chip(const std::u16string& attributes)
{
    return u"    <Chip " + attributes + u"/>\r\n";
}

// A common data folder of its own for each test.
class ChipInfoDbTest : public ::testing::Test {
protected:
    void WriteBytes(const std::string& bytes) { kova::test::WriteFile(DbFile(), bytes); }
    void WriteText(const std::u16string& text) { WriteBytes(Utf16Bytes(u"\uFEFF" + text)); }
    std::filesystem::path DbFile() const { return folder_ / "ChipInfoDb.kovacfg"; }

    // The records of a database holding the one chip element, without a model filter.
    memory_id ReadOneChip(const std::u16string& attributes)
    {
        WriteText(Database(Chip(attributes)));
        CChipInfoDb db(true, true, u"");
        EXPECT_TRUE(db.IsLoaded());
        EXPECT_EQ(db.Chips().size(), 1u);
        return db.Chips().empty() ? memory_id{} : db.Chips().front();
    }

    TempFolder folder_;
    ScopedEnv commonData_{"KOVATRON_COMMON_DATA", folder_.path().c_str()};
};

std::vector<std::string> TypeNames(const std::vector<memory_id>& chips)
{
    std::vector<std::string> names;
    for (const auto& chip : chips) names.push_back(Utf16ToUtf8(chip.TypeName));
    return names;
}

TEST_F(ChipInfoDbTest, ReadsEachValueSyntaxAsTheDatabaseWritesIt)
{
    using Field = std::function<std::string(const memory_id&)>;
    const auto number = [](auto member) -> Field {
        return [member](const memory_id& chip) { return std::to_string(chip.*member); };
    };
    const auto text = [](auto member) -> Field {
        return [member](const memory_id& chip) { return Utf16ToUtf8(chip.*member); };
    };
    struct Case {
        std::u16string attributes;
        Field field;
        std::string expected;
    } cases[] = {
        // The size is a 32-bit product.
        {u"ChipSizeInKByte=\"16384\"", number(&memory_id::ChipSizeInByte), "16777216"},
        {u"ChipSizeInKByte=\"4194304\"", number(&memory_id::ChipSizeInByte), "0"},
        {u"ChipSizeInKByte=\"4194305\"", number(&memory_id::ChipSizeInByte), "1024"},
        // The erase unit is the larger of sector and block.
        {u"SectorSizeInByte=\"4096\"", number(&memory_id::EraseUnitInByte), "4096"},
        {u"SectorSizeInByte=\"4096\"", number(&memory_id::BlockSizeInByte), "0"},
        {u"SectorSizeInByte=\"4096\" BlockSizeInByte=\"65536\"", number(&memory_id::EraseUnitInByte), "65536"},
        {u"SectorSizeInByte=\"262144\" BlockSizeInByte=\"65536\"", number(&memory_id::EraseUnitInByte), "262144"},
        // Hexadecimal: optional blanks and 0x, reading stops at the first other character.
        {u"UniqueID=\"0xEF4018\"", number(&memory_id::UniqueID), std::to_string(0xEF4018)},
        {u"UniqueID=\"EF4018\"", number(&memory_id::UniqueID), std::to_string(0xEF4018)},
        {u"UniqueID=\" 0Xef4018\"", number(&memory_id::UniqueID), std::to_string(0xEF4018)},
        {u"UniqueID=\"EF40zz\"", number(&memory_id::UniqueID), std::to_string(0xEF40)},
        {u"UniqueID=\"G1\"", number(&memory_id::UniqueID), "0"},
        {u"UniqueID=\"100000000\"", number(&memory_id::UniqueID), "0"},
        {u"SupportedProduct=\"E\"", number(&memory_id::SupportedProduct), "14"},
        {u"ECCProtectStartAddr=\"40\"", number(&memory_id::ECCProtectStartAddr), "64"},
        // Decimal: the same rules without a prefix.
        {u"Timeout=\"600\"", number(&memory_id::Timeout), "600"},
        {u"Timeout=\"0x10\"", number(&memory_id::Timeout), "0"},
        {u"Timeout=\" 42s\"", number(&memory_id::Timeout), "42"},
        {u"Timeout=\"-5\"", number(&memory_id::Timeout), "0"},
        {u"Timeout=\"4294967295\"", number(&memory_id::Timeout), "4294967295"},
        {u"Timeout=\"4294967296\"", number(&memory_id::Timeout), "0"},
        {u"VppSupport=\"12\"", number(&memory_id::VppSupport), "12"},
        // Booleans: "true" in any letter case, nothing else.
        {u"MXIC_WPmode=\"TRUE\"", number(&memory_id::MXIC_WPmode), "1"},
        {u"MXIC_WPmode=\"True\"", number(&memory_id::MXIC_WPmode), "1"},
        {u"MXIC_WPmode=\"yes\"", number(&memory_id::MXIC_WPmode), "0"},
        {u"MXIC_WPmode=\"1\"", number(&memory_id::MXIC_WPmode), "0"},
        {u"MXIC_WPmode=\" true\"", number(&memory_id::MXIC_WPmode), "0"},
        {u"Password_UnlockMode=\"true\"", number(&memory_id::Password_UnlockMode), "1"},
        {u"Micron_XIPmode=\"tRuE\"", number(&memory_id::Micron_XIPmode), "1"},
        // Attribute names in any letter case; the first of two equal names counts.
        {u"typename=\"W25Q64FV\"", text(&memory_id::TypeName), "W25Q64FV"},
        {u"TYPENAME=\"A\" TypeName=\"B\"", text(&memory_id::TypeName), "A"},
        {u"OperationDLL=\"chipdrv_w25pxx\"", text(&memory_id::OperationDll), "chipdrv_w25pxx"},
        // Texts are taken unchanged, entity references decoded.
        {u"Description=\"8 Mbit &amp; more &lt;x&gt;\"", text(&memory_id::Description), "8 Mbit & more <x>"},
        {u"Class=\"MX25Lxxx_Large\" Unknown=\"1\"", text(&memory_id::Class), "MX25Lxxx_Large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.attributes));
        EXPECT_EQ(c.field(ReadOneChip(c.attributes)), c.expected);
    }
}

TEST_F(ChipInfoDbTest, MissingAttributesReadAsZeroNotAsRecordDefaults)
{
    const memory_id chip = ReadOneChip(u"TypeName=\"Bare\"");
    EXPECT_EQ(chip.IDNumber, 0u);
    EXPECT_EQ(chip.IDCmdNumber, 0u);
    EXPECT_EQ(chip.RDIDCommand, 0u);
    EXPECT_EQ(chip.Timeout, 0u);
    EXPECT_EQ(chip.SpareSizeInByte, 0u);
    EXPECT_EQ(chip.nCA_Rd, 0u);
    EXPECT_EQ(chip.ReadDummyLen, 0u);
    EXPECT_EQ(chip.DefaultErrorBits, 0u);
    EXPECT_EQ(chip.BBMark, 0u);
    EXPECT_EQ(chip.SupportedProduct, 0u);
    EXPECT_EQ(chip.ECCParityGroup, 0u);
    EXPECT_EQ(chip.ECCProtectStartAddr, 0u);
    EXPECT_EQ(chip.ECCProtectLength, 0u);
    EXPECT_TRUE(chip.Class.empty());
    EXPECT_TRUE(chip.OperationDll.empty());
    // Not in the file at all: keep the record's own values.
    EXPECT_EQ(chip.PageCount, 0u);
    EXPECT_FALSE(chip.HasAlternativeID);
}

TEST_F(ChipInfoDbTest, TextBeyondLatin1IsKeptWhole)
{
    // Units whose low byte is a quote, "<", "&" or zero must not end or change a value.
    const std::u16string name = u"\u4E00\u0122\u013C\u0126\u0100";
    EXPECT_EQ(ReadOneChip(u"Manufacturer=\"" + name + u"\"").Manufacturer, name);
}

TEST_F(ChipInfoDbTest, ModelFilterKeepsTheChipsEachProgrammerServes)
{
    WriteText(Database(Chip(u"TypeName=\"Varn\" ICType=\"SPI_NOR\" SupportedProduct=\"1\"") +
                       Chip(u"TypeName=\"Zell\" ICType=\"SPI_NOR\" SupportedProduct=\"2\"") +
                       Chip(u"TypeName=\"ZellPlus\" ICType=\"SPI_NOR\" SupportedProduct=\"4\"") +
                       Chip(u"TypeName=\"QuorNor\" ICType=\"SPI_NOR\" SupportedProduct=\"8\"") +
                       Chip(u"TypeName=\"QuorNand\" ICType=\"SPI_NAND\" SupportedProduct=\"8\"") +
                       Chip(u"TypeName=\"None\" ICType=\"SPI_NOR\"") +
                       Chip(u"TypeName=\"AllNor\" ICType=\"SPI_NOR\" SupportedProduct=\"F\"") +
                       Chip(u"TypeName=\"AllNand\" ICType=\"SPI_NAND\" SupportedProduct=\"F\"") +
                       Chip(u"TypeName=\"BothZell\" ICType=\"SPI_NOR\" SupportedProduct=\"6\"")));
    using Names = std::vector<std::string>;
    struct Case {
        std::u16string programmer;
        bool nor;
        Names expected;
    } cases[] = {
        {u"Varn", true, {"Varn", "AllNor", "AllNand"}},
        {u"Varn", false, {"Varn", "AllNor", "AllNand"}},
        {u"Zell", true, {"Zell", "AllNor", "AllNand", "BothZell"}},
        {u"ZellPlus", true, {"ZellPlus", "AllNor", "AllNand", "BothZell"}},
        {u"Quor", true, {"QuorNor", "AllNor"}},
        {u"Quor", false, {"QuorNand", "AllNand"}},
        {u"MyVarnQuor", false, {"Varn", "AllNor", "AllNand"}},  // the first model word counts
        {u"", true, {"Varn", "Zell", "ZellPlus", "QuorNor", "QuorNand", "None", "AllNor", "AllNand", "BothZell"}},
        {u"quor", false, {"Varn", "Zell", "ZellPlus", "QuorNor", "QuorNand", "None", "AllNor", "AllNand", "BothZell"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.programmer) + (c.nor ? " NOR" : " NAND"));
        EXPECT_EQ(TypeNames(CChipInfoDb::GetChipList(c.nor, c.programmer)), c.expected);
    }
}

TEST_F(ChipInfoDbTest, ByteOrderMarksAndWideCharactersAroundTheRootAreSkipped)
{
    const std::u16string body = Database(Chip(u"TypeName=\"A\"") + Chip(u"TypeName=\"B\""));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no mark", Utf16Bytes(body)},
        {"U+FEFF", Utf16Bytes(u"\uFEFF" + body)},
        {"UTF-8 mark as three units", Utf16Bytes(u"\u00EF\u00BB\u00BF" + body)},
        {"units above 255 around the root", Utf16Bytes(u"\u3000\u0141" + body + u"\u0141\u4E00")},
        {"odd trailing byte", Utf16Bytes(body) + "x"},
        {"text ends at a zero unit", Utf16Bytes(body + std::u16string(1, u'\0') + u"junk<")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(c.bytes);
        CChipInfoDb db(true, true, u"");
        EXPECT_TRUE(db.IsLoaded());
        EXPECT_EQ(TypeNames(db.Chips()), (std::vector<std::string>{"A", "B"}));
    }
}

TEST_F(ChipInfoDbTest, ChipsAreTheElementsOfTheRootsFirstChildElement)
{
    WriteText(u"<Root>text<List><Chip TypeName=\"A\"/>more<Other TypeName=\"B\"><Inner TypeName=\"C\"/></Other>"
              u"<!-- comment --></List><List><Chip TypeName=\"D\"/></List></Root>");
    EXPECT_EQ(TypeNames(CChipInfoDb::GetChipList(true, u"")), (std::vector<std::string>{"A", "B"}));

    WriteText(u"<Root/>");  // a database without chips
    CChipInfoDb db(true, true, u"");
    EXPECT_TRUE(db.IsLoaded());
    EXPECT_TRUE(db.Chips().empty());
}

TEST_F(ChipInfoDbTest, UnreadableOrMalformedFilesGiveAnEmptyListAndAFailedLoad)
{
    std::u16string deep;
    for (int i = 0; i < 200000; ++i)
        deep += u"<a>";
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // nothing: no file
    } cases[] = {
        {"missing file", std::nullopt},
        {"empty file", std::string()},
        {"byte-order mark only", Utf16Bytes(u"\uFEFF")},
        {"white space only", Utf16Bytes(u"\uFEFF \r\n\t")},
        {"declaration only", Utf16Bytes(u"<?xml version=\"1.0\"?>")},
        {"truncated element", Utf16Bytes(u"<Root><List><Chip TypeName=\"A\"")},
        {"unterminated value", Utf16Bytes(u"<Root><List><Chip TypeName=\"A/></List></Root>")},
        {"unclosed root", Utf16Bytes(u"<Root><List><Chip TypeName=\"A\"/></List>")},
        {"text before the root", Utf16Bytes(u"x<Root><List><Chip TypeName=\"A\"/></List></Root>")},
        {"bad entity", Utf16Bytes(u"<Root><List><Chip TypeName=\"&#x41\"/></List></Root>")},
        {"UTF-8 bytes", "<Root><List><Chip TypeName=\"A\"/></List></Root>"},
        {"big-endian UTF-16", "\xFE\xFF" + Utf16Bytes(u"\u3C00\u5200\u3E00")},
        {"nesting that would exhaust the stack", Utf16Bytes(deep)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(Database(Chip(u"TypeName=\"Earlier\"")));
        CChipInfoDb db(true, true, u"");
        ASSERT_EQ(db.Chips().size(), 1u);

        std::filesystem::remove(DbFile());
        if (c.bytes)
            WriteBytes(*c.bytes);
        EXPECT_FALSE(db.Load(true, u""));
        EXPECT_FALSE(db.IsLoaded());
        EXPECT_TRUE(db.Chips().empty());
        EXPECT_TRUE(CChipInfoDb::GetChipList(true, u"").empty());
    }
}

// A damaged record is left out and named in the log by its line and type name;
// the chips around it stay. Damage in the database's frame keeps the chips too and
// gets one line with the parser's place; a database cut inside its list keeps what
// lies before the cut.
TEST_F(ChipInfoDbTest, ADamagedRecordIsLeftOutAndNamedInTheLog)
{
    const std::u16string chipA = Chip(u"TypeName=\"A\""), chipC = Chip(u"TypeName=\"C\"");
    struct Case {
        const char* what;
        std::u16string text;
        std::vector<std::string> chips;
        std::string logged;  // a part of the one line the log gets
    } cases[] = {
        // Line 1 is the declaration, 2 the root, 3 the list: the chips start on line 4.
        {"unterminated value", Database(chipA + u"    <Chip TypeName=\"B/>\r\n" + chipC), {"A", "C"},
         "record at line 5 (B/>) cannot be read"},
        {"missing quote before the next attribute",
         Database(chipA + u"    <Chip TypeName=\"B UniqueID=\"0x1\"/>\r\n" + chipC), {"A", "C"},
         "record at line 5 (B UniqueID=) cannot be read"},
        {"stray text in an element", Database(chipA + u"    <Chip TypeName=\"B\" <junk/>\r\n" + chipC), {"A", "C"},
         "record at line 5 (B) cannot be read"},
        {"cut inside the last record",
         Database(chipA + chipC).substr(0, Database(chipA + chipC).find(u"TypeName=\"C") + 11), {"A"},
         "record at line 5 (C) cannot be read"},
        {"a closing tag of the list damaged",
         u"<ChipInfoDb>\n<Chips>\n" + chipA + chipC + u"</Chips x>\n</ChipInfoDb>\n", {"A", "C"},
         "at line 5; the chips around it are kept."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder home;
        ScopedEnv logHome{"XDG_DATA_HOME", home.path().c_str()};
        ASSERT_EQ(log_init_c("ChipDbTest"), 0);
        WriteText(c.text);
        CChipInfoDb db(true, true, u"");
        log_exit_c();
        EXPECT_TRUE(db.IsLoaded());
        EXPECT_EQ(TypeNames(db.Chips()), c.chips);
        const std::string log = kova::test::ReadFile(home.path() / "Kovatron" / "ChipDbTest.log");
        EXPECT_NE(log.find("Chip database: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("Chip database: "), log.rfind("Chip database: ")) << "one line: " << log;
    }
}

// A database that cannot be read at all is said in the log once, at its first
// use, not at every look-up after it; again after it was readable meanwhile.
TEST_F(ChipInfoDbTest, AnUnreadableDatabaseIsSaidOnce)
{
    TempFolder home;
    ScopedEnv logHome{"XDG_DATA_HOME", home.path().c_str()};
    ASSERT_EQ(log_init_c("ChipDbTest"), 0);
    EXPECT_TRUE(CChipInfoDb::GetChipList(true, u"").empty());  // no file
    EXPECT_TRUE(CChipInfoDb::GetChipList(true, u"").empty());
    WriteText(Database(Chip(u"TypeName=\"A\"")));
    EXPECT_EQ(CChipInfoDb::GetChipList(true, u"").size(), 1u);
    WriteText(u"<Root><List><Chip TypeName=\"A\"");  // cut, on one line
    EXPECT_TRUE(CChipInfoDb::GetChipList(true, u"").empty());
    EXPECT_TRUE(CChipInfoDb::GetChipList(true, u"").empty());
    log_exit_c();
    const std::string log = kova::test::ReadFile(home.path() / "Kovatron" / "ChipDbTest.log");
    const std::string file = DbFile().string();
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Chip database " + file + " cannot be read: the chip list is empty."), 1u) << log;
    EXPECT_EQ(count("Chip database " + file + " is no chip database: the chip list is empty."), 1u) << log;
}

// The parse is kept between loads: a file rewritten in place (same size, at once)
// gives its new records, another folder its own, and an unchanged one the same list.
TEST_F(ChipInfoDbTest, EveryLoadSeesTheFileAsItIsNow)
{
    WriteText(Database(Chip(u"TypeName=\"A\"")));
    const auto first = CChipInfoDb::SharedChipList(true, u"");
    EXPECT_EQ(TypeNames(*first), (std::vector<std::string>{"A"}));
    EXPECT_EQ(CChipInfoDb::SharedChipList(true, u""), first);

    WriteText(Database(Chip(u"TypeName=\"B\"")));
    EXPECT_EQ(TypeNames(*CChipInfoDb::SharedChipList(true, u"")), (std::vector<std::string>{"B"}));
    EXPECT_EQ(TypeNames(CChipInfoDb::GetChipList(true, u"")), (std::vector<std::string>{"B"}));
    CChipInfoDb db(true, true, u"");
    EXPECT_EQ(TypeNames(db.Chips()), (std::vector<std::string>{"B"}));
    EXPECT_EQ(TypeNames(*first), (std::vector<std::string>{"A"}));  // a list handed out stays as it was

    TempFolder other;
    ScopedEnv otherData{"KOVATRON_COMMON_DATA", other.path().c_str()};
    kova::test::WriteFile(other.path() / "ChipInfoDb.kovacfg",
                                    Utf16Bytes(u"\uFEFF" + Database(Chip(u"TypeName=\"C\""))));
    EXPECT_EQ(TypeNames(CChipInfoDb::GetChipList(true, u"")), (std::vector<std::string>{"C"}));
    std::filesystem::remove(other.path() / "ChipInfoDb.kovacfg");
    EXPECT_TRUE(CChipInfoDb::SharedChipList(true, u"")->empty());
}

// A database file unchanged for a while is vouched for by its stamp between
// look-ups; another file put in its place is read, not taken for it.
TEST_F(ChipInfoDbTest, AnOldDatabaseReplacedByAnotherFileIsReadAgain)
{
    const char* source = std::getenv("KOVATRON_SOURCE_DIR");
    const auto data = std::filesystem::path(source ? source : ".") / "data";
    std::filesystem::create_symlink(data / "ChipInfoDb.kovacfg", DbFile());
    const auto shipped = CChipInfoDb::SharedChipList(true, u"");
    EXPECT_GT(shipped->size(), 100u);
    EXPECT_EQ(CChipInfoDb::SharedChipList(true, u""), shipped);

    std::filesystem::remove(DbFile());
    std::filesystem::create_symlink(data / "KovaPreference.xml", DbFile());
    EXPECT_TRUE(CChipInfoDb::SharedChipList(true, u"")->empty());
    std::filesystem::remove(DbFile());
    std::filesystem::create_symlink(data / "ChipInfoDb.kovacfg", DbFile());
    EXPECT_EQ(CChipInfoDb::SharedChipList(true, u"")->size(), shipped->size());
    std::filesystem::remove(DbFile());
    WriteText(Database(Chip(u"TypeName=\"A\"")));
    EXPECT_EQ(TypeNames(CChipInfoDb::GetChipList(true, u"")), (std::vector<std::string>{"A"}));
}

TEST_F(ChipInfoDbTest, AFolderInPlaceOfTheFileIsUnreadable)
{
    std::filesystem::create_directory(DbFile());
    CChipInfoDb db(true, true, u"");
    EXPECT_FALSE(db.IsLoaded());
    EXPECT_TRUE(db.Chips().empty());
}

TEST_F(ChipInfoDbTest, WithoutLoadingTheListIsEmptyAndTheLoadCountsAsDone)
{
    WriteText(Database(Chip(u"TypeName=\"A\"")));
    CChipInfoDb db(false, true, u"");
    EXPECT_TRUE(db.IsLoaded());
    EXPECT_TRUE(db.Chips().empty());
    EXPECT_EQ(kova::platform::PathFromText(db.DbPath()), DbFile());
}

// The records' index: the shipped database (every field kind) read through it gives
// the parser's records; a changed database or a damaged index is parsed again and
// the index made anew; an index place that cannot be written passes to the next.
TEST_F(ChipInfoDbTest, TheIndexGivesWhatTheParserGivesAndFollowsTheDatabase)
{
    const char* source = std::getenv("KOVATRON_SOURCE_DIR");
    const auto shipped = std::filesystem::path(source ? source : ".") / "data" / "ChipInfoDb.kovacfg";
    const std::string bytes = kova::test::ReadFile(shipped);
    const auto text = kova::LoadWideTextFile(shipped);
    ASSERT_TRUE(text);
    const auto parsed = kova::ParseChipInfoDb(*text);
    ASSERT_TRUE(parsed && parsed->size() > 100);
    const std::filesystem::path index = folder_.path() / "db.index";
    auto read = [&](const std::string& database, std::vector<std::filesystem::path> places = {}) {
        bool fromIndex = true;
        auto records = kova::RecordsOfDatabase(database, places.empty() ? std::vector{index} : places, &fromIndex);
        return std::pair(records, fromIndex);
    };

    auto [first, firstFromIndex] = read(bytes);
    EXPECT_FALSE(firstFromIndex);
    EXPECT_TRUE(first == parsed);
    auto [again, againFromIndex] = read(bytes);
    EXPECT_TRUE(againFromIndex);
    EXPECT_TRUE(again == parsed) << "every field as the parser gives it";

    // One value changed, the size kept: "W25X05CL" becomes "W25X05CM".
    std::string changed = bytes;
    const size_t at = changed.find(Utf16Bytes(u"W25X05CL"));
    ASSERT_NE(at, std::string::npos);
    changed[at + 14] = 'M';
    auto [fresh, freshFromIndex] = read(changed);
    EXPECT_FALSE(freshFromIndex);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->front().TypeName, u"W25X05CM");
    EXPECT_TRUE(read(changed).second) << "the index made anew";
    EXPECT_FALSE(read(bytes).second);

    // Damaged indexes are parsed over and made again.
    const std::string good = kova::test::ReadFile(index);
    const std::function<void(std::string&)> damages[] = {
        [](std::string& b) { b.pop_back(); }, [](std::string& b) { b[b.size() / 2] ^= 1; },
        [](std::string& b) { b[0] = 'X'; },   [](std::string& b) { b.clear(); },
        [](std::string& b) { b += '\0'; },
    };
    for (size_t i = 0; i < std::size(damages); ++i) {
        std::string damaged = good;
        damages[i](damaged);
        kova::test::WriteFile(index, damaged);
        auto [records, fromIndex] = read(bytes);
        EXPECT_FALSE(fromIndex) << i;
        EXPECT_TRUE(records == parsed) << i;
        EXPECT_TRUE(read(bytes).second) << i;
    }

    // A first place that cannot be written (its folder is a file) passes to the second.
    kova::test::WriteFile(folder_.path() / "blocker", "x");
    const std::vector<std::filesystem::path> places{folder_.path() / "blocker" / "db.index",
                                                    folder_.path() / "b.index"};
    EXPECT_FALSE(read(bytes, places).second);
    EXPECT_TRUE(read(bytes, places).second);
    EXPECT_TRUE(std::filesystem::exists(places[1]));

    // No database: no records, no index.
    std::filesystem::remove(index);
    EXPECT_FALSE(read(Utf16Bytes(u"\uFEFF<not a database")).first);
    EXPECT_FALSE(std::filesystem::exists(index));
}

memory_id Named(const char16_t* typeName, const char16_t* manufacturer)
{
    memory_id chip = kova::test::NamedRecord(typeName);
    chip.Manufacturer = manufacturer;
    return chip;
}

TEST(SortChips, SortIgnoringLetterCaseAndKeepTheOrderOfEqualKeys)
{
    std::vector<memory_id> chips = {Named(u"b", u"Winbond"),  Named(u"A_B", u"macronix"), Named(u"a", u"Micron"),
                                    Named(u"AB", u"MACRONIX"), Named(u"A", u"winbond"),    Named(u"B", u"Macronix")};
    kova::SortChipsByTypeName(chips);
    // Compared in upper case: "_" sorts after the letters.
    EXPECT_EQ(TypeNames(chips), (std::vector<std::string>{"a", "A", "AB", "A_B", "b", "B"}));

    kova::SortChipsByManufacturer(chips);
    std::vector<std::string> makers;
    for (const auto& chip : chips) makers.push_back(Utf16ToUtf8(chip.Manufacturer) + "/" + Utf16ToUtf8(chip.TypeName));
    EXPECT_EQ(makers, (std::vector<std::string>{"MACRONIX/AB", "macronix/A_B", "Macronix/B", "Micron/a",
                                                "winbond/A", "Winbond/b"}));
}

}  // namespace
