// The production frame: toolbar before and after the connection check, menus and
// keys, the busy animation and the busy state.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include "ProductionFixture.h"
#include "ProductionIds.h"
#include "ProgressBar.h"
#include "TrueColorToolBar.h"

namespace kova::test {
namespace {

using namespace production;

// Checks the main frame by triggering its actions, calling its slots by hand and reading back the
// toolbar, menus and progress bar. For the animation, OnOperationProgress(0, period) starts it,
// OnBusyAnimationTimer() moves it one step and OnOperationProgress(1, 0) ends it. The step is read
// through a static method and outlives a single operation, so the tests compare positions relative
// to it.
class FrameTest : public ProductionFixture {
protected:
    void SetUp() override
    {
        ProductionFixture::SetUp();
        // Built without startFake(), so each test begins in the state before the connection check.
        frame_ = std::make_unique<CMainFrame>();
    }
    CMainFrame& frame() { return *frame_; }
};

TEST_F(FrameTest, TwelveButtonsUntilTheCheckThenTheFourProductionButtonsInOrder)
{
    EXPECT_EQ(frame().toolBar()->buttonIds(),
              (std::vector<int>{32829, 32780, 32781, 32772, 32773, 32775, 32776, 32777, 32786, 32828, 32788, 32846}));
    emit view().showTarget();
    // The four are a subset of the twelve in the same relative order.
    EXPECT_EQ(frame().toolBar()->buttonIds(), (std::vector<int>{32829, 32777, 32828, 32846}));
    // Each production button keeps its own image of the twelve.
    const QIcon batch = frame().toolBar()->iconAt(7);
    // 32777 stood at index 7, counted from 0, and now stands at index 1, so an image picked by the
    // new position would be that of 32780. QIcon has no equality operator, hence the comparison of
    // rendered pixels.
    EXPECT_EQ(frame().action(ID_AUTO_BATCH)->icon().pixmap(48).toImage(), batch.pixmap(48).toImage());
    EXPECT_EQ(frame().action(ID_AUTO_BATCH)->statusTip(),
              QStringLiteral("Automatically Blank Check, Download and Verify."));
}

TEST_F(FrameTest, MenusAndKeys)
{
    std::vector<QStringList> menus;
    for (QAction* top : frame().menuBar()->actions()) {
        QStringList entries{top->text()};
        // A separator is written as "-" so that its place in the menu is checked too.
        for (QAction* entry : top->menu()->actions()) entries << (entry->isSeparator() ? QStringLiteral("-") : entry->text());
        menus.push_back(entries);
    }
    EXPECT_EQ(menus, (std::vector<QStringList>{
                         {"&File", "Save Log", "E&xit"},
                         {"&View", "&Toolbar", "&Status Bar"},
                         {"&Help", "&Launch Calculator", "-", "User &Manual", "&About Kovatron..."},
                     }));
    // Several keys for one command are joined with ";" in the order the action lists them, so
    // "Ctrl+R;Return" also fixes Ctrl+R as the first.
    const std::pair<int, const char*> keys[] = {
        {ID_USER_MANUAL, "F1"},          {ID_AUTO_BATCH, "Ctrl+R;Return"}, {ID_BLANK_CHECK, "Ctrl+B;F6"},
        {ID_ERASE, "Ctrl+E;F2"},         {ID_PROGRAM, "Ctrl+P;F9"},       {ID_VERIFY, "Ctrl+V;F8"},
        {ID_SELECT_CHIP, "Ctrl+D"},      {ID_LOAD_FILE, "Ctrl+F;F3"},     {ID_HEX_EDIT, "Ctrl+H;F4"},
        {ID_ADVANCED_SETTINGS, "Ctrl+C"}, {ID_NO_ACTION_O, "Ctrl+O"},      {ID_NO_ACTION_U, "Ctrl+U"},
    };
    for (const auto& [command, expected] : keys) {
        QStringList shortcuts;
        // toString() gives Qt's portable names by default, so the expected texts do not depend on
        // the platform or language.
        for (const QKeySequence& key : frame().action(command)->shortcuts()) shortcuts << key.toString();
        EXPECT_EQ(shortcuts.join(QLatin1Char(';')), QString::fromLatin1(expected)) << command;
    }
    // The status bar's key indicators, as the main program's.
    for (const char* id : {"59137", "59138", "59139"})
        EXPECT_NE(frame().statusBar()->findChild<QLabel*>(QString::fromLatin1(id)), nullptr) << id;
}

TEST_F(FrameTest, BusyAnimationStartsEndsAndContinues)
{
    CProgressBar& bar = *frame().progressBar();
    // Two starts without an end: the second period holds; one end stops it.
    frame().OnOperationProgress(0, 50);
    frame().OnOperationProgress(0, 80);
    EXPECT_TRUE(frame().animationActive());
    EXPECT_EQ(frame().animationPeriod(), 80);
    EXPECT_EQ(bar.message(), QStringLiteral("Processing, please wait ..."));
    for (int i = 0; i < 3; ++i) frame().OnBusyAnimationTimer();
    // Read after the three ticks and not assumed to be 3, because the step need not start at zero.
    const int step = CMainFrame::animationStep();
    // A tick shows the current step and then advances it, so the bar is one behind.
    EXPECT_EQ(bar.position(), step - 1);
    frame().OnOperationProgress(1, 0);
    EXPECT_FALSE(frame().animationActive());
    EXPECT_EQ(bar.message(), QStringLiteral("No operation on-going."));
    // The end resets the bar but not the step, which the second operation below relies on.
    EXPECT_EQ(bar.position(), 0);
    // An end while nothing runs only resets the bar.
    frame().OnOperationProgress(1, 0);
    EXPECT_FALSE(frame().animationActive());
    EXPECT_EQ(bar.message(), QStringLiteral("No operation on-going."));
    // A second operation goes on from the step where the first stopped, and wraps after 100.
    frame().OnOperationProgress(0, 50);
    frame().OnBusyAnimationTimer();
    // The first tick of the new operation shows the step that was next when the earlier one ended.
    EXPECT_EQ(bar.position(), step);
    // 200 ticks are more than one full pass, so the limit is checked across the wrap.
    for (int i = 0; i < 200; ++i) {
        frame().OnBusyAnimationTimer();
        EXPECT_LE(bar.position(), 100);
    }
}

TEST_F(FrameTest, BusyStateDisablesTheToolbarOnlyForZeroAndOne)
{
    frame().OnSetBusy(1);
    EXPECT_FALSE(frame().toolBar()->isEnabled());
    // The value 2 is tried in both states and leaves the toolbar as it finds it: disabled after 1,
    // enabled after 0.
    frame().OnSetBusy(2);
    EXPECT_FALSE(frame().toolBar()->isEnabled());
    frame().OnSetBusy(0);
    EXPECT_TRUE(frame().toolBar()->isEnabled());
    frame().OnSetBusy(2);
    EXPECT_TRUE(frame().toolBar()->isEnabled());
}

TEST_F(FrameTest, AboutBoxRunsModally)
{
    frame().action(ID_APP_ABOUT)->trigger();
    // The fixture records the dialog instead of waiting for a user, so trigger() has returned by
    // now.
    ASSERT_EQ(dialogsRun_.size(), 1u);
}

}  // namespace
}  // namespace kova::test
