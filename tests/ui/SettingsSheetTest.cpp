// The settings sheet: which page libraries a chip gets, the loader's refusals
// (missing, no export, no page, names that are no bare file names), pages
// initialised on display and accepted on OK, the log lines after OK and Cancel, and
// the settings a Cancel puts back.
#include <gtest/gtest.h>

#include <QSettings>
#include <cstdlib>
#include <functional>

#include "AdvancedSettings.h"
#include "ConfigPageLoader.h"
#include "FakeEditorServices.h"
#include "kova/testsupport/LayoutCheck.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {
namespace {

// The test pages' folder: KOVA_TEST_CONFIGDLL as ctest sets it, else the build's
// tests/ConfigDll beside this program's folder.
std::filesystem::path TestPages()
{
    // The null check covers only an unset variable. One that is set but empty yields an empty path
    // and does not fall through to the build folder.
    if (const char* folder = std::getenv("KOVA_TEST_CONFIGDLL")) return folder;
    // The link gives the program's full path. The first parent_path drops the program's name and
    // the second leaves its folder, so build/tests/ui/prog leads to build/tests/ConfigDll.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "ConfigDll";
}

// One row of the page-list test. The chip and board fields are copied into fresh records, and
// expected is compared as a whole, so a page in the wrong place fails just as a missing one does.
struct ListCase {
    const char* name;
    bool nand;
    std::u16string manufacturer;
    uint32_t manufacturerId;
    std::u16string type;
    bool password;
    int model;  // 0 Zell, 1 ZellPlus, 2 Varn, 3 other
    std::u16string modifyRegister;
    std::vector<std::u16string> expected;
};

class PageLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(PageLists, ChipAndModelChooseThePages)
{
    const ListCase& c = GetParam();
    memory::memory_id chip;
    chip.Manufacturer = c.manufacturer;
    chip.ManufactureID = c.manufacturerId;
    chip.TypeName = c.type;
    chip.Password_UnlockMode = c.password;
    chip.ModifyRegisterDll = c.modifyRegister;
    Context::CBoardContext board;
    // At most one flag is set. Model 3 leaves all three false, and the NOR list then names
    // cfgpage_misc_quor.dll.
    board.Is_Zell = c.model == 0;
    board.Is_ZellPlus = c.model == 1;
    board.Is_Varn = c.model == 2;
    // The NAND list takes no board, so model has no effect in the NAND rows:
    // NandAtmelIdNoRegisterPage has model 0 and still expects the quor page.
    EXPECT_EQ(c.nand ? ui::NandPageList(chip) : ui::NorPageList(chip, board), c.expected);
}

// The four libraries each NOR row starts with, in this order. The NAND rows share only kEng, in
// second place.
const std::u16string kBatch = u"cfgpage_batch.dll", kProgram = u"cfgpage_program.dll",
                     kEng = u"cfgpage_engineering.dll", kSr = u"cfgpage_modify_sr.dll";
// Rows are built so that rules compete. NorMacronixBeatsS25FS512S carries the Atmel id 0x1F, the
// S25FS512S type and a password, yet the Macronix name decides and gives the wp page. A register
// library named by the chip goes right after the engineering page, and an empty name adds no
// entry. The last argument names each test after its row, so row names must be unique and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageLists,
    ::testing::Values(
        ListCase{"NandMacronixWithRegisterPage", true, u"Macronix", 0xC2, u"MX35LF1GE4AB", false, 3, u"cfgreg_mx",
                 {u"cfgpage_batch_nand.dll", kEng, u"cfgreg_mx", u"cfgpage_misc_quor.dll", u"cfgpage_flashopt_wp.dll",
                  u"cfgpage_scanbb_nand.dll"}},
        ListCase{"NandAtmelIdNoRegisterPage", true, u"Atmel", 0x1F, u"X", false, 0, u"",
                 {u"cfgpage_batch_nand.dll", kEng, u"cfgpage_misc_quor.dll", u"cfgpage_flashopt_at45.dll",
                  u"cfgpage_scanbb_nand.dll"}},
        ListCase{"NandSpansionPasswordIsPlain", true, u"Spansion", 0x01, u"S25FS512S", true, 0, u"",
                 {u"cfgpage_batch_nand.dll", kEng, u"cfgpage_misc_quor.dll", u"cfgpage_flashopt.dll",
                  u"cfgpage_scanbb_nand.dll"}},
        ListCase{"NorMacronixBeatsS25FS512S", false, u"Macronix", 0x1F, u"S25FS512S", true, 0, u"",
                 {kBatch, kProgram, kEng, kSr, u"cfgpage_misc_zell.dll", u"cfgpage_flashopt_wp.dll"}},
        ListCase{"NorAt45OnZellPlus", false, u"Atmel", 0x1F, u"AT45DB161E", false, 1, u"",
                 {kBatch, kProgram, kEng, kSr, u"cfgpage_misc_zell.dll", u"cfgpage_flashopt_at45.dll"}},
        ListCase{"NorS25FS512SWithPasswordOnVarn", false, u"Spansion", 0x01, u"S25FS512S", true, 2, u"",
                 {kBatch, kProgram, kEng, kSr, u"cfgpage_misc_varn.dll", u"cfgpage_flashopt_cypress.dll"}},
        ListCase{"NorS25FS512SWithoutPasswordOnQuor", false, u"Spansion", 0x01, u"S25FS512S", false, 3, u"",
                 {kBatch, kProgram, kEng, kSr, u"cfgpage_misc_quor.dll", u"cfgpage_flashopt.dll"}}),
    [](const auto& param) { return std::string(param.param.name); });

