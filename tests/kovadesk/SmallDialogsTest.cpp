// The image-file dialog (recent paths, the format by extension, the empty path),
// the about box's chip list and the demo-mode model chooser.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include "AboutDialog.h"
#include "DemoTypeDialog.h"
#include "DialogsFixture.h"
#include "ImageFileLoader.h"
#include "Label.h"
#include "kova/testsupport/LayoutCheck.h"

namespace kova::test {
namespace {

using namespace desk;

// ---------------------------------------------------------------- image-file dialog

TEST(ImageFileRules, FormatByExtensionAndRecentPaths)
{
    // The extension is compared as written, so .HEX and .SREC fall to raw binary (1170) along with
    // unknown or missing extensions. Just a dot in the last path component counts: /a.hex/b has no
    // extension, while the folder x.y in the Windows path does not hide .rom.
    const std::pair<const char*, int> formats[] = {
        {"/a/b.hex", 1171}, {"/a/b.HEX", 1170}, {"/a/b.s19", 1172}, {"/a/b.mot", 1172}, {"/a/b.rom", 1173},
        {"/a/b.bin", 1170}, {"/a/b", 1170},     {"/a.hex/b", 1170}, {"C:\\x.y\\b.rom", 1173},
        // the readers' other names of the record formats
        {"/a/b.srec", 1172}, {"/a/b.s28", 1172}, {"/a/b.s37", 1172}, {"/a/b.sx", 1172}, {"/a/b.ihex", 1171},
        {"/a/b.ihx", 1171}, {"/a/b.SREC", 1170}, {"/a/b.dat", 1170}};
    for (auto [path, radio] : formats) EXPECT_EQ(FormatRadioForPath(QString::fromLatin1(path)), radio) << path;
    // Text and radio id must map back to each other, since the format is stored as text and shown
    // as a radio button.
    for (int radio : {1170, 1171, 1172, 1173}) EXPECT_EQ(FormatRadioForText(FormatTextForRadio(radio)), radio);
    // QButtonGroup::checkedId() gives -1 when no button is checked, so that id needs a text of its
    // own.
    EXPECT_EQ(FormatTextForRadio(-1), u"RawBin");
    EXPECT_EQ(FormatRadioForText(u"Other"), 1170);

    // Two separators make three entries; trailing empty ones are kept rather than dropped.
    EXPECT_EQ(SplitSavedPaths(u"A||"), (std::vector<std::u16string>{u"A", u"", u""}));
    const std::u16string afterC = SavedPathsAfter(u"A|B", u"C");
    EXPECT_EQ(afterC, u"C|A|B|||||||") << "padded to nine, then C in front: ten entries";
    EXPECT_EQ(SavedPathsAfter(afterC, u"A"), u"A|C|B|||||||") << "a known path moves to the front";
    std::u16string full = u"1|2|3|4|5|6|7|8|9|10";
    // Ten entries go in and ten come out: the old list is cut to nine before N goes in front, so
    // the oldest, 10, is lost.
    EXPECT_EQ(SavedPathsAfter(full, u"N"), u"N|1|2|3|4|5|6|7|8|9") << "cut to nine";
    EXPECT_EQ(SavedPathsAfter(u"", u"A"), u"A|||||||||");
}

class ImageDialog : public DialogsFixture {
protected:
    // The same context the fake engine holds, so what a dialog stores on accept() can be read back
    // here.
    Context::CKovaContext& ctx() { return *engine_.context; }
};

TEST_F(ImageDialog, RecentPathsFillTheComboAndTheMostRecentIsTheAnswer)
{
    // Three entries, two of them empty; the combo is expected to show the one real path.
    ctx().SavedPaths = u"/img/a.hex||";
    ctx().file.LastLoadedFile = u"/img/old.bin";
    // Chosen to disagree with the .hex path, so that 1172 below can have come from the stored
    // format alone.
    ctx().file.LastLoadedFileFormat = u"MotorolaS19";
    ctx().file.TruncateToFit = true;
    ctx().file.is_ZeroBlank = true;
    CImageFileLoader dialog(ctx());
    ASSERT_EQ(dialog.pathCombo()->count(), 1);
    EXPECT_EQ(dialog.pathCombo()->currentIndex(), 0);
    EXPECT_EQ(dialog.pathCombo()->currentText(), QStringLiteral("/img/a.hex"));
    EXPECT_EQ(dialog.formats()->checkedId(), 1172) << "the stored format, not the path's";
    EXPECT_TRUE(dialog.truncate()->isChecked());
    EXPECT_TRUE(dialog.fillZero()->isHidden());

    dialog.truncate()->setChecked(false);
    // Set to a value other than 0xFF so that the check after accept() proves the dialog wrote it,
    // even with is_ZeroBlank still true.
    ctx().file.fillCharacter = 0;
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(ctx().file.LastLoadedFile, u"/img/a.hex");
    EXPECT_EQ(ctx().file.LastLoadedFileFormat, u"MotorolaS19");
    EXPECT_FALSE(ctx().file.TruncateToFit);
    EXPECT_TRUE(ctx().file.is_ZeroBlank) << "the hidden box keeps its value";
    EXPECT_EQ(ctx().file.fillCharacter, 0xFF);
    EXPECT_EQ(ctx().SavedPaths, u"/img/a.hex||") << "a known path: the list keeps its length";
    ExpectWholeWindow(dialog, QStringLiteral("kovadesk-load-file"));
}

TEST_F(ImageDialog, ATypedExtensionCountsAsItStandsAndFindLowersIt)
{
    const std::u16string file = (scratch_ / "work" / "IMAGE.HEX").u16string();
    CImageFileLoader dialog(ctx());
    dialog.pathCombo()->lineEdit()->setText(QString::fromStdU16String(file));
    // QLineEdit::setText() does not emit textEdited, the signal for typing, so the test calls the
    // handler itself.
    dialog.OnPathEdited(QStringLiteral("  ") + QString::fromStdU16String(file) + QStringLiteral(" "));
    EXPECT_EQ(dialog.formats()->checkedId(), 1170) << "typed in capitals: raw binary";

    // The answer must be queued before OnFind() asks for a file, because the request is answered
    // at once from the queue.
    prompt_.queueFile(file);
    dialog.OnFind();
    EXPECT_EQ(dialog.formats()->checkedId(), 1171) << "found: the lower-cased extension";
    EXPECT_EQ(dialog.pathCombo()->currentText(), QString::fromStdU16String(file));
    ASSERT_EQ(prompt_.fileRequests().size(), 1u);
    const UserPrompt::FileRequest request = prompt_.fileRequests().front();
    EXPECT_EQ(request.initialName, u"*.*") << "no file loaded before";
    EXPECT_TRUE(request.mustExist);
    EXPECT_EQ(request.filter,
              u"Binary File (*.bin)|*.bin|Intel Hex Files(16-bit only) (*.hex)|*.hex|Motorola Hex Files (*.s19; "
              u"*.mot)|*.s19;*.mot|ROM Files (*.rom)|*.rom|All Files (*.*)|*.*||");

    // The combo still shows IMAGE.HEX, so a pattern of *.s19 shows that the initial name follows
    // the last loaded file and not the path in the dialog.
    ctx().file.LastLoadedFile = u"/x/last.s19";
    prompt_.queueFile(std::nullopt);
    dialog.OnFind();
    EXPECT_EQ(prompt_.fileRequests().back().initialName, u"*.s19");
    EXPECT_EQ(dialog.formats()->checkedId(), 1171) << "cancelled: nothing changes";
}

TEST_F(ImageDialog, NoFormatCheckedStoresRawBinAndAnEmptyPathKeepsTheDialogOpen)
{
    ctx().SavedPaths = u"A|B";
    CImageFileLoader dialog(ctx());
    // An exclusive group refuses to uncheck its checked button, so exclusivity has to go before
    // the loop can leave no format chosen.
    dialog.formats()->setExclusive(false);
    for (QAbstractButton* radio : dialog.formats()->buttons()) radio->setChecked(false);
    dialog.pathCombo()->setEditText(QStringLiteral("C"));
    dialog.accept();
    EXPECT_EQ(ctx().file.LastLoadedFileFormat, u"RawBin");
    EXPECT_EQ(ctx().SavedPaths, u"C|A|B|||||||");

    CImageFileLoader empty(ctx());
    empty.pathCombo()->setEditText(QStringLiteral("   "));
    // A fresh dialog's result is 0, the same as Rejected. With -1 set first, an unchanged value
    // proves that accept() did not close the dialog.
    empty.setResult(-1);
    empty.accept();
    EXPECT_EQ(empty.result(), -1) << "still open";
    EXPECT_EQ(empty.statusText()->text(), QStringLiteral("Error: File name missing, loading file aborted."));
    // The first dialog left C here, so the empty value shows that accept() trims and stores the
    // path before it refuses to close.
    EXPECT_EQ(ctx().file.LastLoadedFile, u"") << "the choice is stored all the same";
}

TEST_F(ImageDialog, TheProgramsChoiceIsLoadedAfterOk)
{
    auto dialogs = MakeDeskDialogs();
    // The lambda plays the user for the modal dialog. The cast to a reference throws if some other
    // dialog is opened, which fails the test.
    ScopedModalRunner runner([](QDialog& d) {
        auto& dialog = dynamic_cast<CImageFileLoader&>(d);
        dialog.pathCombo()->setEditText(QStringLiteral("/img/x.bin"));
        dialog.accept();
        return dialog.result();
    });
    EXPECT_TRUE(dialogs->loadImageFile(nullptr, engine_));
    EXPECT_EQ(engine_.calls, std::vector<std::string>{"loadImage /img/x.bin"});
    // The runner would still accept the dialog, so the false result is due to the busy flag alone.
    engine_.busy = true;
    EXPECT_FALSE(dialogs->loadImageFile(nullptr, engine_)) << "never while the engine works";
}

// ---------------------------------------------------------------- about box

TEST(AboutRows, NumberedAcrossNorThenNandByManufacturer)
{
    // Makers alternate, so sorting gives the 60 chips of A rows 0 to 59 and the 60 of b rows 60 to
    // 119; the ten NAND chips follow as rows 120 to 129.
    std::vector<memory::memory_id> nor(120), nand(10);
    for (size_t i = 0; i < nor.size(); ++i) nor[i].Manufacturer = i % 2 ? u"b" : u"A";
    for (memory::memory_id& chip : nand) chip.Manufacturer = u"Nand";
    // Indices 0, 2 and 4 all belong to A and are expected in rows 0, 1 and 2, so chips of one
    // maker must keep their order through the sort.
    nor[0].UniqueID = 0x1F;
    nor[0].VppSupport = 9;
    nor[2].UniqueID = 0x12345;
    nor[2].VppSupport = 12;
    nor[4].VppSupport = 5;
    const auto rows = AboutChipRows(nor, nand);
    ASSERT_EQ(rows.size(), 130u);
    EXPECT_EQ(rows[0][0], QStringLiteral("  1"));
    EXPECT_EQ(rows[119][0], QStringLiteral(" 120"));
    EXPECT_EQ(rows[120][0], QStringLiteral(" 121"));
    EXPECT_EQ(rows[120][2], QStringLiteral("Nand"));
    EXPECT_EQ(rows[129][0], QStringLiteral(" 130"));
    EXPECT_EQ(rows[59][2], QStringLiteral("A"));
    EXPECT_EQ(rows[60][2], QStringLiteral("b")) << "by manufacturer, ignoring case";
    // The ID is padded to at least four hex digits but not cut: 0x1F becomes 0x001f and 0x12345
    // keeps its five. An ID that was not set leaves the cell empty, and a Vpp of 5 reads Vcc
    // instead of a voltage.
    EXPECT_EQ(rows[0][3], QStringLiteral("0x001f"));
    EXPECT_EQ(rows[0][4], QStringLiteral("9V"));
    EXPECT_EQ(rows[1][3], QStringLiteral("0x12345"));
    EXPECT_EQ(rows[1][4], QStringLiteral("12V"));
    EXPECT_EQ(rows[2][3], QString());
    EXPECT_EQ(rows[2][4], QStringLiteral("Vcc"));
}

class About : public DialogsFixture {};

TEST_F(About, ListsTheQuorsChipsWithTheLinks)
{
    CAboutDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About Kovatron"));
    // Rows 0 to 5 are NOR chips and rows 6 and 7 NAND, with the numbering running on across both.
    ASSERT_EQ(dialog.chipList()->rowCount(), 8);
    EXPECT_EQ(dialog.chipList()->item(0, 2)->text(), QStringLiteral("Adesto"));
    EXPECT_EQ(dialog.chipList()->item(5, 2)->text(), QStringLiteral("Zeta")) << "the Quor's own NOR chip";
    EXPECT_EQ(dialog.chipList()->item(6, 1)->text(), QStringLiteral("MT29F1G01ABA")) << "NAND after NOR";
    EXPECT_EQ(dialog.chipList()->item(7, 0)->text(), QStringLiteral("  8"));
    EXPECT_TRUE(dialog.versionText().startsWith(QStringLiteral("KovaProgrammer Pro GUI Console\r\nVersion: ")));
    EXPECT_EQ(dialog.webLink()->linkKind(), CLabel::LinkKind::Web);
    EXPECT_EQ(dialog.supportLink()->linkKind(), CLabel::LinkKind::Mail);
    EXPECT_EQ(dialog.supportLink()->clickTarget(), QStringLiteral("mailto:") + dialog.supportLink()->text());
    EXPECT_EQ(dialog.webLink()->textColor(), QColor(0, 0, 0xFF));
    ExpectWholeWindow(dialog, QStringLiteral("kovadesk-about"));

    // The first box has already filled its list, so a second one is built once the database file
    // is gone.
    std::filesystem::remove(scratch_ / "common" / "ChipInfoDb.kovacfg");
    CAboutDlg empty;
    EXPECT_EQ(empty.chipList()->rowCount(), 0) << "an unreadable database: the box still opens";
}

// ---------------------------------------------------------------- demo chooser

class DemoChooser : public DialogsFixture {
protected:
    void SetUp() override
    {
        DialogsFixture::SetUp();
        ctx_->is_DemoMode = true;
        // The board starts as Zell while the dialog preselects Quor (1364), so a test can tell
        // what the dialog wrote from what was there before.
        ctx_->board[0].Is_Zell = true;
        ctx_->board[0].ProgrammerType = u"Zell";
    }
    // The order is Varn, Zell, ZellPlus, Quor; the expected arrays below rely on it.
    std::array<bool, 4> flags() const
    {
        const Context::CBoardContext& b = ctx_->board[0];
        return {b.Is_Varn, b.Is_Zell, b.Is_ZellPlus, b.Is_Quor};
    }
    std::unique_ptr<Context::CKovaContext> ctx_ = std::make_unique<Context::CKovaContext>();
};

TEST_F(DemoChooser, OkAppliesTheCheckedModelAlone)
{
    struct Case {
        int radio;  // 0: the preselected one
        const char16_t* type;
        std::array<bool, 4> flags;
    } cases[] = {{0, u"Quor", {false, false, false, true}},
                 {1361, u"Varn", {true, false, false, false}},
                 {1363, u"ZellPlus", {false, false, true, false}},
                 {1362, u"Zell", {false, true, false, false}}};
    // The context is shared by the cases, so each dialog opens on the model the one before
    // applied. ZellPlus after Varn, for example, passes only if accept() also clears Is_Varn, and
    // 1364 must be preselected again whatever the board holds.
    for (const Case& c : cases) {
        CDlgDemoType dialog(*ctx_);
        EXPECT_EQ(dialog.radios()->checkedId(), 1364);
        if (c.radio) dialog.radios()->button(c.radio)->click();
        if (c.radio == 1363) ExpectWholeWindow(dialog, QStringLiteral("kovadesk-demo-mode"));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(ctx_->board[0].ProgrammerType, c.type);
        EXPECT_EQ(flags(), c.flags) << c.radio;
    }
}

TEST_F(DemoChooser, EscAppliesNothingAndTheEndOfDemoModeClosesIt)
{
    {
        CDlgDemoType dialog(*ctx_);
        dialog.radios()->button(1361)->click();
        dialog.reject();
        // The flags still say Zell although Varn was clicked: a click alone does not touch them,
        // accept() does.
        EXPECT_EQ(flags(), (std::array<bool, 4>{false, true, false, false}));
        EXPECT_EQ(ctx_->board[0].ProgrammerType, u"Quor") << "written when it opened";
    }
    CDlgDemoType dialog(*ctx_);
    EXPECT_TRUE(dialog.timerActive());
    dialog.setResult(-1);
    // Called by hand, so the test does not depend on an event loop or the timer's interval.
    dialog.OnTimer();
    EXPECT_EQ(dialog.result(), -1) << "in demo mode it waits";
    ctx_->is_DemoMode = false;
    // Varn is checked so that an applied choice would show in the flags. The dialog ends as
    // Accepted here too, so a caller cannot tell this end from OK by the result.
    dialog.radios()->button(1361)->click();
    dialog.OnTimer();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.timerActive());
    EXPECT_EQ(flags(), (std::array<bool, 4>{false, true, false, false})) << "closed without applying";
}

}  // namespace
}  // namespace kova::test
