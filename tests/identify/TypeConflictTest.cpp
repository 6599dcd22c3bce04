// The type-conflict dialog, offscreen: its lines, the choice by OK and by double
// click, the ways out it refuses, and the chooser that shows it for a worker thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "ChipChooser.h"
#include "TypeConflict.h"
#include "TypeConflictChooser.h"
#include "kova/testsupport/ChipRecords.h"
#include "kova/testsupport/QtPoolAfterTests.h"

namespace {

using kova::test::NamedRecord;

// Drives the modal dialog that settles which of several records a chip ID means, first directly
// and then through TypeConflictChooser from a worker thread. The number given to NamedRecord comes
// back as ChipSizeInByte, so a test can tell which candidate was taken even when names are equal.
// Lines are sorted by name, so a row number is not an index into the candidates. The dialog is
// handed a pointer to the candidate vector, which each test declares first so that it outlives the
// dialog.
class TypeConflictTest : public ::testing::Test {
protected:
    static QStringList Lines(const CTypeConflict& dialog)
    {
        QStringList lines;
        for (int i = 0; i < dialog.list()->count(); ++i) lines << dialog.list()->item(i)->text();
        return lines;
    }
};

TEST_F(TypeConflictTest, ListsTheNamesSortedAndTakesTheFirstLineOnOk)
{
    const std::vector<memory::memory_id> candidates = {NamedRecord(u"W25Q16JV", 1), NamedRecord(u"GD25Q16C", 2)};
    CTypeConflict dialog(&candidates);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Memory Type Ambiguity"));
    EXPECT_EQ(dialog.findChild<QLabel*>()->text(), QStringLiteral("By reading the chip ID, the chip applies to:"));
    EXPECT_EQ(Lines(dialog), (QStringList{"GD25Q16C", "W25Q16JV"}));
    EXPECT_EQ(dialog.list()->currentRow(), 0);
    EXPECT_TRUE(dialog.selected().TypeName.empty()) << "a default record until OK";

    dialog.show();
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.selected().ChipSizeInByte, 2u) << "the second candidate, listed first";
}

TEST_F(TypeConflictTest, TheTypeInUseIsPreselectedWhenListed)
{
    const std::vector<memory::memory_id> candidates = {NamedRecord(u"W25Q16JV", 1), NamedRecord(u"GD25Q16C", 2),
                                                       NamedRecord(u"W25Q16BV", 3)};
    // Sorted, the rows are GD25Q16C (2), W25Q16BV (3) and W25Q16JV (1). The preferred name is
    // matched ignoring case, so "w25q16jv" selects row 2 and record 1; a name that is not listed,
    // or an empty one, falls back to row 0 and record 2.
    const struct {
        std::u16string preferred;
        int row;
        uint32_t chosen;
    } cases[] = {{u"w25q16jv", 2, 1}, {u"W25Q16BV", 1, 3}, {u"MX25L1606E", 0, 2}, {u"", 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.preferred.begin(), c.preferred.end()));
        CTypeConflict dialog(&candidates, c.preferred);
        EXPECT_EQ(dialog.list()->currentRow(), c.row);
        dialog.accept();  // a quick OK
        EXPECT_EQ(dialog.selected().ChipSizeInByte, c.chosen);
        // The choice made without a dialog has to agree with a quick OK. Its result is
        // dereferenced unchecked, so it must hold a record even for an unlisted preference.
        EXPECT_EQ(kova::ChooseDetectedChip(candidates, c.preferred)->ChipSizeInByte, c.chosen) << "without a chooser";
    }
}