// Opens the real sheet over fake services, with hooks in place of the user and the main window. A
// test sets show, ok and fileLoaded before the call and afterwards reads titles, log and
// endBusyOption. The hooks capture the fixture and read these fields when they run, so a change
// made between two openings takes effect.
class SettingsSheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is built, so this comes first.
        EnsureApplication();
        services.makeNor(0x1000);
        services.chip().TypeName = u"W25Q32";
        services.context().board[0].Is_Zell = true;
        hooks.appendLog = [this](const std::u16string& line) { log.push_back(line); };
        hooks.fileLoaded = [this] { return fileLoaded; };
        hooks.endBusy = [this](int option) { endBusyOption = option; };
        hooks.pageFolder = TestPages();
        // Stands in for the modal run of the sheet: it records the titles, displays the chosen
        // pages and ends the sheet as ok says. The returned value must agree with accept or
        // reject, since the caller takes it as the sheet's answer.
        hooks.runSheet = [this](ui::OptionSheet& sheet) {
            titles.clear();
            for (int i = 0; i < sheet.pageCount(); ++i) titles.push_back(sheet.page(i)->pageTitle().toStdU16String());
            // These are indexes among the pages that loaded, not positions in the library list.
            for (int i : show) sheet.showPage(i);
            if (ok) sheet.accept();
            else sheet.reject();
            return ok;
        };
    }
    // The log lines after the sheet's own two.
    std::vector<std::u16string> summary() const { return {log.begin() + 2, log.end()}; }

    FakeEditorServices services;
    ui::AdvancedSettingsHooks hooks;
    std::vector<std::u16string> log, titles;
    std::vector<int> show;
    bool ok = true, fileLoaded = false;
    // Stays -1 until the endBusy hook has run.
    int endBusyOption = -1;
};

