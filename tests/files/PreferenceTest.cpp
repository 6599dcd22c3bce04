/*
 * Checks the preference store against real files. Text is written as UTF-16LE to prefs.xml in a
 * work folder, loaded through CKovaPreference and compared field by field; the save tests change a
 * copied profile, save it through a store on the same path and decode the bytes left on disk. The
 * last tests build stores without a path, which work on the user's folder and seed it from the
 * common folder. A file-size limit plays the full disk, once in a child process because there the
 * hard limit is lowered too.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include "FilesFixture.h"
#include "KovaPreference.h"
#include "PreferenceKeys.h"
#include "kova/platform/Folders.h"
#include "kova/testsupport/DiskFull.h"

namespace kova::test {
namespace {

using Context::CKovaContext;
using kova::prefs::PreferenceKeys;

// True when the text holds the attribute name exactly as spelled, after white space.
bool spelledOut(const std::u16string& text, std::string_view name)
{
    // The search text ends in an equals sign and a double quote, so a key whose name merely begins
    // with this one does not count.
    const std::u16string attribute = std::u16string(name.begin(), name.end()) + u"=\"";
    // White space is required in front, so the tail of a longer name is passed over and the search
    // goes on one unit later. The comparison respects case, unlike the key lookup of the reader.
    for (size_t at = text.find(attribute); at != std::u16string::npos; at = text.find(attribute, at + 1))
        if (at > 0 && (text[at - 1] == u' ' || text[at - 1] == u'\t' || text[at - 1] == u'\n')) return true;
    return false;
}

// The helpers share one file name in the work folder, so a second load within a test replaces
// whatever an earlier save wrote there.
class Preferences : public FilesFixture {
protected:
    fs::path userFile() const { return kova::platform::GetUserDataFolder() / CKovaPreference::kPreferenceFileName; }
    // Writes a preferences file (UTF-16LE) and loads it.
    CKovaPreference load(std::u16string_view text, std::string_view prefix = "")
    {
        // The prefix goes in as raw bytes ahead of the encoded text. An odd number of them would
        // shift every unit that follows by one byte.
        writeBytes(work("prefs.xml"), std::string(prefix) + utf16le(text));
        CKovaPreference store(workText("prefs.xml"));
        // The result is kept in the store, which is returned by value, so a caller can still
        // assert on it and print the error beside it.
        store.loaded = store.Load();
        return store;
    }
    std::u16string savedText() const
    {
        const std::string bytes = readBytes(work("prefs.xml"));
        std::u16string text;
        // The low byte comes first: 3C 00 gives 0x003C, the character <. Without the uint8_t casts
        // a byte of 0x80 or more could be sign-extended and spoil the upper half of the unit. The
        // loop condition drops an odd last byte and copes with an empty file without wrapping
        // below zero.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
        return text;
    }
    // The shipped file as the build installs it beside the programs.
    static fs::path seedFile()
    {
        // Without the variable the path is relative, so the shipped file is then found only when
        // the test runs from the folder that holds bin.
        const char* bin = std::getenv("KOVATRON_BUILD_BIN");
        return fs::path(bin ? bin : "bin") / ".." / "share" / "kovatron" / CKovaPreference::kPreferenceFileName;
    }
};

// One element carries a key of each syntax and a second one carries none, which separates what the
// text sets from what absence means. Key names match without regard to case, as misc_vcc and
// MISC_SPICLOCK show.
TEST_F(Preferences, KeysReadWithTheirSyntax)
{
    const auto store = load(
        u"<Prefs><First Prog_PaddingCharacterWhenProgrammingWholeChip='0x155' Prog_CustomizedAddrFrom='1f'"
        u" Prog_CustomizedDataLength='0X1F' Prog_CustomizedAddrEnd='12G4' Read_CustomizedAddrFrom='zz'"
        u" Prog_PartialProgram='TRUE' Batch_ReloadFile='True' Batch_ProgramToEnd='1' Batch_PartialProgram='yes'"
        u" misc_vcc='0x10' MISC_SPICLOCK='5' LastLoadedFile='C:\\img\\a&amp;b.bin' Batch_RegionAddrEnd5='0x40'"
        u" SavedPaths='/home/Łukasz/丢.hex|x' ChipSetting_EnableWP='true' InvokeFrom='2'/>"
        u"<Second/></Prefs>");
    ASSERT_TRUE(store.loaded) << store.error;
    ASSERT_EQ(store.profiles.size(), 2u);
    const CKovaContext& p = store.profiles[0];
    EXPECT_EQ(p.profileName, u"First");
    EXPECT_EQ(p.Prog_PaddingCharacterWhenProgrammingWholeChip, 0x55) << "one-byte members keep the low byte";
    // Digits without a prefix are still hexadecimal: 1f gives 31. The prefix may be written 0x or
    // 0X.
    EXPECT_EQ(p.Prog_CustomizedAddrFrom, 0x1Fu);
    EXPECT_EQ(p.Prog_CustomizedDataLength, 0x1Fu);
    // Reading stops at the first character that is no hex digit, so 12G4 gives 0x12. The value zz
    // has no digit to start with and gives 0 instead of failing the load.
    EXPECT_EQ(p.Prog_CustomizedAddrEnd, 0x12u);
    EXPECT_EQ(p.Read_CustomizedAddrFrom, 0u);
    EXPECT_TRUE(p.Prog_PartialProgram);
    EXPECT_TRUE(p.Batch_ReloadFile);
    EXPECT_FALSE(p.Batch_ProgramToEnd) << "1 is not true";
    EXPECT_FALSE(p.Batch_PartialProgram) << "yes is not true";
    // One attribute fills two members. They part ways on saving, where the value written is taken
    // from currentVcc.
    EXPECT_EQ(p.power.Misc_Vcc, 0x10);
    EXPECT_EQ(p.power.currentVcc, 0x10);
    EXPECT_EQ(p.chip.SPIClock, 5);
    EXPECT_EQ(p.file.LastLoadedFile, u"C:\\img\\a&b.bin");
    // Region keys count from 1 and the array from 0, so the key ending in 5 lands at index 4.
    EXPECT_EQ(p.Batch_RegionAddrEnd[4], 0x40u);
    EXPECT_EQ(p.SavedPaths, u"/home/Łukasz/丢.hex|x");
    EXPECT_TRUE(p.chip.Enable_WP);
    EXPECT_EQ(p.runtime.InvokeFrom, 2);

    // Missing keys read 0, false or empty, not the constructor's defaults.
    const CKovaContext& empty = store.profiles[1];
    // The element name becomes the profile name, and an element without attributes still makes a
    // profile.
    EXPECT_EQ(empty.profileName, u"Second");
    EXPECT_FALSE(empty.BatchNand_InternalECC);
    EXPECT_FALSE(empty.EnableIcon_Program);
    EXPECT_EQ(empty.Prog_PaddingCharacterWhenProgrammingWholeChip, 0);
    EXPECT_EQ(empty.chip.MCF_CR, 0);
    EXPECT_EQ(empty.CurProductName, u"");
    EXPECT_EQ(empty.targetFlash[0], 0);
}

// These flags are worked out while loading, from padding values combined with the partial-program
// and batch options. A padding value of 0 is what turns them on.
TEST_F(Preferences, DerivedFillFlags)
{
    // Keys a row does not name read 0 or false. That is why program is true in the three batch
    // rows: the whole-chip padding is absent, reads 0, and no partial option is set. In the two
    // partial rows the padding also reads 0, yet the option keeps the flag off.
    const struct {
        const char16_t* attributes;
        bool program, blankCheck, noBlankCheck;
    } cases[] = {
        {u"Prog_PaddingCharacterWhenProgrammingWholeChip='0'", true, false, false},
        {u"Prog_PaddingCharacterWhenProgrammingWholeChip='0xff'", false, false, false},
        {u"Prog_PartialProgram='true'", false, false, false},
        {u"Prog_PartialProgramEndAddr='true'", false, false, false},
        {u"Batch_SelectedOption='1'", true, true, false},
        {u"Batch_SelectedOption='2' Batch_PaddingCharacterWhenDownloadWithNoBlankCheck='0'", true, false, true},
        {u"Batch_SelectedOption='2' Batch_PaddingCharacterWhenDownloadWithNoBlankCheck='0x5'", true, false, false},
    };
    for (const auto& c : cases) {
        const auto store = load(u"<Prefs><P " + std::u16string(c.attributes) + u"/></Prefs>");
        ASSERT_EQ(store.profiles.size(), 1u);
        EXPECT_EQ(store.profiles[0].is_FillZeroForProgram, c.program);
        EXPECT_EQ(store.profiles[0].is_FillZeroForBatchBlankCheck, c.blankCheck);
        EXPECT_EQ(store.profiles[0].is_FillZeroForBatchNoBlankCheck, c.noBlankCheck);
    }
}

TEST_F(Preferences, ReaderAcceptsMarksDeclarationsAndComments)
{
    const std::u16string body = u"<Prefs><A LockLength='0x10'/><B/></Prefs>";
    // The unusual units all stand before the element text. The widened mark is three 16-bit units,
    // 0x00EF, 0x00BB and 0x00BF, which is not the same as the raw three-byte mark that makes a
    // file fail as UTF-8.
    const struct {
        const char* what;
        std::u16string text;
        std::string prefix;
    } cases[] = {
        {"plain", body, ""},
        {"byte-order mark", u"\uFEFF" + body, ""},
        {"UTF-8 mark widened", u"\u00EF\u00BB\u00BF" + body, ""},
        {"declaration and comment", u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<!-- c -->\r\n" + body, ""},
        {"wide units before the first <", u"\u2028\u4E00 \t" + body, ""},
    };
    for (const auto& c : cases) {
        const auto store = load(c.text, c.prefix);
        ASSERT_TRUE(store.loaded) << c.what << ": " << store.error;
        ASSERT_EQ(store.profiles.size(), 2u) << c.what;
        EXPECT_EQ(store.profiles[0].LockLength, 0x10u) << c.what;
        EXPECT_EQ(store.profiles[1].profileName, u"B") << c.what;
    }
}

TEST_F(Preferences, BadFilesLoadNothingAndSayWhy)
{
    std::u16string deep;
    // None of these elements is closed. The expected error is the one about nesting, so the depth
    // limit has to act before the reader reaches the end of the text and misses the end tags.
    for (int i = 0; i < 200000; ++i) deep += u"<a>";
    const struct {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"not XML", utf16le(u"<Prefs><A x='1'></Prefs>"), "The preferences file is not XML: "},
        {"text only", utf16le(u"hello"), "The preferences file is not XML: expected <."},
        {"empty", "", "The preferences file is not XML: expected <."},
        {"UTF-8", "\xEF\xBB\xBF<Prefs><A/><B/></Prefs>", "The preferences file is not UTF-16 text."},
        {"no root element", utf16le(u"<!-- nothing -->"), "The preferences file has no root element."},
        {"nesting that would exhaust the stack", utf16le(deep), "The preferences file nests elements too deeply."},
    };
    for (const auto& c : cases) {
        writeBytes(work("prefs.xml"), c.bytes);
        CKovaPreference store(workText("prefs.xml"));
        // A profile is planted first, so the check for an empty list proves that a failed load
        // discards old profiles and not just that the store began empty.
        store.profiles.resize(1);
        EXPECT_FALSE(store.Load()) << c.what;
        EXPECT_TRUE(store.profiles.empty()) << c.what;
        // Only the start of the message is compared, because the XML reader may add its own detail
        // after the fixed part.
        EXPECT_EQ(store.error.substr(0, c.error.size()), c.error) << c.what << ": " << store.error;
    }
    CKovaPreference missing(workText("none.xml"));
    EXPECT_FALSE(missing.Load());
    EXPECT_EQ(missing.error, "Cannot open the file: No such file or directory.");

    const auto one = load(u"<Prefs><Only/></Prefs>");
    // Profile records an error in the store when the index is out of range, so the call is made on
    // a copy that is not const.
    CKovaPreference store = one;
    EXPECT_EQ(store.Profile(1), nullptr);
    // The index counts from 0 but the message counts from 1, so Profile(1) is reported as profile
    // 2.
    EXPECT_EQ(store.error, "The preferences file holds no profile 2 (it holds 1).");
    EXPECT_NE(store.Profile(0), nullptr);
}

TEST_F(Preferences, SaveUpdatesOnlyAttributesThatExist)
{
    auto store = load(u"\uFEFF<?xml version=\"1.0\"?><!-- gone after a save -->"
                      u"<Prefs><Other LockLength='0x7'/>"
                      u"<current StartupMode='3' lockLength='1' MISC_VCC='0' EnableIcon_Blank='true'"
                      u" LastLoadedFile='' Unknown='kept' Prog_PaddingCharacterWhenProgrammingWholeChip='1'/></Prefs>");
    ASSERT_EQ(store.profiles.size(), 2u);
    CKovaContext context = store.profiles[1];
    context.profileName = u"CURRENT";  // matched without regard to case
    context.LockLength = 0x1F;
    // The two voltages are set apart on purpose. 1800 is 0x708, so finding that text in the file
    // shows that currentVcc was saved and the 16 in Misc_Vcc was ignored.
    context.power.currentVcc = 1800;
    context.power.Misc_Vcc = 16;
    context.EnableIcon_Blank = false;
    context.file.LastLoadedFile = u"a<b>&\"c'丢";
    context.Prog_PaddingCharacterWhenProgrammingWholeChip = 0;
    context.LockStartFrom = 0x99;  // no attribute: not added

    // This store has not loaded anything. The other profile and the unknown attribute can
    // therefore survive only because Save reads the file itself before writing it.
    CKovaPreference saver(workText("prefs.xml"));
    ASSERT_TRUE(saver.Save(context)) << saver.error;
    const std::u16string text = savedText();
    EXPECT_EQ(text.substr(0, 7), u"<Prefs>") << "no byte-order mark, no declaration";
    EXPECT_EQ(text.find(u"<!--"), std::u16string::npos);
    EXPECT_NE(text.find(u"\t<Other LockLength=\"0x7\"/>\n"), std::u16string::npos) << "other profiles stay";
    // Numbers go back as lower-case hex with a prefix, except zero, which is a bare 0. The
    // attribute keeps the spelling it had in the file, here lockLength. StartupMode goes back as 0
    // although the file held 3 and the test leaves that member alone.
    for (const char16_t* expected : {u"StartupMode=\"0\"", u"lockLength=\"0x1f\"", u"MISC_VCC=\"0x708\"",
                                     u"EnableIcon_Blank=\"false\"", u"Unknown=\"kept\"",
                                     u"Prog_PaddingCharacterWhenProgrammingWholeChip=\"0\""})
        EXPECT_NE(text.find(expected), std::u16string::npos) << std::string(expected, expected + 20);
    EXPECT_EQ(text.find(u"LockStartFrom"), std::u16string::npos);

    // The special characters are checked by reading them back, so the test does not depend on
    // which escapes the writer picks.
    const auto reloaded = load(text);
    ASSERT_EQ(reloaded.profiles.size(), 2u);
    EXPECT_EQ(reloaded.profiles[1].file.LastLoadedFile, u"a<b>&\"c'丢");
    EXPECT_EQ(reloaded.profiles[1].LockLength, 0x1Fu);
    EXPECT_EQ(reloaded.profiles[1].power.Misc_Vcc, 1800);
}

TEST_F(Preferences, EveryUnitOfAValueSurvivesASave)
{
    // Surrogates without a partner are no UTF-16 text, yet a file may hold them.
    const std::u16string name = u"P\xDC01";
    // The literal is split after D800 because a hex escape takes in every hex digit that follows,
    // and b is one.
    auto store = load(u"<Prefs><" + name + u" LastLoadedFile='a\xD800" u"b' Note='\xDFFF\xD800' SavedPaths='\U0001F600'/>"
                      u"</Prefs>");
    ASSERT_EQ(store.profiles.size(), 1u);
    EXPECT_EQ(store.profiles[0].profileName, name);
    EXPECT_EQ(store.profiles[0].file.LastLoadedFile, u"a\xD800" u"b");
    EXPECT_EQ(store.profiles[0].SavedPaths, u"\U0001F600");

    CKovaContext context = store.profiles[0];
    context.file.LastLoadedFile = u"\xDBFFx";
    ASSERT_TRUE(CKovaPreference(workText("prefs.xml")).Save(context));
    // The whole text is compared, which pins the saved form: a tab before each profile, double
    // quotes, no space before the closing slash and an empty line at the end.
    EXPECT_EQ(savedText(), u"<Prefs>\n\t<" + name +
                               u" LastLoadedFile=\"\xDBFFx\" Note=\"\xDFFF\xD800\" SavedPaths=\"\U0001F600\"/>\n"
                               u"</Prefs>\n\n");

    // The character 0 goes back as its reference: a 0 unit would end the file there.
    store = load(u"<Prefs><P LastLoadedFile='x&#0;y' Note='&#0;'/><Q LockLength='0x1'/></Prefs>");
    ASSERT_EQ(store.profiles.size(), 2u);
    // The length is passed explicitly, since building the string from the bare literal would stop
    // at the zero unit and leave only x.
    EXPECT_EQ(store.profiles[0].file.LastLoadedFile, std::u16string(u"x\0y", 3));
    ASSERT_TRUE(CKovaPreference(workText("prefs.xml")).Save(store.profiles[0]));
    EXPECT_EQ(savedText(), u"<Prefs>\n\t<P LastLoadedFile=\"x&#0;y\" Note=\"&#0;\"/>\n\t<Q LockLength=\"0x1\"/>\n"
                           u"</Prefs>\n\n");
}

TEST_F(Preferences, SaveFailuresLeaveTheFileAlone)
{
    CKovaContext context;
    context.profileName = u"P";
    CKovaPreference missing(workText("none.xml"));
    // Set to true beforehand so the later check shows that a failed save clears it.
    missing.loaded = true;
    EXPECT_FALSE(missing.Save(context));
    EXPECT_FALSE(missing.loaded);
    EXPECT_FALSE(fs::exists(work("none.xml"))) << "a save never creates the file";

    // The name P matches the context, so the refusal can only come from the missing end tags. The
    // bytes must stay exactly as they were.
    const std::string broken = utf16le(u"<Prefs><P LockLength='1'>");
    writeBytes(work("prefs.xml"), broken);
    CKovaPreference store(workText("prefs.xml"));
    EXPECT_FALSE(store.Save(context));
    EXPECT_EQ(readBytes(work("prefs.xml")), broken);

    // A profile that matches no element rewrites the same values.
    writeBytes(work("prefs.xml"), utf16le(u"<Prefs><Q LockLength='0x1'/></Prefs>"));
    // The same store that just failed now succeeds, so a failed save leaves nothing behind that
    // blocks the next one.
    ASSERT_TRUE(store.Save(context)) << store.error;
    EXPECT_EQ(savedText(), u"<Prefs>\n\t<Q LockLength=\"0x1\"/>\n</Prefs>\n\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "work"), fs::directory_iterator()), 1)
        << "no temporary file remains";

    // The disk fills while the new file is written (a file-size limit, in a child).
    writeBytes(work("prefs.xml"), utf16le(u"<Prefs><P LockLength='0x5'/></Prefs>"));
    // The file is not yet in the saved form, having single quotes and no line breaks, so the save
    // below has new text to write and does run into the limit.
    const std::string previous = readBytes(work("prefs.xml"));
    // Ignoring the signal has to come before the save: a write past the limit then returns an
    // error, where the default action would kill the process.
    const auto saveOnAFullDisk = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // Sixteen bytes are eight UTF-16 units, just enough for the root start tag and its line
        // feed, so the write breaks off part-way.
        limit.rlim_cur = limit.rlim_max = 16;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        store.loaded = true;
        // Status 3 means that the save failed and also cleared loaded; any other outcome gives 0.
        // Leaving through _Exit skips destructors and exit handlers, so the child does not tear
        // down the fixture's folders that the parent still needs.
        std::_Exit(!store.Save(context) && !store.loaded ? 3 : 0);
    };
    EXPECT_EXIT(saveOnAFullDisk(), testing::ExitedWithCode(3), "");
    EXPECT_EQ(readBytes(work("prefs.xml")), previous);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "work"), fs::directory_iterator()), 1)
        << "no temporary file remains";
}

// A save that would write the text the file holds leaves the file alone (the
// engine saves at every exit); one that changes a value replaces it.
TEST_F(Preferences, ASaveThatChangesNothingLeavesTheFileAlone)
{
    auto store = load(u"<Prefs><P LockLength='0x5' Note='kept'/></Prefs>");
    ASSERT_EQ(store.profiles.size(), 1u);
    CKovaContext context = store.profiles[0];
    CKovaPreference saver(workText("prefs.xml"));
    ASSERT_TRUE(saver.Save(context)) << saver.error;  // the file in the saved form
    // Either kind of write shows up here: rewriting in place moves the modification time, and
    // putting a new file under the name changes the inode number.
    auto identity = [&] {
        struct stat info {};
        ::stat(work("prefs.xml").c_str(), &info);
        return std::pair(info.st_ino, info.st_mtim.tv_nsec + info.st_mtim.tv_sec * 1000000000LL);
    };
    const auto written = identity();
    const std::u16string text = savedText();

    ASSERT_TRUE(saver.Save(context)) << saver.error;
    EXPECT_EQ(identity(), written) << "not written again";
    EXPECT_EQ(savedText(), text);

    context.LockLength = 0x6;
    ASSERT_TRUE(saver.Save(context)) << saver.error;
    EXPECT_NE(identity().first, written.first) << "replaced as a whole";
    EXPECT_NE(savedText().find(u"LockLength=\"0x6\""), std::u16string::npos);
}

TEST_F(Preferences, ShippedFileHoldsEveryKeyAtItsDefault)
{
    const std::string bytes = readBytes(seedFile());
    ASSERT_FALSE(bytes.empty());
    // The shipped file is copied first, so the load and savedText both work on the copy.
    writeBytes(work("prefs.xml"), bytes);
    CKovaPreference store(workText("prefs.xml"));
    ASSERT_TRUE(store.Load()) << store.error;
    ASSERT_GE(store.profiles.size(), 2u);
    const CKovaContext defaults;
    const std::u16string text = savedText();
    for (const auto& profile : store.profiles) {
        for (const auto& key : PreferenceKeys()) {
            // Going through the key list means a key added to it later is covered without touching
            // this test.
            EXPECT_EQ(key.save(profile), key.save(defaults)) << std::string(key.name);
            // Comparing values is not enough, because a missing key reads 0, false or empty and
            // would match any default of that kind. The name must also appear in the text.
            EXPECT_TRUE(spelledOut(text, key.name)) << std::string(key.name);
        }
    }
}

TEST_F(Preferences, SeedingNeverOverwritesTheUsersFiles)
{
    fs::copy_file(seedFile(), root_ / "common" / CKovaPreference::kPreferenceFileName);
    writeBytes(root_ / "common" / CKovaPreference::kProgrammerIniFileName, "[Programmer]\n");

    CKovaPreference first;  // seeds the user's folder and loads the copy
    EXPECT_TRUE(first.loaded) << first.error;
    ASSERT_GE(first.profiles.size(), 2u);
    // The order of profiles in the shipped file matters: the test relies on Current being the
    // second one.
    EXPECT_EQ(first.profiles[1].profileName, u"Current");
    EXPECT_EQ(readBytes(userFile().parent_path() / CKovaPreference::kProgrammerIniFileName), "[Programmer]\n");

    CKovaContext changed = first.profiles[1];
    changed.LockLength = 0x1234;
    ASSERT_TRUE(CKovaPreference(first.path).Save(changed));
    // Both sides now differ from their first state. If the next start copied again, LockLength
    // would lose 0x1234 or the ini file would gain the changed line.
    writeBytes(root_ / "common" / CKovaPreference::kProgrammerIniFileName, "[Programmer]\nchanged=1\n");
    CKovaPreference second;  // prepares again: the user's files are kept
    ASSERT_GE(second.profiles.size(), 2u);
    EXPECT_EQ(second.profiles[1].LockLength, 0x1234u);
    EXPECT_EQ(readBytes(userFile().parent_path() / CKovaPreference::kProgrammerIniFileName), "[Programmer]\n");
}

// A first start on a full disk: the seed copy is cut short. The user's folder then
// holds each file whole or not at all, so the next start, with space, seeds it again
// and its changes are saved.
TEST_F(Preferences, ASeedCopyCutShortLeavesNothingBroken)
{
    fs::copy_file(seedFile(), root_ / "common" / CKovaPreference::kPreferenceFileName);
    writeBytes(root_ / "common" / CKovaPreference::kProgrammerIniFileName, "[Programmer]\n");
    const fs::path folder = userFile().parent_path();
    {
        // Half the size of the preferences file stops that copy but leaves room for the short ini
        // file. The limit ends with this block, before the second start.
        const ScopedFileSizeLimit full(fs::file_size(seedFile()) / 2);
        CKovaPreference first;
        EXPECT_FALSE(first.loaded);
    }
    EXPECT_FALSE(fs::exists(userFile())) << "no part of the seed";
    EXPECT_EQ(readBytes(folder / CKovaPreference::kProgrammerIniFileName), "[Programmer]\n") << "it fitted";
    EXPECT_EQ(CountEntries(folder), 1u) << "no temporary file";

    CKovaPreference second;
    ASSERT_TRUE(second.loaded) << second.error;
    // The seed arrives byte for byte, and loading it does not rewrite it into the saved form.
    EXPECT_EQ(readBytes(userFile()), readBytes(seedFile()));
    ASSERT_GE(second.profiles.size(), 2u);
    CKovaContext changed = second.profiles[1];
    changed.LockLength = 0x4321;
    ASSERT_TRUE(CKovaPreference(second.path).Save(changed)) << second.error;
    // A fresh store reads the user's folder again, so the value must have reached the disk. Using
    // at throws if the profile is missing instead of reading past the end.
    EXPECT_EQ(CKovaPreference().profiles.at(1).LockLength, 0x4321u);
}

}  // namespace
}  // namespace kova::test
