// The production build of "Load File": the erase option and fill value, the recent
// paths, the format from the path, and the view's load command that hands the
// choice to the engine.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QAction>
#include <QLineEdit>

#include "ImageFileLoader.h"
#include "ProductionFixture.h"
#include "ProductionIds.h"
#include "TrueColorToolBar.h"
#include "kova/testsupport/LayoutCheck.h"

namespace kova::test {
namespace {

using desk::CImageFileLoader;

// Checks the load dialog first alone against a context, then through the frame's command. ctx_ is
// the state the dialogs share: an accepted dialog writes its choice and the recent paths there,
// and the next one opened reads those paths back. LoadFileTest lets a callback fill in the dialog
// and follows the choice to the fake engine and through the poll that ends the load.
class ImageDialogTest : public ::testing::Test {
protected:
    void SetUp() override { TestApplication(); }
    std::unique_ptr<CImageFileLoader> open()
    {
        return std::make_unique<CImageFileLoader>(ctx_, nullptr, desk::ImageLoaderOptions{true});
    }
    void choose(const QString& path)
    {
        // A new dialog for each choice, so the recent paths have to survive in ctx_ alone.
        auto dialog = open();
        dialog->pathCombo()->setEditText(path);
        // Qt's line edit sends no textEdited signal for text set by program, so the slot is called
        // by hand.
        dialog->OnPathEdited(path);  // as typed
        dialog->accept();
    }
    Context::CKovaContext ctx_;
};

TEST_F(ImageDialogTest, EraseOptionGivesTheFillValue)
{
    // The fill text is read as hexadecimal, so "3c" gives 0x3C, or 60. An empty or unreadable text
    // gives 0 and is not refused. With the option off the value is 0xFF whatever the field holds.
    struct Case {
        bool erase;
        const char* fill;
        int32_t value;
    } cases[] = {{false, "00", 0xFF}, {true, "00", 0}, {true, "FF", 0xFF}, {true, "3c", 0x3C}, {true, "", 0},
                 {true, "ZZ", 0}};
    for (const Case& c : cases) {
        auto dialog = open();
        // The defaults must return for each new dialog, even though ctx_ still holds the erase
        // flag accepted in the case before.
        EXPECT_FALSE(dialog->eraseOption()->isChecked());
        EXPECT_EQ(dialog->fillValue()->text(), QStringLiteral("FF"));
        EXPECT_FALSE(dialog->fillValue()->isEnabled());
        dialog->eraseOption()->setChecked(c.erase);
        EXPECT_EQ(dialog->fillValue()->isEnabled(), c.erase);
        // Setting text by program works on a disabled field too, so the first case does put "00"
        // there and still expects 0xFF.
        dialog->fillValue()->setText(QString::fromLatin1(c.fill));
        dialog->pathCombo()->setEditText(QStringLiteral("/data/image.bin"));
        dialog->accept();
        EXPECT_EQ(ctx_.file.EraseBeforeLoad, c.erase) << c.fill;
        EXPECT_EQ(ctx_.file.fillCharacter, c.value) << c.fill;
    }
    // Two hexadecimal digits keep the value within one byte.
    EXPECT_EQ(open()->fillValue()->maxLength(), 2);
}

TEST_F(ImageDialogTest, RecentPathsFormatsAndCancel)
{
    choose(QStringLiteral("/a.bin"));
    // Unused places are saved as empty entries between the bars.
    EXPECT_EQ(ctx_.SavedPaths, u"/a.bin|||||||||");
    // With /a.bin this makes eleven different paths, so the oldest one drops out.
    for (int i = 0; i < 10; ++i) choose(QStringLiteral("/p%1.bin").arg(i));
    EXPECT_EQ(open()->pathCombo()->count(), 10);  // the ten most recent
    choose(QStringLiteral("/p8.bin"));            // the second entry moves to the front
    EXPECT_EQ(desk::SplitSavedPaths(ctx_.SavedPaths).front(), u"/p8.bin");
    // The list began /p9, /p8 and now begins /p8, /p9: the path moved and the others kept their
    // order.
    EXPECT_EQ(desk::SplitSavedPaths(ctx_.SavedPaths)[1], u"/p9.bin");

    choose(QStringLiteral(" /spaced.HEX "));  // kept as entered; a capital extension is raw binary
    EXPECT_EQ(ctx_.file.LastLoadedFile, u" /spaced.HEX ");
    EXPECT_EQ(ctx_.file.LastLoadedFileFormat, u"RawBin");
    choose(QStringLiteral("/x.hex"));
    EXPECT_EQ(ctx_.file.LastLoadedFileFormat, u"IntelHex");
    choose(QStringLiteral("/x.srec"));
    EXPECT_EQ(ctx_.file.LastLoadedFileFormat, u"MotorolaS19");
    choose(QStringLiteral("/x.ihex"));
    EXPECT_EQ(ctx_.file.LastLoadedFileFormat, u"IntelHex");

    // A copy taken before the cancelled dialog, which works on ctx_ itself.
    const Context::CKovaContext before = ctx_;
    auto dialog = open();
    dialog->eraseOption()->setChecked(true);
    dialog->pathCombo()->setEditText(QStringLiteral("/other.bin"));
    dialog->reject();
    EXPECT_EQ(ctx_.file.LastLoadedFile, before.file.LastLoadedFile);
    EXPECT_EQ(ctx_.SavedPaths, before.SavedPaths);
    // The last accepted choice left the flag off, so a tick that leaked through the cancel would
    // show here.
    EXPECT_EQ(ctx_.file.EraseBeforeLoad, before.file.EraseBeforeLoad);
}

TEST_F(ImageDialogTest, WindowIsWhole)
{
    ctx_.SavedPaths = u"/work/images/firmware-v2.bin|/work/images/boot.hex";
    auto dialog = open();
    dialog->eraseOption()->setChecked(true);
    ExpectWholeWindow(*dialog, QStringLiteral("kvproduction-load-file"));
}

class LoadFileTest : public ProductionFixture {};

TEST_F(LoadFileTest, TheChoiceGoesToTheEngineAndTheLoadIsPolled)
{
    startFake(1);
    // Drops the calls made during start-up, so the comparison below sees the load command alone.
    fake_->calls.clear();
    onDialog_ = [](QDialog& dialog) {
        auto& loader = dynamic_cast<CImageFileLoader&>(dialog);
        loader.eraseOption()->setChecked(true);
        loader.fillValue()->setText(QStringLiteral("00"));
        loader.pathCombo()->setEditText(QStringLiteral("/work/image.bin"));
        loader.accept();
        // The callback's answer stands for the dialog's result, and the view goes on with the load
        // only after an accepted one.
        return loader.result();
    };
    frame_->action(production::ID_LOAD_FILE)->trigger();
    EXPECT_EQ(fake_->calls, std::vector<std::string>{"loadImage /work/image.bin"});
    EXPECT_TRUE(fake_->context->file.EraseBeforeLoad);
    EXPECT_EQ(fake_->context->file.fillCharacter, 0);
    EXPECT_EQ(labelText(1055), QStringLiteral("Loading..."));
    EXPECT_TRUE(view().commandPollActive(production::ID_LOAD_FILE));
    EXPECT_FALSE(frame_->toolBar()->isEnabled());
    const size_t lines = recordLines().size();
    // Called by hand in place of the timer; this one poll finds the fake's load finished and
    // enables the toolbar again.
    view().OnCommandPollTimer(production::ID_LOAD_FILE);
    EXPECT_TRUE(frame_->toolBar()->isEnabled());
    EXPECT_EQ(recordLines().size(), lines);  // a load writes no site lines
}

}  // namespace
}  // namespace kova::test