TEST_F(SettingsSheet, PagesReachTheProgrammerOnlyThroughTheHostAndNeverBesideAnOperation)
{
    // Replaces the fixture's hook to try each page's programmer while the sheet is open. The flag
    // is raised and lowered around the refused calls, so the same object is seen to refuse and
    // then to work again.
    hooks.runSheet = [this](ui::OptionSheet& sheet) -> bool {
        EXPECT_GT(sheet.pageCount(), 0);
        for (int i = 0; i < sheet.pageCount(); ++i) {
            PageProgrammer* programmer = sheet.page(i)->programmer();
            EXPECT_NE(programmer, nullptr) << i;
            if (!programmer) continue;
            std::vector<uint8_t> answer(3);
            uint8_t status = 0;
            services.busyFlag = true;  // an operation started meanwhile (the programmer's button)
            EXPECT_FALSE(programmer->sendInstruction({0x9F}, answer));
            EXPECT_FALSE(programmer->readStatus(false, status));
            EXPECT_FALSE(programmer->setIoMode(5));
            EXPECT_FALSE(programmer->supportsQuadIo());
            services.busyFlag = false;
            EXPECT_TRUE(programmer->sendInstruction({0x9F}, answer));
        }
        return false;
    };
    ui::OnAdvancedSettings(services, hooks);
    // Without this check the loop below would pass over an empty list and prove nothing.
    EXPECT_FALSE(services.sent.empty());
    for (const auto& sent : services.sent) EXPECT_EQ(sent, std::vector<uint8_t>{0x9F}) << "nothing while busy";
}

TEST_F(SettingsSheet, OpensWidenedAndWhole)
{
    hooks.runSheet = [](ui::OptionSheet& sheet) {
        // Read before the layout check, because opening the sheet is what adds the 100 pixels.
        const int width = sheet.width();
        ExpectWholeWindow(sheet, QStringLiteral("settings-sheet"));
        EXPECT_EQ(sheet.width(), width + 100) << "widened to the right as it opens";
        return false;
    };
    ui::OnAdvancedSettings(services, hooks);
}

TEST_F(SettingsSheet, OpensAtTheSizeTheUserLastGaveIt)
{
    // Keeps the stored size in a throwaway file, so the test neither reads nor changes the user's
    // own settings.
    ScratchFolder dir;
    QSettings profile(QString::fromStdString((dir.path() / "profile.ini").string()), QSettings::IniFormat);
    hooks.profile = &profile;
    QSize opened;
    hooks.runSheet = [&](ui::OptionSheet& sheet) {
        sheet.show();
        opened = sheet.size();
        sheet.resize(opened + QSize(150, 60));  // the user's drag
        // Ends with Cancel on purpose: the size is kept however the sheet is closed.
        sheet.reject();
        return false;
    };
    ui::OnAdvancedSettings(services, hooks);
    EXPECT_EQ(opened.width(), 740) << "nothing kept: the default size";
    // Computed before the second opening, which overwrites opened. The first run opens 740 wide
    // and is dragged to 890. The second must open at 890, not at 990 with the widening added
    // again.
    const QSize given = opened + QSize(150, 60);
    EXPECT_EQ(profile.value("AdvancedSettingsSize").toSize(), given);

    ui::OnAdvancedSettings(services, hooks);
    EXPECT_EQ(opened, given) << "not widened again";
}

TEST_F(SettingsSheet, LoaderLeavesOutWhatGivesNoPage)
{
    // The suffix is optional, as the first two rows show. The names with a folder part are refused
    // for their form: "../ConfigDll/cfgpage_batch.dll" leads back to an existing library when the
    // page folder is called ConfigDll.
    struct Case { const char16_t* name; bool page; } cases[] = {
        {u"cfgpage_batch.dll", true},    {u"cfgpage_batch", true},  {u"cfgpage_program.dll", false},
        {u"cfgpage_modify_sr.dll", false}, {u"cfgpage_absent.dll", false}, {u"../ConfigDll/cfgpage_batch.dll", false},
        {u"sub/cfgpage_batch.dll", false}, {u"..", false}, {u"", false}};
    for (const Case& c : cases) {
        std::string why;
        ConfigPage* page = ui::LoadConfigPage(&services.chip(), &services.context(), TestPages(), c.name, &why);
        EXPECT_EQ(page != nullptr, c.page) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        // The reason is filled in exactly when no page comes back, so a caller can log it without
        // a further test.
        EXPECT_EQ(why.empty(), c.page);
        // The loader gives the page no parent here, so the test has to delete it. Deleting null is
        // harmless for the refused names.
        delete page;
    }
}