TEST_F(TypeConflictTest, DoubleClickChoosesTheLineUnderIt)
{
    const std::vector<memory::memory_id> candidates = {NamedRecord(u"W25Q16JV", 1), NamedRecord(u"GD25Q16C", 2)};
    CTypeConflict dialog(&candidates);
    dialog.show();
    QListWidget* list = dialog.list();
    QCoreApplication::processEvents();
    // visualItemRect is only meaningful once the items have been laid out, so the layout is forced
    // before the rectangle is read.
    list->doItemsLayout();
    // Row 1 is not the preselected row, so merely accepting the preselection would return GD25Q16C
    // and fail below.
    const QRect line = list->visualItemRect(list->item(1));
    // The rectangle is in viewport coordinates, which is why the clicks go to the viewport and not
    // to the list widget.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, line.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, line.center());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selected().TypeName, u"W25Q16JV");
}

TEST_F(TypeConflictTest, EscapeAndTheCloseBoxLeaveItOpen)
{
    const std::vector<memory::memory_id> candidates = {NamedRecord(u"A"), NamedRecord(u"B")};
    CTypeConflict dialog(&candidates);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    // QWidget::close returns false when the close event was ignored, so this checks the refusal
    // itself as well as the visibility after it.
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.selected().TypeName.empty());
}

TEST_F(TypeConflictTest, EqualNamesAndAnEmptyList)
{
    const std::vector<memory::memory_id> equal = {NamedRecord(u"MX25L6405", 1), NamedRecord(u"MX25L6405", 2)};
    CTypeConflict twins(&equal);
    EXPECT_EQ(Lines(twins), (QStringList{"MX25L6405", "MX25L6405"}));
    twins.list()->setCurrentRow(0);
    twins.accept();
    EXPECT_EQ(twins.selected().ChipSizeInByte, 2u) << "the later of the two, whichever line";

    // With no line to choose, OK must still close the dialog, because Escape and the close box do
    // not; the caller then gets a default record.
    const std::vector<memory::memory_id> none;
    CTypeConflict empty(&none);
    empty.show();
    empty.accept();
    EXPECT_FALSE(empty.isVisible());
    EXPECT_EQ(empty.selected(), memory::memory_id{});
}

TEST_F(TypeConflictTest, ChooserShowsTheDialogOnTheGuiThreadForAWorker)
{
    TypeConflictChooser chooser;
    const std::vector<memory::memory_id> candidates = {NamedRecord(u"W25Q16JV", 1), NamedRecord(u"GD25Q16C", 2)};

    // The user picks the second line as soon as the dialog is up.
    int shown = 0;
    // A zero-interval timer fires on each pass of the event loop, including the nested loop of a
    // modal dialog. Ticks before the dialog is up find no active modal widget and return.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CTypeConflict*>(QApplication::activeModalWidget());
        if (!dialog) return;
        ++shown;
        EXPECT_EQ(dialog->thread(), QThread::currentThread());
        dialog->list()->setCurrentRow(1);
        dialog->okButton()->click();
    });
    user.start(0);

    QEventLoop loop;
    std::optional<memory::memory_id> chosen;
    std::thread worker([&] {
        chosen = chooser.choose(candidates, {});
        // The quit is queued so that it runs in the loop's own thread and is not lost if the
        // worker finishes before exec() starts; a direct quit() on a loop not yet running has no
        // effect.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // `loop` is the context object, so the callback cannot fire after the loop it refers to is
    // gone.
    QTimer::singleShot(std::chrono::milliseconds(kova::test::kWaitLimit), &loop, [&loop] {
        ADD_FAILURE() << "the worker's choice never came back";
        loop.quit();
    });
    // The dialog runs on this thread, so events must be processed while the worker waits in
    // choose(); joining first would leave both threads waiting for each other.
    loop.exec();
    // Joining also makes the worker's write to `chosen` visible here before it is read.
    worker.join();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->TypeName, u"W25Q16JV");
    EXPECT_EQ(shown, 1);
}

}  // namespace

// The application object lives for the whole run and goes before the exit handlers.
// The dialogs are never shown on a screen (the test list is read without one too).
int main(int argc, char** argv)
{
    // Qt picks its platform plug-in while QApplication is constructed, so the variable has to be
    // set before that. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kova::test::EndQtPoolThreadsAfterTests();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
