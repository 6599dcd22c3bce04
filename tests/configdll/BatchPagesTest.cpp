// The two "Batch Operation" pages: the step lists per mode and box, the fields
// stored at page start and at OK, the region table, recent lists and start mode,
// and a batch run on the emulator with the stored options.
#include <QComboBox>
#include <QTreeWidget>

#include "PageFixture.h"

#include <dlfcn.h>

namespace kova::test {
namespace {

// Opens the plug-in pages cfgpage_batch and cfgpage_batch_nand on records the test owns and drives
// them through their numeric control ids. A test fills the fields of ctx first, because open()
// loads the page and reads them into the controls. It then clicks or types, and acceptPage()
// writes the controls back into ctx, where the expectations look. Actions turns the step tree into
// a list of texts from column 1 and checks on the way that column 0 counts up from 1, so the edits
// in the middle of a list are tested for renumbering as well.
QStringList Actions(QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        EXPECT_EQ(list->topLevelItem(i)->text(0), QString::number(i + 1)) << "steps are numbered 1..n";
        out << list->topLevelItem(i)->text(1);
    }
    return out;
}

// The trailing blank belongs to the text: rows are compared exactly.
const QString kProgram = "Program Chip ";

// One run of NorSequence: the options to store before the page opens, then the rows expected from
// them. The name becomes part of the test's name, so it must be unique in the suite and hold no
// blanks or punctuation.
struct SequenceCase {
    const char* name;
    int mode;
    bool reload, vuRodu, sendData, identify, verify, withoutErase;
    QStringList rows;
};

class NorSequence : public PageFixture, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(NorSequence, StoredOptionsGiveTheSteps)
{
    const SequenceCase& c = GetParam();
    ctx->Batch_SelectedOption = c.mode;
    ctx->Batch_ReloadFile = c.reload;
    ctx->Batch_EnableVuRodu = c.vuRodu;
    ctx->Batch_SendSpecificData = c.sendData;
    ctx->Batch_IdentifyBeforeOperation = c.identify;
    ctx->Batch_VerifyAfterCompletion = c.verify;
    ctx->Batch_EngbleWithoutErase = c.withoutErase;
    ASSERT_TRUE(open(u"cfgpage_batch"));
    EXPECT_EQ(Actions(ctl<QTreeWidget>(15032)), c.rows);
    // The without-erase box 15018 is usable in modes 1 and 2 only. Mode 5 disables it, and its
    // case below shows the stored option then having no effect.
    EXPECT_EQ(enabled(15018), c.mode == 1 || c.mode == 2);
    EXPECT_EQ(enabled(15017), c.mode == 5);
}

// The six booleans stand in the struct's order: reload, vuRodu, sendData, identify, verify,
// withoutErase. With withoutErase set, mode 1 loses "Erase Chip(if not blank)" but keeps the read
// and the blank check, and mode 2 loses its unconditional "Erase Chip". Mode 5 with the same flag
// still lists the erase.
INSTANTIATE_TEST_SUITE_P(
    Cases, NorSequence,
    ::testing::Values(
        SequenceCase{"Mode1WithErase", 1, false, false, false, true, true, false,
                     {"Identify before operation starts. ", "Read from the chip", "Blank Check",
                      "Erase Chip(if not blank)", kProgram, "Verify after operation completes"}},
        SequenceCase{"Mode1WithoutErase", 1, true, false, false, false, false, true,
                     {"Reload File.", "Read from the chip", "Blank Check", kProgram}},
        SequenceCase{"Mode2WithoutErase", 2, true, true, true, false, false, true,
                     {"Reload File.", "Enable VuRodu & Send the DIV value",
                      "Send Specific Data before reading/writing the device.", kProgram}},
        SequenceCase{"Mode2WithErase", 2, false, false, false, false, false, false, {"Erase Chip", kProgram}},
        SequenceCase{"Mode5IgnoresWithoutErase", 5, false, false, false, false, false, true,
                     {"Read from the chip", "Blank Check", "Erase Chip(if not blank)", kProgram}}),
    [](const auto& param) { return std::string(param.param.name); });

class BatchPage : public PageFixture {};

// The list starts with the program step alone, as mode 2 without erase has nothing else. Boxes
// must insert their row at its fixed place in the sequence, not at the end, and take out just that
// row when cleared.
TEST_F(BatchPage, BoxesEditTheStepsInPlace)
{
    ctx->Batch_SelectedOption = 2;
    ctx->Batch_EngbleWithoutErase = true;
    ASSERT_TRUE(open(u"cfgpage_batch"));
    auto* list = ctl<QTreeWidget>(15032);
    click(15022);  // reload
    click(15020);  // send specific data
    EXPECT_EQ(Actions(list), (QStringList{"Reload File.", "Send Specific Data before reading/writing the device.", kProgram}));
    // The combo with the specific-data file must be usable once the send-data box is on.
    EXPECT_TRUE(enabled(15028));
    // The box is on from the stored option, so this click clears it and the erase step returns
    // just before the program step.
    click(15018);  // erase again
    EXPECT_EQ(Actions(list), (QStringList{"Reload File.", "Send Specific Data before reading/writing the device.",
                                          "Erase Chip", kProgram}));
    click(15023);
    // A row added by the box ends in a full stop, while the row built at page start in the cases
    // above has none. Both texts are matched exactly.
    EXPECT_EQ(Actions(list).back(), "Verify after operation completes.");
    click(15023);
    click(15022);
    EXPECT_EQ(Actions(list), (QStringList{"Send Specific Data before reading/writing the device.", "Erase Chip", kProgram}));
    // The rebuilt list takes its optional rows from the boxes as they stand now: send-data is on,
    // reload and verify were cleared, and without-erase is off, which gives five rows.
    click(15000);  // mode 1 rebuilds the list
    EXPECT_EQ(Actions(list), (QStringList{"Send Specific Data before reading/writing the device.", "Read from the chip",
                                          "Blank Check", "Erase Chip(if not blank)", kProgram}));
    click(15018);
    EXPECT_EQ(Actions(list).size(), 4);
    EXPECT_FALSE(Actions(list).contains("Erase Chip(if not blank)"));
}

TEST_F(BatchPage, PageStartClampsAndOkStoresWhatItShows)
{
    chip.ChipSizeInByte = 0x1000000;
    // A chip of 0x1000000 bytes ends at address 0xFFFFFF, so this stored end lies beyond it and
    // must be cut back, in the edit and in the record.
    ctx->Batch_CustomizedAddrEnd = 0x2000000;
    ctx->Batch_SelectedOption = 1;
    ctx->Batch_PaddingCharacterWhenDownloadWithBlankCheck = 0x00;
    ctx->Batch_PaddingCharacterWhenDownloadWithNoBlankCheck = 0xFF;
    ctx->Batch_RegionAddrFrom = {0x100, 0, 0, 0, 0};
    ctx->Batch_RegionAddrEnd = {0x1ff, 0, 0, 0, 0};
    ctx->LockLength = 77;
    ASSERT_TRUE(open(u"cfgpage_batch"));
    EXPECT_EQ(text(15010), "ffffff");
    EXPECT_EQ(ctx->Batch_CustomizedAddrEnd, 0xFFFFFFu) << "clamped at page start";
    // A region's length is end minus start, without adding one: 0x1ff - 0x100 = 0xFF. Likewise
    // 0x1fff - 0x1000 = 0xFFF for region 3 and 0x2100 - 0x2000 = 0x100 for region 4 further down.
    EXPECT_EQ(ctx->regionLength[0], 0xFFu);
    // 15005 shows the fill for programming with a blank check, stored as 0x00 and therefore on.
    // 15006 shows the one without a blank check, stored as 0xFF and therefore off.
    EXPECT_TRUE(checked(15005));
    EXPECT_FALSE(checked(15006));
    EXPECT_EQ(text(15015), "100");

    // Region 3 confirmed with Enter only, region 4 typed and left in the edits at OK.
    ctl<QComboBox>(15014)->setCurrentIndex(2);
    type(15015, "1000");
    type(15016, "1fff");
    ctl<QComboBox>(15014)->setCurrentIndex(3);
    // setText emits no editingFinished, unlike type(), so these two values can reach the region
    // table only through acceptPage().
    ctl<QLineEdit>(15015)->setText("2000");
    ctl<QLineEdit>(15016)->setText("2100");
    // setText bypasses the validator that stops such typing, so acceptPage() really meets the bad
    // text and has to leave 77 in place.
    ctl<QLineEdit>(15012)->setText("-5");
    EXPECT_FALSE(ctl<QLineEdit>(15012)->hasAcceptableInput()) << "the length takes digits only";
    page_->acceptPage();
    EXPECT_EQ(ctx->LockLength, 77u) << "a length that is no count keeps the stored one";
    ctl<QLineEdit>(15012)->setText("4096");
    click(15008);
    ctl<QLineEdit>(15010)->setText("zz");
    click(15001);  // mode 2, fill 0x00
    click(15006);
    page_->acceptPage();
    EXPECT_EQ(ctx->Batch_RegionAddrFrom[2], 0x1000u);
    EXPECT_EQ(ctx->regionLength[2], 0xFFFu);
    EXPECT_EQ(ctx->Batch_RegionAddrFrom[3], 0x2000u);
    EXPECT_EQ(ctx->regionLength[3], 0x100u);
    EXPECT_EQ(ctx->LockLength, 4096u);
    EXPECT_EQ(ctx->Batch_CustomizedAddrEnd, 0u) << "an unreadable hexadecimal edit stores 0";
    EXPECT_TRUE(ctx->Batch_ProgramToEnd);
    EXPECT_EQ(ctx->Batch_SelectedOption, 2);
    EXPECT_TRUE(ctx->is_FillZeroForBatchNoBlankCheck);
    // 15005 was never switched off, but the page was accepted in mode 2, so its flag is false even
    // though the padding byte stays 0x00.
    EXPECT_FALSE(ctx->is_FillZeroForBatchBlankCheck) << "mode 1's fill counts only in mode 1";
    EXPECT_EQ(ctx->Batch_PaddingCharacterWhenDownloadWithBlankCheck, 0x00);
}

// Mode 9 matches none of the five mode buttons, so OK has no mode to store. It must then leave the
// mode and the fill flag as they were instead of working the flag out anew.
TEST_F(BatchPage, NoModeSelectedKeepsModeAndFillFlags)
{
    ctx->Batch_SelectedOption = 9;
    ctx->is_FillZeroForBatchBlankCheck = true;
    ASSERT_TRUE(open(u"cfgpage_batch"));
    for (int id = 15000; id <= 15004; ++id) EXPECT_FALSE(checked(id));
    page_->acceptPage();
    EXPECT_EQ(ctx->Batch_SelectedOption, 9);
    EXPECT_TRUE(ctx->is_FillZeroForBatchBlankCheck);
}

TEST_F(BatchPage, RecentListsStartModeAndFilePanel)
{
    ctx->SaveSpecificFilePath = u"a|b";
    // The stored text is matched without regard to case and shown in the combo's own spelling.
    ctx->StartMode = u"start FROM io port";
    ASSERT_TRUE(open(u"cfgpage_batch"));
    EXPECT_EQ(ctl<QComboBox>(15028)->currentText(), "a");
    EXPECT_EQ(ctl<QComboBox>(15030)->currentText(), "Start from IO Port");
    auto* files = ctl<QTreeWidget>(15031);
    EXPECT_EQ(files->topLevelItem(0)->text(0), "Current File in Buffer:");
    EXPECT_EQ(files->topLevelItem(0)->text(1), "No file in buffer currently");
    ctl<QComboBox>(15028)->setEditText("c");
    page_->acceptPage();
    // The list has ten places joined by nine bars. A new entry goes to the front and the unused
    // places stay empty.
    EXPECT_EQ(ctx->SaveSpecificFilePath, u"c|a|b|||||||");
    EXPECT_EQ(ctx->Batch_SpecificFile, u"c");

    ASSERT_TRUE(open(u"cfgpage_batch"));
    // "b" is already in the list, so it moves to the front instead of appearing twice: c, a, b
    // becomes b, c, a.
    ctl<QComboBox>(15028)->setEditText("b");
    // The recorded dialogs hand out queued names, so the name must be queued before the click on
    // 15027 that opens the dialog.
    dialogs.files.push_back("/data/second.bin");
    click(15024);
    click(15027);
    page_->acceptPage();
    EXPECT_EQ(ctx->SaveSpecificFilePath, u"b|c|a|||||||");
    EXPECT_EQ(ctx->LastSecondFile, u"/data/second.bin");
    EXPECT_TRUE(ctx->Batch_EnableUpdateMemory2);

    // An empty start mode shows the IO port, while the unknown text tested after it shows the
    // programmer button.
    ctx->StartMode = u"";
    ASSERT_TRUE(open(u"cfgpage_batch"));
    EXPECT_EQ(ctl<QComboBox>(15030)->currentText(), "Start from IO Port");
    ctx->StartMode = u"Start elsewhere";
    ASSERT_TRUE(open(u"cfgpage_batch"));
    EXPECT_EQ(ctl<QComboBox>(15030)->currentText(), "Start from Programmer Button");
}

// One run of NandSequence. Erase and force are separate options: force only changes the wording of
// an erase step that is there.
struct NandCase {
    const char* name;
    int mode;
    bool erase, force, identify, verify;
    QStringList rows;
};

class NandSequence : public PageFixture, public ::testing::WithParamInterface<NandCase> {};

TEST_P(NandSequence, StoredOptionsGiveTheSteps)
{
    const NandCase& c = GetParam();
    ctx->BatchNand_SelectedOption = c.mode;
    ctx->BatchNand_Erase = c.erase;
    ctx->BatchNand_ForceErase = c.force;
    ctx->BatchNand_IdentifyBeforeOperation = c.identify;
    ctx->BatchNand_VerifyAfterCompletion = c.verify;
    ASSERT_TRUE(open(u"cfgpage_batch_nand"));
    EXPECT_EQ(Actions(ctl<QTreeWidget>(24014)), c.rows);
    // The force box 24010 follows the erase option, whatever the stored force option is.
    EXPECT_EQ(enabled(24010), c.erase);
}

// Mode 1 has no blank check, so its erase step carries no "(if not blank)". In the last case force
// is stored without erase, and no erase row may appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, NandSequence,
    ::testing::Values(
        NandCase{"Mode1ForceErase", 1, true, true, true, false,
                 {"Identify before operation starts. ", "Force Erase Chip", kProgram}},
        NandCase{"Mode0Erase", 0, true, false, false, true,
                 {"Blank Check", "Erase Chip(if not blank)", kProgram, "Verify after operation completes"}},
        NandCase{"Mode0ForceNoErase", 0, false, true, true, false,
                 {"Identify before operation starts. ", "Blank Check", kProgram}}),
    [](const auto& param) { return std::string(param.param.name); });