TEST_F(SettingsSheet, OnlyInitialisedPagesAreAccepted)
{
    // Index 2 is the zell page, the last of the three that load.
    show = {2};
    ASSERT_TRUE(ui::OnAdvancedSettings(services, hooks));
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"batch", u"engineering", u"zell"}));
    // Batch and engineering are in the sheet but were never displayed, so OK must not accept them:
    // their controls were never filled from the context.
    EXPECT_EQ(services.context().reserved2C8, u"init zell;accept zell;");
    // The order matters: the supply is switched on and the target chosen before the sheet opens,
    // and the clock is set before the supply goes off.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"vcc on", "target", "clock", "vcc off"}));
    EXPECT_EQ(std::vector<std::u16string>(log.begin(), log.begin() + 2),
              (std::vector<std::u16string>{u"Advanced settings...", u"Advanced Settings completed."}));
    // The program (no page), modify_sr (no export) and flash-option (missing) libraries are logged only.
    EXPECT_EQ(services.logLines.size(), 3u);
}

TEST_F(SettingsSheet, CancelLeavesTheSupplyOnAndWritesNoSummary)
{
    ok = false;
    show = {0};
    EXPECT_FALSE(ui::OnAdvancedSettings(services, hooks));
    EXPECT_EQ(log, (std::vector<std::u16string>{u"Advanced settings...", u"Advanced Settings canceled."}));
    // Compared with an accepted sheet, the "clock" and "vcc off" calls are absent.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"vcc on", "target"}));
    EXPECT_EQ(services.context().reserved2C8, u"init batch;");
}

// A change a page or the engine makes while the sheet is open: `member` set to `value`.
struct Change {
    const char* name;
    // Decides what a Cancel must do with the value: true means it is put back, false means it
    // stays as written.
    bool setting;  // a setting the pages edit, else the engine's state or a result
    std::function<void(Context::CKovaContext&)> write;
    std::function<bool(const Context::CKovaContext&)> written;
};
// Builds both functions from one accessor, so the field written is surely the field checked. The
// lambdas keep copies of member and value and can outlive this call.
template <class Member, class Value>
Change Set(const char* name, bool setting, Member member, Value value)
{
    return {name, setting, [=](Context::CKovaContext& c) { member(c) = value; },
            [=](const Context::CKovaContext& c) { return member(c) == value; }};
}
// A generic lambda, so it binds to the context both as const and as writable. The explicit
// reference return is needed: with a plain auto, Set would assign to a copy and the context would
// not change.
#define KOVA_FIELD(expression) [](auto& c) -> auto& { return c.expression; }

