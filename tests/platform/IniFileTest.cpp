/*
 * Checks an INI store that parses text, answers lookups without regard to case, and writes its
 * entries back in order. Parsing is strict: one malformed line fails the whole text and leaves the
 * store empty. Setting an entry is just as strict, so that saved text reads back as the same
 * entries. A separate reader returns one section's lines straight from a file and accepts lines
 * that the parser refuses.
 */
#include "kova/platform/IniFile.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace kova::platform {
namespace {

TEST(IniFile, ReadsCommentsBlanksCrLfAndByteOrderMark)
{
    IniFile ini;
    // The first '=' ends the key, so the value of Image0 keeps its own '='. The second [partition]
    // adds to the first despite its case, and the last line needs no line end.
    ASSERT_TRUE(ini.parse("\xEF\xBB\xBF; written by hand\r\n"
                          "[Partition]\r\n"
                          "  Count = 2 \r\n"
                          "\r\n"
                          "# another comment\n"
                          "Image0=C:\\images\\boot=1.bin\n"
                          "[Other]\n"
                          "Empty=\n"
                          "[partition]\n"
                          "Late=yes"));
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Partition", "Other"}));
    EXPECT_EQ(ini.get("PARTITION", "count"), "2");
    EXPECT_EQ(ini.get("Partition", "Image0"), "C:\\images\\boot=1.bin");
    EXPECT_EQ(ini.get("Partition", "Late"), "yes");
    // An entry with nothing after '=' is present with an empty value, while a missing one gives
    // nullopt.
    EXPECT_EQ(ini.get("Other", "Empty"), "");
    EXPECT_EQ(ini.get("Other", "Missing"), std::nullopt);
    EXPECT_EQ(ini.get("Nowhere", "Count", "fallback"), "fallback");
    EXPECT_EQ(ini.getInt("Partition", "Count", -1), 2);
}

TEST(IniFile, SaveAndLoadRoundTripKeepsOrderAndSpelling)
{
    test::TempFolder folder;
    IniFile ini;
    EXPECT_TRUE(ini.set("Language ROC", "1001", "\xE7\xB9\x81\xE9\xAB\x94"));
    EXPECT_TRUE(ini.set("Partition", "Count", "3"));
    EXPECT_TRUE(ini.set("partition", "COUNT", "4"));  // same entry, spelling kept
    EXPECT_TRUE(ini.set("Partition", "Name0", "boot"));
    ASSERT_TRUE(ini.save(folder / "table.ini"));
    // Setting "COUNT" changed the value from 3 to 4 in place: the entry keeps its first spelling
    // and its position before Name0. One blank line parts the sections.
    EXPECT_EQ(test::ReadFile(folder / "table.ini"),
              "[Language ROC]\n1001=\xE7\xB9\x81\xE9\xAB\x94\n\n[Partition]\nCount=4\nName0=boot\n");

    IniFile loaded;
    ASSERT_TRUE(loaded.load(folder / "table.ini"));
    EXPECT_EQ(loaded.text(), ini.text());
    EXPECT_EQ(loaded.keys("PARTITION"), (std::vector<std::string>{"Count", "Name0"}));
    EXPECT_TRUE(loaded.removeSection("language roc"));
    EXPECT_FALSE(loaded.removeSection("language roc"));
    EXPECT_EQ(loaded.sections(), std::vector<std::string>{"Partition"});
}

TEST(IniFile, MalformedLineFailsWithItsNumberAndLeavesNothing)
{
    const std::pair<std::string, std::string> cases[] = {
        {"[A]\nkey=1\n[broken\n", "line 3"},
        {"[A]\n\njust words\n", "line 3"},
        {"orphan=1\n[A]\n", "line 1"},
        {"[A]\n= no key\n", "line 2"},
        {"[A]\nx=1\n[ ]\n", "line 3"},
    };
    for (const auto& [text, where] : cases) {
        SCOPED_TRACE(text);
        IniFile ini;
        std::string error;
        EXPECT_FALSE(ini.parse(text, &error));
        // Finding the text at position 0 means that the message starts with the line number.
        EXPECT_EQ(error.rfind(where + ": ", 0), 0u) << error;
        // In most cases [A] was read before the bad line, and it must not stay behind.
        EXPECT_TRUE(ini.sections().empty());
    }
}

TEST(IniFile, RefusesEntriesThatWouldNotReadBack)
{
    IniFile ini;
    // Written out as it is, this value would read back as a new section with an entry of its own.
    EXPECT_FALSE(ini.set("A", "key", "one\n[Injected]\nx=1"));
    EXPECT_FALSE(ini.set("A\r", "key", "v"));
    // The line "k=v=v" would read back as key "k" with value "v=v".
    EXPECT_FALSE(ini.set("A", "k=v", "v"));
    // A line starting with ';' would read back as a comment and the entry would be lost.
    EXPECT_FALSE(ini.set("A", ";key", "v"));
    EXPECT_FALSE(ini.set("A", " ", "v"));
    EXPECT_FALSE(ini.set("", "key", "v"));
    // A refused entry does not leave its section behind either.
    EXPECT_EQ(ini.text(), "");
}

TEST(IniFile, IntegersAndUnreadableFiles)
{
    IniFile ini;
    ASSERT_TRUE(ini.parse("[N]\na=-7\nb=12abc\nc=\n"));
    EXPECT_EQ(ini.getInt("N", "a", 0), -7);
    // The whole value has to be a number; "12abc" gives the fallback, not 12. Each call has its
    // own fallback, so a mix-up would show.
    EXPECT_EQ(ini.getInt("N", "b", 5), 5);
    EXPECT_EQ(ini.getInt("N", "c", 6), 6);
    EXPECT_EQ(ini.getInt("N", "d", 7), 7);

    test::TempFolder folder;
    std::string error;
    EXPECT_FALSE(ini.load(folder / "missing.ini", &error));
    EXPECT_NE(error.find("missing.ini"), std::string::npos);
    // The [N] section parsed above is gone: a failed load does not keep the old content.
    EXPECT_TRUE(ini.sections().empty());
    EXPECT_FALSE(ini.load(folder.path(), &error));
    EXPECT_FALSE(ini.save(folder / "no-such-folder" / "x.ini", &error));
    test::WriteFile(folder / "empty.ini", "");
    EXPECT_TRUE(ini.load(folder / "empty.ini"));
}

TEST(IniFile, SectionEntriesAsTheyStandIncludingLinesWithoutEquals)
{
    test::TempFolder folder;
    test::WriteFile(folder / "lang.ini",
                    "\xEF\xBB\xBF; comment\r\n[Other]\r\n1=x\r\n[language roc]\r\n 1143 = Typ \r\n\r\nno equals\r\n"
                    "# note\r\n[Next]\r\n2=y\r\n[Language ROC]\r\n1019=File\r\n");
    // Only the ends of a line are trimmed, so the spaces around '=' stay. Comments and blank lines
    // are dropped, and the entries of both sections of that name come in file order.
    EXPECT_EQ(ReadIniSectionEntries(folder / "lang.ini", "Language ROC"),
              (std::vector<std::string>{"1143 = Typ", "no equals", "1019=File"}));
    EXPECT_TRUE(ReadIniSectionEntries(folder / "lang.ini", "Missing").empty());
    EXPECT_TRUE(ReadIniSectionEntries(folder / "none.ini", "Language ROC").empty());
    EXPECT_TRUE(ReadIniSectionEntries(folder.path(), "Language ROC").empty()) << "a folder";
}

}  // namespace
}  // namespace kova::platform
