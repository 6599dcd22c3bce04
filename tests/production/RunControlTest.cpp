// Run control: on a fake engine the run commands' checks, the frame's busy state,
// the command poll that closes a run (record lines only after a run on sites), the
// start-button poll, the enable rules, and a site panel's menu and Auto Batch; on
// the real engine over emulated programmers the start buttons as the operator
// presses them, and a second run command or Exit while a run goes on (in the window
// and on the run controller alone).
#include <QAction>
#include <QMenu>
#include <QShortcutEvent>

#include "ProductionFixture.h"
#include "ProductionIds.h"
#include "SiteBenchFixture.h"
#include "TrueColorToolBar.h"

namespace kova::test {
namespace {

using namespace production;

class RunControlTest : public ProductionFixture {
protected:
    std::vector<std::string> calls() { return fake_->calls; }
    bool called(const std::string& call)
    {
        return std::find(fake_->calls.begin(), fake_->calls.end(), call) != fake_->calls.end();
    }
    bool toolbarEnabled() { return frame_->toolBar()->isEnabled(); }
    static engine::EngineEvent Finished(int programmer, int site, uint8_t resultCode)
    {
        engine::EngineEvent event(engine::EngineEvent::Kind::SiteFinished);
        event.programmer = programmer;
        event.site = site;
        event.passed = resultCode == 0x01;
        event.resultCode = resultCode;
        return event;
    }
    size_t siteLines()
    {
        size_t n = 0;
        for (const std::string& line : recordLines()) n += line.rfind("Site#", 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_F(RunControlTest, RunCommandsRefuseWithoutSitesOrChipType)
{
    startFake(2);
    fake_->calls.clear();
    chooseSites({});
    view().OnCommand(ID_AUTO_BATCH);
    chooseSites({0, 1});
    view().OnCommand(ID_AUTO_BATCH);
    EXPECT_EQ(boxes(), (std::vector<std::u16string>{u"You need to search and find your programmer.",
                                                    u"You need to load project to set chip type."}));
    EXPECT_TRUE(fake_->calls.empty());
    EXPECT_TRUE(toolbarEnabled());
    EXPECT_FALSE(view().commandPollActive(ID_AUTO_BATCH));
}

TEST_F(RunControlTest, AutoBatchRunsEverySiteAndTheClosedRunWritesOneLinePerSite)
{
    startFake(2);
    setChipType();
    chooseSites({1, 0});
    fake_->calls.clear();
    const size_t before = siteLines();
    frame_->action(ID_AUTO_BATCH)->trigger();
    EXPECT_TRUE(called("startSites 6 0:1 1:0"));
    EXPECT_FALSE(toolbarEnabled());
    EXPECT_TRUE(frame_->animationActive());
    ASSERT_TRUE(view().commandPollActive(ID_AUTO_BATCH));

    // Busy: the poll moves a line and waits.
    fake_->busy = true;
    view().OnCommandPollTimer(ID_AUTO_BATCH);
    EXPECT_TRUE(view().commandPollActive(ID_AUTO_BATCH));
    EXPECT_EQ(siteLines(), before);

    fake_->busy = false;
    fake_->sendEvent(Finished(0, 1, 0x20));  // programmer 0 serves site 2
    fake_->sendEvent(Finished(1, 0, 0x01));
    QCoreApplication::processEvents();
    // Idle, the run's end not arrived yet: the record stays open.
    view().OnCommandPollTimer(ID_AUTO_BATCH);
    EXPECT_TRUE(view().commandPollActive(ID_AUTO_BATCH));
    EXPECT_EQ(siteLines(), before);
    fake_->sendEvent(engine::EngineEvent(engine::EngineEvent::Kind::OperationFinished));
    QCoreApplication::processEvents();
    view().OnCommandPollTimer(ID_AUTO_BATCH);
    EXPECT_FALSE(view().commandPollActive(ID_AUTO_BATCH));
    EXPECT_TRUE(toolbarEnabled());
    EXPECT_FALSE(frame_->animationActive());
    const std::vector<std::string> lines = recordLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Site#1, PASS");
    EXPECT_EQ(lines.back(), "Site#2, FAIL  Verify Fail");

    // F9 (program) runs nothing: one poll tick, and the last run's lines are not written again.
    fake_->calls.clear();
    frame_->UpdateCommandUi();  // as the frame's next tick leaves the keys after the run
    frame_->action(ID_PROGRAM)->trigger();
    EXPECT_FALSE(toolbarEnabled());
    EXPECT_TRUE(fake_->calls.empty());
    view().OnCommandPollTimer(ID_PROGRAM);
    EXPECT_TRUE(toolbarEnabled());
    EXPECT_EQ(recordLines(), lines);
}

TEST_F(RunControlTest, NotReadyEmptiesTheInformationAndLogsTheHints)
{
    startFake(1);
    setChipType();
    fake_->refuse = true;
    view().OnCommand(ID_AUTO_BATCH);
    EXPECT_EQ(rows(), (std::vector<QString>{QStringLiteral("Error: Operation Aborted."),
                                            QStringLiteral("Hint: device type might not be supported yet."),
                                            QStringLiteral("Hint: memory device might not be present."),
                                            QStringLiteral("Hint: Programmer might not be present..")}));
    EXPECT_TRUE(toolbarEnabled());
    EXPECT_FALSE(view().commandPollActive(ID_AUTO_BATCH));
}

TEST_F(RunControlTest, StartButtonReleaseRunsTheSiteItsProgrammerServes)
{
    startFake(3);
    chooseSites({0, 2, 1});  // programmer 2 serves site 2 (index 1)
    fake_->calls.clear();
    fake_->buttonStates = {1, 1, 0};  // pressed: nothing yet
    view().OnLogPollTimer();
    EXPECT_TRUE(fake_->calls.empty());
    fake_->buttonStates = {1, 1, 2};  // busy (a run on all sites): nothing, state kept
    view().OnLogPollTimer();
    EXPECT_TRUE(fake_->calls.empty());
    fake_->buttonStates = {1, 1, 1};  // released after the press
    view().OnLogPollTimer();
    EXPECT_EQ(calls(), std::vector<std::string>{"startSite 6 1:2"});
    view().OnLogPollTimer();  // still released: no second run
    EXPECT_EQ(calls().size(), 1u);
    // A start-button run has no command poll and leaves the frame idle.
    EXPECT_FALSE(view().commandPollActive(ID_AUTO_BATCH));
    EXPECT_TRUE(toolbarEnabled());
}

TEST_F(RunControlTest, EnableRulesFollowFirmwareDemoAndDownload)
{
    startFake(1);
    const int runs[] = {ID_BLANK_CHECK, ID_ERASE, ID_PROGRAM, ID_VERIFY, ID_AUTO_BATCH};
    frame_->UpdateCommandUi();
    for (int id : runs) EXPECT_TRUE(frame_->action(id)->isEnabled()) << id;
    EXPECT_FALSE(frame_->action(ID_DOWNLOAD_PROJECT)->isEnabled());  // no ZellPlus or Quor listed

    fake_->context->is_DemoMode = true;
    frame_->UpdateCommandUi();
    for (int id : runs) EXPECT_FALSE(frame_->action(id)->isEnabled()) << id;
    EXPECT_TRUE(frame_->action(ID_LOAD_PROJECT)->isEnabled());
    EXPECT_TRUE(frame_->action(ID_SEARCH_PROGRAMMERS)->isEnabled());
    // A key of a disabled command does nothing.
    fake_->calls.clear();
    setChipType();
    fake_->calls.clear();
    frame_->action(ID_AUTO_BATCH)->trigger();
    EXPECT_TRUE(fake_->calls.empty());
}

// The search given while the engine runs sends nothing to it (no firmware check);
// once it is idle the accepted search checks each site's programmer.
TEST_F(RunControlTest, SearchWhileTheEngineRunsSendsItNothing)
{
    startFake(2);
    onDialog_ = AcceptSearch;
    fake_->busy = true;
    fake_->calls.clear();
    view().OnCommand(ID_SEARCH_PROGRAMMERS);
    EXPECT_TRUE(fake_->calls.empty());
    fake_->busy = false;
    view().OnCommand(ID_SEARCH_PROGRAMMERS);
    EXPECT_TRUE(called("checkFirmware 0"));
    EXPECT_TRUE(called("checkFirmware 1"));
}

TEST_F(RunControlTest, SitePanelMenuOnlyWhenIdleWithAnAnsweringProgrammer)
{
    startFake(2);
    CDlgSite* panel = view().sitePanel(1);
    std::unique_ptr<QMenu> menu(panel->makeMenu());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("B&link Programmer (L)"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("&Auto Batch (A)"));
    EXPECT_EQ(std::unique_ptr<QMenu>(view().sitePanel(2)->makeMenu()), nullptr);  // no programmer there
    fake_->busy = true;
    EXPECT_EQ(std::unique_ptr<QMenu>(panel->makeMenu()), nullptr);
}

// The site's own programmer must speak the command set, whatever programmer 0 does.
TEST_F(RunControlTest, SitePanelMenuFollowsItsOwnProgrammersFirmware)
{
    startFake(2, [](FakeEngine& engine) { engine.statusValue.programmers[1].firmwareSupported = false; });
    EXPECT_NE(std::unique_ptr<QMenu>(view().sitePanel(0)->makeMenu()), nullptr);
    EXPECT_EQ(std::unique_ptr<QMenu>(view().sitePanel(1)->makeMenu()), nullptr);
}

TEST_F(RunControlTest, SitePanelAutoBatchRunsThatSiteAlone)
{
    startFake(2);
    chooseSites({});
    view().sitePanel(1)->OnAutoBatch();
    chooseSites({0, 1});
    view().sitePanel(1)->OnAutoBatch();
    EXPECT_EQ(boxes(), (std::vector<std::u16string>{u"You need to search and find your programmer.",
                                                    u"You need to load project."}));
    setChipType();
    fake_->calls.clear();
    view().sitePanel(1)->OnAutoBatch();
    EXPECT_EQ(calls(), std::vector<std::string>{"startSite 6 1:1"});
    EXPECT_FALSE(toolbarEnabled());
    ASSERT_TRUE(view().commandPollActive(ID_AUTO_BATCH));
    fake_->sendEvent(Finished(1, 1, 0x01));
    fake_->sendEvent(engine::EngineEvent(engine::EngineEvent::Kind::OperationFinished));
    fake_->statusValue.rows[0].resultCode = 0x70;  // an earlier run's code on the other site
    QCoreApplication::processEvents();
    const size_t before = siteLines();
    view().OnCommandPollTimer(ID_AUTO_BATCH);
    EXPECT_TRUE(toolbarEnabled());
    // Only the site that ran gets its line.
    EXPECT_EQ(siteLines(), before + 1);
    EXPECT_EQ(recordLines().back(), "Site#2, PASS");
}

TEST_F(RunControlTest, EachProgrammedChipCountsDownOnce)
{
    startFake(2);
    setChipType();
    view().run().setCountDown(5, 5, true);
    ASSERT_TRUE(view().run().startSiteAutoBatch(1));
    engine::EngineEvent programmed(engine::EngineEvent::Kind::ChipProgrammed);
    programmed.programmer = 1;
    programmed.site = 1;
    fake_->sendEvent(programmed);
    fake_->sendEvent(Finished(1, 1, 0x01));  // the end of the site counts a pass, not a chip
    fake_->sendEvent(programmed);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(view().run().countDownRemaining(), 3);
    EXPECT_EQ(labelText(1146), QStringLiteral("3 of 5"));
    EXPECT_EQ(view().run().passCount(), 1);
}

TEST_F(RunControlTest, LastProgrammerGoneEndsTheProgramOnceNoDialogHoldsTheEngine)
{
    startFake(2);
    fake_->connectedValue = 1;  // one left: the re-check, no end
    view().OnDeviceChange(false, "\\\\?\\usb#vid_0483&pid_dada#600100");
    EXPECT_FALSE(view().quitRequested());
    fake_->connectedValue = 0;
    QDialog settings;
    settings.setModal(true);
    settings.show();
    view().OnDeviceChange(false, "\\\\?\\usb#vid_0483&pid_dada#600101");
    EXPECT_FALSE(view().quitRequested());
    EXPECT_TRUE(view().recheckDue());
    settings.close();
    bool engineGoneFirst = false;
    QObject::connect(&view(), &CKvProductionView::quit, [&] { engineGoneFirst = view().engine() == nullptr; });
    view().OnDeviceChange(false, "\\\\?\\usb#vid_0483&pid_dada#600101");
    EXPECT_TRUE(view().quitRequested());
    EXPECT_TRUE(engineGoneFirst);
}

// The programmers' start buttons on the real engine, pressed and released on the
// emulated programmers.
class StartButtonTest : public SiteBenchFixture {
protected:
    // The log rows of a site's messages ("P<site>-...").
    size_t siteRows(int site)
    {
        const QString prefix = QStringLiteral("P%1-").arg(site);
        size_t n = 0;
        for (const QString& row : rows()) n += row.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

TEST_F(StartButtonTest, AReleaseRunsTheSiteItsProgrammerServesAndThatSiteOnly)
{
    prepare(SiteBench(4));
    // Programmer 3 serves site 2, programmer 1 site 4.
    chooseSites({0, 3, 2, 1});
    programmer(3).pressButton();
    view().OnLogPollTimer();
    view().OnLogPollTimer();  // held down: nothing yet
    EXPECT_FALSE(row(3).busy);
    programmer(3).releaseButton();
    view().OnLogPollTimer();
    finishRun();
    view().logList()->AppendLogLines(engine::TakeMessageLines());  // the site's lines the ticks would move

    EXPECT_TRUE(holdsImage(3));
    EXPECT_EQ(row(3).resultCode, 0x01);
    EXPECT_EQ(row(3).site, 1);
    EXPECT_EQ(led(3), 3u);
    for (int other : {0, 1, 2}) {
        EXPECT_FALSE(holdsImage(other)) << other;
        EXPECT_EQ(led(other), 0u) << other;
        EXPECT_EQ(row(other).resultCode, 0) << other;
    }
    EXPECT_EQ(view().run().passCount(), 1);
    EXPECT_EQ(view().run().failCount(), 0);
    EXPECT_GT(siteRows(2), 0u);
    for (int site : {1, 3, 4}) EXPECT_EQ(siteRows(site), 0u) << site;
    // No command: the frame stays idle and no record line is written.
    EXPECT_TRUE(frame_->toolBar()->isEnabled());
    EXPECT_FALSE(view().anyCommandOpen());
    EXPECT_TRUE(siteLines().empty());
}

TEST_F(StartButtonTest, APressDuringARunOnEverySiteStartsNothing)
{
    prepare(SiteBench(4));
    TransferHold hold(programmer(3));
    giveCommand(ID_AUTO_BATCH);
    ASSERT_TRUE(hold.waitHeld());
    pressAndRelease(1);
    hold.release();
    finishRun();
    view().OnCommandPollTimer(ID_AUTO_BATCH);
    view().OnLogPollTimer();  // released as it was before the run: still nothing
    EXPECT_FALSE(row(1).busy);
    EXPECT_EQ(view().engine()->status().finishedCount, 4);
    EXPECT_EQ(view().run().passCount(), 4);
    EXPECT_EQ(siteLines().size(), 4u);
}

TEST_F(StartButtonTest, TwoReleasesWithinOneTickStartOneRun)
{
    prepare(SiteBench(3));
    TransferHold hold(programmer(2));
    programmer(2).pressButton();
    view().OnLogPollTimer();
    programmer(2).releaseButton();
    programmer(2).pressButton();
    programmer(2).releaseButton();
    view().OnLogPollTimer();
    // The engine has claimed the programmer before the tick ends, whether or not
    // the site's worker has begun.
    EXPECT_TRUE(row(2).busy);
    EXPECT_EQ(view().engine()->startButtonState(2), 2);
    ASSERT_TRUE(hold.waitHeld());
    view().OnLogPollTimer();
    hold.release();
    finishRun();
    view().OnLogPollTimer();
    finishRun();
    EXPECT_EQ(view().engine()->status().finishedCount, 1);
    EXPECT_EQ(view().run().passCount(), 1);
    EXPECT_TRUE(holdsImage(2));
}

// A run command given while a run goes on, on the real engine: refused before it
// touches the run's sites, poll or counters.
class SecondCommandTest : public SiteBenchFixture {
protected:
    // A key of the Batch command as the frame's shortcut map delivers it.
    void pressKey(const QKeySequence& key)
    {
        QShortcutEvent event(key, 0);
        QCoreApplication::sendEvent(frame_->action(ID_AUTO_BATCH), &event);
    }
    // Waits for the engine to go idle without delivering its queued events.
    void waitIdle() { ASSERT_TRUE(WaitUntil([this] { return !view().engine()->status().busy; })); }
    // Three sites as the search lists them; the last programmer is a ZellPlus, which
    // allows the download.
    void prepareThreeSitesWithAZellPlus()
    {
        prepare(SiteBench(2) + "[programmer]\nmodel = ZellPlus\nserial = 600102\nfirmware = 7.2.8\n"
                               "[chip app1]\ntype = W25Q128JV\n");
        ASSERT_EQ(siteNames(), kListed);
    }
    std::vector<std::string> siteNames()
    {
        std::vector<std::string> texts;
        for (int s = 0; s < view().siteTable()->rowCount(); ++s)
            texts.push_back(view().siteTable()->item(s, 0)->text().toStdString());
        return texts;
    }
    // How often the search has logged site 1's model.
    long siteOneLines()
    {
        const std::vector<QString> all = rows();
        return std::count(all.begin(), all.end(), QStringLiteral("Site 1  -  Zell"));
    }
    const std::vector<std::string> kListed{"Site #1 - TQ600100", "Site #2 - TQ600101", "Site #3 - TQ600102"};

    // Three sites; `startRun` starts a run that reaches programmer 2, held there while
    // Exit is given from the menu and by the close button; then the run ends.
    void exitDuringARun(const std::function<void()>& startRun, size_t recordLines)
    {
        prepare(SiteBench(3));
        frame_->show();
        {
            TransferHold hold(programmer(2));
            startRun();
            ASSERT_TRUE(hold.waitHeld());
            frame_->action(ID_APP_EXIT)->trigger();
            EXPECT_FALSE(frame_->close()) << "the close button";
            EXPECT_TRUE(frame_->isVisible());
            ASSERT_NE(view().engine(), nullptr);
            EXPECT_TRUE(view().engineBusy()) << "the run goes on";
            const std::vector<QString> all = rows();
            EXPECT_EQ(std::count(all.begin(), all.end(),
                                 QStringLiteral("Error: Another read or write operation is running. Aborted.")),
                      2)
                << "each refusal says why";
        }
        finishRun();
        EXPECT_TRUE(frame_->close()) << "idle, the window closes";
        EXPECT_FALSE(frame_->isVisible());
        EXPECT_EQ(view().engine(), nullptr) << "the engine ended with the window";
        EXPECT_EQ(siteLines().size(), recordLines);
        EXPECT_TRUE(holdsImage(2));
    }
};

TEST_F(SecondCommandTest, BatchPressedAgainByEachKeyDuringAnAutoBatchKeepsItsRecord)
{
    prepare(SiteBench(8));
    const QList<QKeySequence> keys = frame_->action(ID_AUTO_BATCH)->shortcuts();
    ASSERT_EQ(keys, (QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+R")), QKeySequence(Qt::Key_Return)}));
    {
        TransferHold hold(programmer(7));
        giveCommand(ID_AUTO_BATCH);
        ASSERT_TRUE(hold.waitHeld());
        // Before the frame's next enable pass and after it (the button then grey).
        for (const QKeySequence& key : keys) pressKey(key);
        frame_->UpdateCommandUi();
        EXPECT_FALSE(frame_->action(ID_AUTO_BATCH)->isEnabled());
        for (const QKeySequence& key : keys) pressKey(key);
        // The command itself, as a key reaching it would give it.
        view().OnCommand(ID_AUTO_BATCH);
        EXPECT_TRUE(hasRow(QStringLiteral("Error: Another read or write operation is running. Aborted.")));
    }
    // Idle, the run's end not delivered yet: the poll's tick leaves the record open.
    waitIdle();
    view().OnCommandPollTimer(ID_AUTO_BATCH);
    EXPECT_TRUE(view().commandPollActive(ID_AUTO_BATCH));
    EXPECT_TRUE(siteLines().empty());
    finishRun();
    view().OnCommandPollTimer(ID_AUTO_BATCH);
    EXPECT_FALSE(view().commandPollActive(ID_AUTO_BATCH));
    EXPECT_EQ(siteLines(), AutoBatchLines(-1, -1));
    EXPECT_EQ(view().run().passCount(), 8);
    EXPECT_EQ(view().run().failCount(), 0);
    EXPECT_EQ(view().engine()->status().finishedCount, 8);
    EXPECT_TRUE(frame_->toolBar()->isEnabled());
}

TEST_F(SecondCommandTest, BatchDuringAStartButtonRunLeavesThatRunAndOpensNoCommand)
{
    prepare(SiteBench(3));
    {
        TransferHold hold(programmer(2));
        pressAndRelease(2);
        ASSERT_TRUE(hold.waitHeld());
        view().OnCommand(ID_AUTO_BATCH);
        EXPECT_FALSE(view().commandPollActive(ID_AUTO_BATCH));
        EXPECT_TRUE(frame_->toolBar()->isEnabled());
        EXPECT_FALSE(view().run().runOpen());
    }
    finishRun();
    EXPECT_EQ(view().engine()->status().finishedCount, 1);
    EXPECT_EQ(view().run().passCount(), 1);
    EXPECT_TRUE(holdsImage(2));
    for (int other : {0, 1}) EXPECT_FALSE(holdsImage(other)) << other;
    EXPECT_TRUE(siteLines().empty());
}

// The programmer search while a programmer's start button runs its site: the
// search is grey like Batch, and given all the same (a key, the command itself) it
// opens nothing, so the sites keep their names, states and "Std Alone"; once the
// run has ended it is offered again. The last programmer is a ZellPlus, which
// allows the download.
TEST_F(SecondCommandTest, SearchDuringAStartButtonRunOpensNothingAndKeepsTheSites)
{
    prepareThreeSitesWithAZellPlus();
    ASSERT_TRUE(view().downloadAllowed());
    const size_t dialogs = dialogsRun_.size();
    const long listedRows = siteOneLines();
    onDialog_ = AcceptSearch;
    {
        TransferHold hold(programmer(1));
        pressAndRelease(1);
        ASSERT_TRUE(hold.waitHeld());
        QCoreApplication::processEvents();  // the site's reports so far
        ASSERT_EQ(view().sitePanel(1)->pictureState(), SITE_BUSY);
        frame_->UpdateCommandUi();
        EXPECT_FALSE(frame_->action(ID_SEARCH_PROGRAMMERS)->isEnabled());
        EXPECT_TRUE(frame_->action(ID_DOWNLOAD_PROJECT)->isEnabled());
        frame_->action(ID_SEARCH_PROGRAMMERS)->trigger();
        view().OnCommand(ID_SEARCH_PROGRAMMERS);  // as a command that reaches the view all the same
        EXPECT_EQ(dialogsRun_.size(), dialogs);
        EXPECT_EQ(siteNames(), kListed);
        EXPECT_EQ(view().sitePanel(1)->pictureState(), SITE_BUSY);
        EXPECT_TRUE(view().downloadAllowed());
    }
    finishRun();
    onDialog_ = nullptr;
    EXPECT_EQ(siteNames(), kListed);
    EXPECT_TRUE(view().downloadAllowed());
    EXPECT_EQ(siteOneLines(), listedRows);
    EXPECT_EQ(view().run().passCount(), 1);
    EXPECT_TRUE(holdsImage(1));
    frame_->UpdateCommandUi();
    EXPECT_TRUE(frame_->action(ID_SEARCH_PROGRAMMERS)->isEnabled());
    EXPECT_TRUE(frame_->action(ID_DOWNLOAD_PROJECT)->isEnabled());
}

// A run that starts while the search is open (a start button pressed then): the
// search accepted meanwhile lists the sites once the engine is idle again, with
// each programmer's own name, and leaves the running site its state until then.
TEST_F(SecondCommandTest, ASearchAcceptedDuringARunThatStartedWhileItWasOpenListsTheSitesAfterIt)
{
    prepareThreeSitesWithAZellPlus();
    const long listedRows = siteOneLines();
    {
        TransferHold hold(programmer(1));
        onDialog_ = [&](QDialog& dialog) {
            pressAndRelease(1);
            EXPECT_TRUE(hold.waitHeld());
            QCoreApplication::processEvents();
            return AcceptSearch(dialog);
        };
        view().OnCommand(ID_SEARCH_PROGRAMMERS);
        onDialog_ = nullptr;
        EXPECT_EQ(siteNames(), kListed);
        EXPECT_EQ(view().sitePanel(1)->pictureState(), SITE_BUSY);
        EXPECT_TRUE(view().downloadAllowed());
        EXPECT_EQ(siteOneLines(), listedRows) << "listed during the run";
    }
    finishRun();
    view().OnLogPollTimer();
    EXPECT_EQ(siteOneLines(), listedRows + 1) << "listed once the run has ended";
    EXPECT_EQ(siteNames(), kListed);
    EXPECT_TRUE(view().downloadAllowed());
    EXPECT_EQ(view().run().passCount(), 1);
}

// A programmer unplugged while a start button runs another site: once the run has
// ended the window checks the connection again and opens the search, though the
// enable pass last saw Search grey.
TEST_F(SecondCommandTest, TheSearchAfterAnUnplugDuringAStartButtonRunOpens)
{
    prepare(SiteBench(3));
    int searches = 0;
    onDialog_ = [&searches](QDialog& dialog) {
        searches += dynamic_cast<CDlgSearch*>(&dialog) ? 1 : 0;
        return AcceptSearch(dialog);
    };
    {
        TransferHold hold(programmer(2));
        pressAndRelease(2);
        ASSERT_TRUE(hold.waitHeld());
        programmer(0).unplug();
        QCoreApplication::processEvents();
        EXPECT_TRUE(view().recheckDue());
        frame_->UpdateCommandUi();
        EXPECT_FALSE(frame_->action(ID_SEARCH_PROGRAMMERS)->isEnabled());
    }
    finishRun();
    view().OnLogPollTimer();
    QCoreApplication::processEvents();
    finishChipBinding();
    QCoreApplication::processEvents();
    onDialog_ = nullptr;
    EXPECT_FALSE(view().recheckDue());
    EXPECT_EQ(searches, 1);
    ASSERT_EQ(view().run().siteCount(), 2);
    EXPECT_EQ(view().siteTable()->item(1, 0)->text(), QStringLiteral("Site #2 - TQ600102"));
}

// Exit from the menu and the close button while a run goes on, started by Batch or
// by a start button: the window stays and says why, the run goes on to its end,
// and then the window closes as before (the engine ended, the run recorded).
TEST_F(SecondCommandTest, ExitDuringABatchKeepsTheWindowUntilTheRunEnds)
{
    exitDuringARun([this] { giveCommand(ID_AUTO_BATCH); }, 3);
}

TEST_F(SecondCommandTest, ExitDuringAStartButtonRunKeepsTheWindowUntilTheRunEnds)
{
    exitDuringARun([this] { pressAndRelease(2); }, 0);  // such a run writes no record line
}

// The run controller alone on the real engine: a second start of any kind while its
// Auto Batch runs is refused and leaves that run its sites, its counts and its lines.
TEST_F(SecondCommandTest, TheControllerRefusesASecondStartWhileItsRunIsOpen)
{
    loadBench(SiteBench(8));
    RunController run;
    std::vector<QString> logged;
    QObject::connect(&run, &RunController::logLine, [&](const QString& text, bool) { logged.push_back(text); });
    run.replaceEngine();
    engine::Engine& e = *run.engine();
    ASSERT_EQ(e.programmerCount(), 8);
    ChooseSites(run, {0, 1, 2, 3, 4, 5, 6, 7});
    auto settle = [&] {
        ASSERT_TRUE(WaitUntil([&] { return !e.status().busy; }));
        QCoreApplication::processEvents();
    };
    ASSERT_TRUE(e.applySettings([](Context::CKovaContext& c) {
        c.chip.ChipTypeName = u"W25Q128JV-IQ";
        c.Batch_ProductionOption = kBatchSteps;
    }));
    ASSERT_TRUE(run.applyChipTypeToSites());
    settle();
    run.finishChipBinding();
    image_.assign(kImageSize, 0x5A);
    ASSERT_TRUE(e.loadImage(writeFile("image.bin", image_)));
    settle();
    logged.clear();

    {
        TransferHold hold(programmer(7));
        ASSERT_TRUE(run.startAutoBatch());
        ASSERT_TRUE(hold.waitHeld());
        EXPECT_FALSE(run.startAutoBatch());
        EXPECT_FALSE(run.startSiteAutoBatch(0));
        EXPECT_FALSE(run.startDownload());
        EXPECT_TRUE(run.runOpen());
    }
    EXPECT_EQ(logged, std::vector<QString>(3, QStringLiteral("Error: Another read or write operation is running. Aborted.")));
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return run.runEnded();
    }));
    run.closeRun();
    std::vector<std::string> lines;
    for (const std::string& line : CrLfLines(ReadFile(run.recordFilePath())))
        if (const size_t tab = line.find('\t'); tab != std::string::npos) lines.push_back(line.substr(tab + 1));
    EXPECT_EQ(lines, AutoBatchLines(-1, -1));
    EXPECT_EQ(run.passCount(), 8);
    EXPECT_EQ(run.failCount(), 0);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(holdsImage(i)) << i;
}

}  // namespace
}  // namespace kova::test