TEST_F(SettingsSheet, CancelPutsBackEverySettingThePagesWroteAndKeepsTheEnginesState)
{
    const Change changes[] = {
        Set("a voltage button", true, KOVA_FIELD(power.Misc_Vcc), 18),
        Set("an I/O button", true, KOVA_FIELD(chip.Program_IOMode), 137),
        Set("the SPI clock", true, KOVA_FIELD(chip.SPIClock), 7),
        Set("octal for in-circuit programming", true, KOVA_FIELD(serialFlash.is_OctalICP), true),
        Set("the batch end clamped as its page starts", true, KOVA_FIELD(Batch_CustomizedAddrEnd), 0xFFFu),
        Set("a region length as the batch page starts", true, KOVA_FIELD(regionLength[1]), 0x100u),
        Set("the NAND batch erase", true, KOVA_FIELD(BatchNand_Erase), true),
        Set("the start mode", true, KOVA_FIELD(StartMode), std::u16string(u"Start from IO")),
        Set("a toolbar button", true, KOVA_FIELD(EnableIcon_Verify), false),
        Set("the program range", true, KOVA_FIELD(Prog_CustomizedAddrFrom), 0x2000u),
        Set("auto unprotect", true, KOVA_FIELD(chip.ApplyUnProtectBlock), true),
        Set("a bad-block scan's count", false, KOVA_FIELD(serialFlash.badBlockCount[0]), 3),
        Set("a bad-block scan's mark", false, KOVA_FIELD(nand_BBTScanned[0]), true),
        Set("the target memory", false, KOVA_FIELD(targetFlash[0]), int32_t(Context::STARTUP_SOCKET)),
        Set("the image's checksum", false, KOVA_FIELD(file.checksum), 0x1234u),
        Set("a store", false, KOVA_FIELD(chip.file_buff_ptr[0]), uint64_t(77)),
        Set("the bound family's opcodes", false, KOVA_FIELD(serialFlash.SerialFlashCmdTable.RDSR), uint8_t(0x15)),
        Set("the engine's status", false, KOVA_FIELD(runtime.status), std::u16string(u"Verify OK.")),
    };
    // Each value must differ from the initial one, or a restored field could not be told from a
    // written one.
    for (const Change& change : changes) ASSERT_FALSE(change.written(services.context())) << change.name;
    // Cancel has to run first. After OK the settings keep their new values, and a later Cancel
    // would have nothing different to put back.
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "OK" : "Cancel");
        hooks.runSheet = [&](ui::OptionSheet& sheet) {
            for (const Change& change : changes) change.write(services.context());
            if (accepted) sheet.accept();
            else sheet.reject();
            return accepted;
        };
        EXPECT_EQ(ui::OnAdvancedSettings(services, hooks), accepted);
        // After OK every change stands. After Cancel a change stands only if it is not a setting:
        // the SPI clock 7 is gone while the bad-block count 3 remains.
        for (const Change& change : changes)
            EXPECT_EQ(change.written(services.context()), accepted || !change.setting) << change.name;
    }
}
#undef KOVA_FIELD

TEST_F(SettingsSheet, NoSheetWhileAnOperationRuns)
{
    services.busyFlag = true;
    EXPECT_FALSE(ui::OnAdvancedSettings(services, hooks));
    EXPECT_TRUE(services.calls.empty()) << "nothing reaches the programmer";
    EXPECT_EQ(services.context().reserved2C8, u"") << "no page was made";
}

TEST_F(SettingsSheet, SummaryLinesAfterOk)
{
    // The supply line depends on both the value and the adjustable flag: 16 gives 3.5V without it,
    // 3300 gives 3.3V with it, and 19 or 4600 gives no line. The fill and checksum lines need the
    // fill option and a loaded file together, which only the last row has.
    struct Case {
        const char* name;
        int32_t vcc;
        bool adjustable;
        bool fill, file;
        std::vector<std::u16string> expected;
    } cases[] = {
        {"Vcc19", 19, true, false, false,
         {u"Warning: Disable auto unprotect block.", u"Warning: Batch without erase."}},
        {"Adjustable3300", 3300, true, false, false,
         {u"VCC 3.3V is applied.", u"Warning: Disable auto unprotect block.", u"Warning: Batch without erase."}},
        {"FillWithoutFile", 16, false, true, false,
         {u"VCC 3.5V is applied.", u"Warning: Disable auto unprotect block.", u"Warning: Batch without erase."}},
        {"FillWithFile", 4600, true, true, true,
         {u"Warning: Disable auto unprotect block.", u"Warning: Batch without erase.",
          u"Fill the unused space with 0x00 for batch operation.", u"Checksum(Chip size) :0x0000abcd",
          u"CRC32 Checksum(Chip size) : 0x12345678 "}},
    };
    for (const Case& c : cases) {
        // Drops the lines of the previous round, since summary skips just the first two of the
        // whole log.
        log.clear();
        auto& ctx = services.context();
        ctx.power.Misc_Vcc = c.vcc;
        ctx.power.Misc_ApplyAdjVcc = c.adjustable;
        ctx.is_FillZeroForBatchBlankCheck = c.fill;
        ctx.file.checksumChipSize = 0xABCD;
        ctx.file.crc32ChipSize = 0x12345678;
        ctx.Batch_SelectedOption = 5;
        fileLoaded = c.file;
        ASSERT_TRUE(ui::OnAdvancedSettings(services, hooks)) << c.name;
        EXPECT_EQ(summary(), c.expected) << c.name;
        EXPECT_EQ(endBusyOption, 5);
    }
}