// The extension keeps its case, and the dot in the folder "img.d" must not be taken for one:
// without an extension in the file name itself the pattern is "*.*". No names are queued, so both
// dialogs return an empty name, but the offered one is still recorded.
TEST_F(BatchPage, FindDialogsStartWithTheLastFilesExtension)
{
    struct Case {
        const char16_t* lastLoaded;
        const char* initial;
    } cases[] = {{u"/img/fw.HEX", "*.HEX"},
                 {u"C:\\img.d\\firmware.s19", "*.s19"},  // read with Windows separators too
                 {u"C:\\img.d\\firmware", "*.*"},
                 {u"", "*.*"}};
    for (const Case& c : cases) {
        ctx->file.LastLoadedFile = c.lastLoaded;
        ASSERT_TRUE(open(u"cfgpage_batch"));
        // The recorder outlives the reopened pages, so the names of the previous round have to go
        // before two new ones are counted.
        dialogs.initialNames.clear();
        click(15020);  // the specific-data file
        click(15029);
        click(15024);  // the second memory
        click(15027);
        EXPECT_EQ(dialogs.initialNames, (QStringList{c.initial, c.initial})) << c.initial;
    }
}

TEST(BatchPageLibrary, ExportsItsPageClass)
{
    const std::string path = (BuildBinFolder() / "ConfigDll" / "cfgpage_batch.so").string();
    // RTLD_NOW resolves the library's function references at loading, so a missing one fails here
    // and not at a later call. The names looked up below are mangled: changing the class's
    // namespace or the constructor's parameter types changes them, and this list with them.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The constructor on the two records, a member, and the class's type information.
    for (const char* symbol : {"_ZN4kova7cfgpage21CConfigBatchOperationC1ERN6memory9memory_idERN7Context12CKovaContextE",
                               "_ZNK4kova7cfgpage21CConfigBatchOperation9pageTitleEv",
                               "_ZTIN4kova7cfgpage21CConfigBatchOperationE", "GetPropertyPage"})
        EXPECT_NE(dlsym(library, symbol), nullptr) << symbol;
    dlclose(library);
}

