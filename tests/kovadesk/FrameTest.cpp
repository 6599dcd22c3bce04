// The main frame: the command rules, the toolbar rebuilt from the chip's mask, busy
// and idle, the target shown, and the operation watch with its one time-out line.
#include <QAction>
#include <QRadioButton>

#include "CommandIds.h"
#include "DeskFixture.h"
#include "ProgressBar.h"
#include "TrueColorToolBar.h"

namespace kova::test {
namespace {

using namespace desk;

TEST(CommandRules, EnableByFirmwareDemoBusyAndStandaloneMemory)
{
    // The flags say, in order: the firmware is good enough, demo mode, busy, standalone memory.
    const CommandState ready{true, false, false, false};
    const CommandState oldFirmware{false, false, false, false};
    // Demo has the firmware flag off as well, yet selecting a memory and loading a file stay
    // enabled, unlike with the old firmware. Demo mode thus lifts the firmware rule for commands
    // that do not work on a chip.
    const CommandState demo{false, true, false, false};
    // The standalone flag is on here too, so that the download command, refused in this state, is
    // refused because of busy alone.
    const CommandState busy{true, false, true, true};
    const CommandState standalone{true, false, false, true};
    struct Case {
        int command;
        CommandState state;
        bool enabled;
    } cases[] = {
        {ID_PROGRAM, ready, true},
        {ID_PROGRAM, oldFirmware, false},
        {ID_SELECT_MEMORY, oldFirmware, false},
        {ID_BLANK_CHECK, demo, false},
        {ID_AUTO, demo, false},
        {ID_SELECT_MEMORY, demo, true},
        {ID_LOAD_FILE, demo, true},
        {ID_HEX_EDIT, demo, true},
        {ID_DEMO_PROGRAMMER_TYPE, demo, true},
        {ID_DEMO_PROGRAMMER_TYPE, ready, false},
        {ID_DOWNLOAD_PROJECT, ready, false},
        {ID_DOWNLOAD_PROJECT, standalone, true},
        // Nothing that touches the chip or the engine's data while it works, also
        // when the programmer's button started the operation.
        {ID_HEX_EDIT, busy, false},
        {ID_ADVANCED_SETTINGS, busy, false},
        {ID_LOAD_FILE, busy, false},
        {ID_DOWNLOAD_PROJECT, busy, false},
        {ID_SAVE_OPERATION_LOG, busy, true},
        {ID_APP_ABOUT, oldFirmware, true},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandEnabled(c.command, c.state), c.enabled) << c.command;
}

class Frame : public DeskFixture {};

TEST_F(Frame, RebuildsTheToolbarFromTheMaskWithoutGaps)
{
    CMainFrame& frame = start("");
    // Bits 0 and 2 of the mask bring in blank check and program, between load file and hex edit.
    // The other seven buttons are there whatever the mask.
    frame.OnRebuildToolbar(0x05, 3);
    EXPECT_EQ(frame.mainToolBar()->buttonIds(),
              (std::vector<int>{ID_SELECT_MEMORY, ID_LOAD_FILE, ID_BLANK_CHECK, ID_PROGRAM, ID_HEX_EDIT,
                                ID_ADVANCED_SETTINGS, ID_LOAD_PROJECT, ID_SAVE_PROJECT, ID_DOWNLOAD_PROJECT}));
    frame.OnRebuildToolbar(0x1F, 0);
    // Seven fixed buttons and one for each of the five bits of 0x1F make 12. The rebuild replaces
    // the nine buttons from before; adding to them would give 21.
    EXPECT_EQ(frame.mainToolBar()->buttonIds().size(), 12u);
}

TEST_F(Frame, BusyLocksTheToolbarAndRadiosAndIdleFreesRegionsOnlyForOptionFive)
{
    CMainFrame& frame = start(ZellBench());
    // The first argument is the state, 1 for busy and 0 for idle; the second is the selected
    // option, which decides about the region radios on the way back to idle.
    frame.OnSetBusy(1, 5);
    EXPECT_FALSE(frame.mainToolBar()->isEnabled());
    EXPECT_FALSE(frame.radio(ID_TARGET_CHIP_1)->isEnabled());
    frame.OnSetBusy(7, 5);
    EXPECT_FALSE(frame.mainToolBar()->isEnabled()) << "other values change nothing";
    frame.OnSetBusy(0, 3);
    EXPECT_TRUE(frame.mainToolBar()->isEnabled());
    EXPECT_TRUE(frame.radio(ID_TARGET_CHIP_2)->isEnabled());
    // Idle with option 3 frees the toolbar and the target radios but leaves the regions locked;
    // the next call, with option 5, opens them.
    EXPECT_FALSE(frame.radio(ID_REGION_1)->isEnabled());
    frame.OnSetBusy(0, 5);
    EXPECT_TRUE(frame.radio(ID_REGION_1 + 4)->isEnabled());

    frame.OnShowTarget(3, 2);
    EXPECT_TRUE(frame.radio(ID_TARGET_CHIP_1)->isChecked()) << "the socket shows as chip 1";
    // The region counts from 0, so 2 checks the third radio, while the targets count from 1.
    EXPECT_TRUE(frame.radio(ID_REGION_1 + 2)->isChecked());
    frame.OnShowTarget(2, 0);
    EXPECT_TRUE(frame.radio(ID_TARGET_CHIP_2)->isChecked());
}

TEST_F(Frame, TheTimeOutIsReportedOnceAndOnlyBeyondTheChipsTimeout)
{
    CMainFrame& frame = start("");
    const uint32_t timeout = view().chipTimeoutSeconds();
    ASSERT_EQ(timeout, 480u) << "the record's default";
    // State 0 reports a running operation: it starts the watch and sets the bar's message. State 2
    // at the end of the test puts the idle message back.
    frame.OnOperationProgress(0, 50);
    EXPECT_TRUE(frame.watchTimerActive());
    EXPECT_EQ(frame.progressBar()->message(), QStringLiteral("Processing, please wait ..."));
    const QString line = QStringLiteral(
        "Error: Abort abnormally due to timeout.\n*** You might need to un-plug the USB device to recover the state. "
        "***");
    // Time is virtual, so 480 seconds pass without waiting, and the test calls OnWatchTimer itself
    // in place of the timer's tick.
    platform::VirtualTimeScope::Advance(std::chrono::seconds(timeout));
    frame.OnWatchTimer();
    EXPECT_FALSE(hasRow(line)) << "exactly the time-out: no line";
    // One millisecond more, 480.001 seconds in all, is the first moment that counts as beyond the
    // time-out.
    platform::VirtualTimeScope::Advance(std::chrono::milliseconds(1));
    frame.OnWatchTimer();
    // The second tick after the time-out must not repeat the line, hence the count of 1 below.
    frame.OnWatchTimer();
    const std::vector<QString> all = rows();
    EXPECT_EQ(std::count(all.begin(), all.end(), line), 1);
    EXPECT_FALSE(frame.watchTimerActive());

    frame.OnOperationProgress(2, 0);
    EXPECT_EQ(frame.progressBar()->message(), QStringLiteral("No operation on-going."));
}

TEST_F(Frame, AProgressBeyondTheMaximumShowsAndIsWrittenBackAsZero)
{
    CMainFrame& frame = start("");
    frame.OnOperationProgress(0, 50);
    // This is a reference to the engine's own context, not a copy: the frame's next tick sees what
    // the test writes, and the test sees what the frame writes back.
    Context::CKovaContext& ctx = view().engine()->contextForHandOver();
    // The field is written directly, going round setProgress, to put an out-of-range value in
    // place.
    ctx.chip.progressPercent = 101;  // a raw value beyond the default maximum
    frame.OnWatchTimer();
    EXPECT_EQ(frame.progressBar()->position(), 0);
    EXPECT_EQ(ctx.chip.getProgress(), 0) << "written back";
    ctx.chip.setProgress(100);
    frame.OnWatchTimer();
    EXPECT_EQ(frame.progressBar()->position(), 100);
    EXPECT_EQ(ctx.chip.getProgress(), 100) << "the maximum itself stands";
}

TEST_F(Frame, ChangingTheTargetWarnsAndConnectsAgainOnIt)
{
    CMainFrame& frame = start(ZellBench());
    frame.OnTargetChip(ID_TARGET_CHIP_2);
    EXPECT_TRUE(frame.radio(ID_TARGET_CHIP_2)->isChecked());
    EXPECT_TRUE(hasRow(QStringLiteral("USB OK.")));
    // The choice must reach the engine's context for the first board, not just the radio: chip 2
    // is stored as 2.
    EXPECT_EQ(view().engine()->contextForHandOver().targetFlash[0], 2);
}

}  // namespace
}  // namespace kova::test