TEST_F(SettingsSheet, ChipWarningsAndTheDriversCopy)
{
    services.chip().Class = u"AT45DBxxxD";
    services.chip().MXIC_WPmode = true;
    auto& ctx = services.context();
    ctx.chip.ApplyUnProtectBlock = true;
    ctx.chip.Enable_WP = true;
    ctx.Batch_EngbleWithoutErase = false;
    // A value with no supply line, so the four expected warnings are the entire summary.
    ctx.power.Misc_Vcc = 19;
    ASSERT_TRUE(ui::OnAdvancedSettings(services, hooks));
    EXPECT_EQ(summary(), (std::vector<std::u16string>{
                             u"Warning: Enable to translate the download address to the page+offset.",
                             u"Warning: Enable unprotect Individual WP mode automatically.",
                             u"Warning: Enable auto unprotect block.", u"Warning: Batch with erase."}));
    // OK also copies the unprotect setting from the chip settings to the serial flash state, where
    // it was not set by the test.
    EXPECT_TRUE(ctx.serialFlash.ApplyUnProtectBlock);
}

TEST_F(SettingsSheet, NandSheetRecomputesGeometryAndSkipsPathNames)
{
    services.makeNand(8);
    // Leads to a library that does load when named plainly. If the path were followed, a "batch"
    // title would appear beside "engineering".
    services.chip().ModifyRegisterDll = u"../ConfigDll/cfgpage_batch";
    services.context().BatchNand_Erase = true;
    services.context().BatchNand_ForceErase = true;
    services.context().power.Misc_Vcc = 19;
    ASSERT_TRUE(ui::OnAdvancedSettings(services, hooks));
    EXPECT_EQ(titles, std::vector<std::u16string>{u"engineering"});
    // The NAND sheet adds one call to the NOR sequence: the geometry is recomputed after the
    // target is chosen and before the clock is set.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"vcc on", "target", "nand geometry", "clock", "vcc off"}));
    EXPECT_EQ(summary().back(), u"Warning: Batch with Force erase.");
}

TEST(SettingsLines, BatchAndVccRules)
{
    // With the first argument true, a second argument of 1, 0 or 2 gives the erase line, the
    // no-erase line or none. With it false, a 2 no longer silences the line.
    EXPECT_EQ(ui::BatchLine(true, 1, false, false), u"Warning: Batch with erase.");
    EXPECT_EQ(ui::BatchLine(true, 0, true, false), u"Warning: Batch without erase.");
    EXPECT_EQ(ui::BatchLine(true, 2, true, false), u"");
    EXPECT_EQ(ui::BatchLine(false, 2, false, true), u"Warning: Batch without erase.");
    EXPECT_EQ(ui::VccLine(17, false), u"VCC 2.5V is applied.");
    EXPECT_EQ(ui::VccLine(1800, true), u"VCC 1.8V is applied.");
    // The same 3300 does give a line in SummaryLinesAfterOk, where the flag is true. The next
    // check shows that values are matched exactly: 1799 is not taken for 1800.
    EXPECT_EQ(ui::VccLine(3300, false), u"");
    EXPECT_EQ(ui::VccLine(1799, true), u"");
}

}  // namespace
}  // namespace kova::test