// Walks one page through its boxes and modes, then checks what OK stores. The forced erase is
// worded "(if not blank)" only while mode 0 has a blank check before it.
TEST_F(BatchPage, NandBoxesAndModesEditTheStepsAndOkStoresThem)
{
    ctx->BatchNand_SelectedOption = 0;
    ctx->BatchNand_Erase = true;
    ctx->BatchNand_IdentifyBeforeOperation = true;
    ctx->BatchNand_InternalECC = false;
    ASSERT_TRUE(open(u"cfgpage_batch_nand"));
    auto* list = ctl<QTreeWidget>(24014);
    // 24003 is the choice shown for InternalECC false. The click on 24002 near the end is what
    // makes the stored field true.
    EXPECT_TRUE(checked(24003));
    click(24010);
    EXPECT_EQ(Actions(list), (QStringList{"Identify before operation starts. ", "Blank Check",
                                          "Force Erase Chip(if not blank)", kProgram}));
    click(24005);
    EXPECT_EQ(Actions(list), (QStringList{"Identify before operation starts. ", "Force Erase Chip", kProgram}));
    click(24011);
    // Clearing erase removes the row and disables the force box but leaves it checked, which is
    // why ForceErase is still stored as true below.
    click(24015);
    EXPECT_EQ(Actions(list), QStringList{kProgram});
    EXPECT_FALSE(enabled(24010));
    click(24011);
    click(24012);
    EXPECT_EQ(Actions(list), (QStringList{"Identify before operation starts.", kProgram,
                                          "Verify after operation completes."}));
    click(24002);
    page_->acceptPage();
    EXPECT_EQ(ctx->BatchNand_SelectedOption, 1);
    EXPECT_FALSE(ctx->BatchNand_Erase);
    EXPECT_TRUE(ctx->BatchNand_ForceErase) << "stored as the disabled box shows it";
    EXPECT_TRUE(ctx->BatchNand_IdentifyBeforeOperation);
    EXPECT_TRUE(ctx->BatchNand_VerifyAfterCompletion);
    EXPECT_TRUE(ctx->BatchNand_InternalECC);
}

// Only the opening of the pages is checked here; the pictures are for the eye.
TEST_F(BatchPage, Screenshots)
{
    ctx->Batch_SelectedOption = 1;
    ctx->file.CurrentFileInBuffer = u"/home/user/firmware.bin";
    ASSERT_TRUE(open(u"cfgpage_batch"));
    screenshot("cfgpage_batch");
    ctx->BatchNand_Erase = true;
    ASSERT_TRUE(open(u"cfgpage_batch_nand"));
    screenshot("cfgpage_batch_nand");
}

}  // namespace
}  // namespace kova::test
