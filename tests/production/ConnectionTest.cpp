// The connection check and engine creation, the information boxes, the chip
// applied to the sites, and device changes: a removal re-checks at once when the
// window is idle, waits while a dialog is open or a run is not closed yet, and the
// last removal ends the program after the engine's workers are joined. A site whose
// programmer has gone shows no result.
#include <QDialog>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <fstream>

#include "ProductionFixture.h"
#include "ProductionIds.h"
#include "ProductionTexts.h"
#include "ReportCtrl.h"
#include "SiteArt.h"
#include "SiteBenchFixture.h"
#include "TrueColorToolBar.h"
#include "kova/platform/ModuleVersion.h"

namespace kova::test {
namespace {

using namespace production;

class ConnectionTest : public ProductionFixture {};

TEST_F(ConnectionTest, NoProgrammer)
{
    start("time_scale = 0\n");
    const std::vector<QString> expected = {
        QStringLiteral("Checking USB connnection ...."), QStringLiteral("Error: Hardware initialization failed."),
        QStringLiteral("Hint: USB connection might not be working."), QStringLiteral("Hint: Programmer might not be present..")};
    const int first = rowOf(expected[0]);
    ASSERT_GE(first, 0);
    for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(rowOf(expected[i]), first + int(i));
    EXPECT_LT(rowOf(QStringLiteral("Start logging ...")), first);
    EXPECT_EQ(recordLines(), (std::vector<std::string>{"USB communication = false"}));
    EXPECT_TRUE(view().engine()->contextForHandOver().is_DemoMode);
}

TEST_F(ConnectionTest, FirmwareWithoutTheNewCommandSet)
{
    start("time_scale = 0\n[programmer]\nmodel = Zell\nfirmware = 7.2.8\nnew_command_set = no\n"
          "[chip app1]\ntype = W25Q128JV\n");
    const int error = rowOf(QStringLiteral("Error: This software Do Not Support the firmware version of your Programmer."));
    ASSERT_GE(error, 0);
    EXPECT_EQ(rowOf(QStringLiteral("Please contact Kovadesk for more informtion.")), error + 1);
    EXPECT_FALSE(hasRow(QStringLiteral("USB OK.")));
    EXPECT_TRUE(recordLines().empty());
    EXPECT_TRUE(view().engine()->contextForHandOver().is_DemoMode);
}

TEST_F(ConnectionTest, SupplyAndClockLinesFollowUsbOk)
{
    start(ZellsBench(1));
    EXPECT_EQ(frame_->toolBar()->buttonIds(), (std::vector<int>{32829, 32777, 32828, 32846}));
    // The engine saves its settings when the next check replaces it.
    ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) {
        c.power.Misc_Vcc = c.power.currentVcc = 17;
        c.chip.SPIClock = 2;
    }));
    view().CheckUSBConnection();
    const int ok = rowOf(QStringLiteral("USB OK."));
    ASSERT_GE(ok, 0);
    EXPECT_EQ(rowOf(QStringLiteral("VCC 2.5V is applied.")), ok + 1);
    EXPECT_EQ(rowOf(QStringLiteral("12MHz SPI clock is applied")), ok + 2);
    EXPECT_EQ(recordLines(), (std::vector<std::string>{"USB communication = true", "USB communication = true"}));
    EXPECT_TRUE(view().window()->windowTitle().startsWith(QStringLiteral("Kovatron Software ")));
}

// Every programmer shows idle LEDs, with the LED words of the runs, once the
// connection is good.
TEST_F(ConnectionTest, UsbOkSetsEveryProgrammersLedsToIdle)
{
    start(ZellsBench(3));
    ASSERT_TRUE(hasRow(QStringLiteral("USB OK.")));
    for (size_t i = 0; i < 3; ++i) {
        const emu::LedState leds = programmer(i).leds();
        EXPECT_EQ(leds.state, 0u) << i;
        EXPECT_EQ(leds.a, 0u) << i;
        EXPECT_EQ(leds.b, 1u) << i;
    }
}

TEST(ProductionInfoTexts, IoModeChipAndBatchLines)
{
    EXPECT_EQ(IoModeText(4, 3), QStringLiteral("Dual IO"));
    EXPECT_EQ(IoModeText(4, 0), QStringLiteral("Quad IO"));
    EXPECT_EQ(IoModeText(136, 0), QStringLiteral("Octa IO"));
    EXPECT_EQ(IoModeText(7, 0), QStringLiteral("Single IO"));
    EXPECT_EQ(IoModeText(-1, 0), QStringLiteral("Single IO"));
    EXPECT_EQ(IoModeText(2, 0), QStringLiteral("Dual IO"));
    EXPECT_EQ(QString::number((8u << 20) / 1024), QStringLiteral("8192"));
    EXPECT_EQ(HexText2(0xEF, false), QStringLiteral("0xef"));
    EXPECT_EQ(HexText2(0x1F, true), QStringLiteral("0x1F"));
    EXPECT_EQ(HexText6(0x4017), QStringLiteral("0x004017"));
    EXPECT_EQ(HexText8(0xABC), QStringLiteral("0x00000ABC"));
    EXPECT_EQ(HexText2(0, false), QString());
    EXPECT_EQ(VccText(17, true), QStringLiteral("2.5V / ON"));
    EXPECT_EQ(VccText(3300, false), QStringLiteral("unspecified / OFF"));

    struct Case {
        uint8_t option;
        std::array<const char*, 5> lines;
        const char* standalone;
    };
    const Case cases[] = {
        {0x1F, {"Identify Chip", "Blank Check", "Erase Whole Chip", "Program Chip", "Checksum Verify"}, "I+B+E+P+V"},
        {0x16, {"Identify Chip", "Erase Whole Chip", "Program Chip", "", ""}, "I+E+P"},
        {0x61, {"Checksum Verify", "", "", "", ""}, "V+E+B"},
        {0x00, {"", "", "", "", ""}, ""},
    };
    for (const Case& c : cases) {
        const auto lines = BatchOperationLines(c.option, false, false);
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i], QString::fromLatin1(c.lines[i])) << int(c.option) << i;
        EXPECT_EQ(StandaloneOperationsText(c.option), QString::fromLatin1(c.standalone));
    }
    EXPECT_EQ(BatchOperationLines(0x04, true, true)[0], QStringLiteral("Force Erase Whole Chip"));
    EXPECT_EQ(BatchOperationLines(0x04, false, true)[0], QStringLiteral("Erase Whole Chip"));
}

TEST_F(ConnectionTest, InformationBoxesShowTheBatchAndChip)
{
    start(ZellsBench(1));
    ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) { c.Batch_ProductionOption = 0x16; }));
    view().UpdateInfoPanels();
    EXPECT_EQ(labelText(1151), QStringLiteral("Identify Chip"));
    EXPECT_EQ(labelText(1153), QStringLiteral("Erase Whole Chip"));
    EXPECT_EQ(labelText(1152), QStringLiteral("Program Chip"));
    EXPECT_EQ(labelText(1145), QStringLiteral("I+E+P"));
    EXPECT_EQ(labelText(1216), QString::fromStdU16String(KovaVersion::GetWindowsVersionText()));
    EXPECT_EQ(labelText(1219), QStringLiteral("Single IO"));
    EXPECT_EQ(labelText(1144), QStringLiteral("Zell"));
}

TEST_F(ConnectionTest, ChipTypeIsAppliedToEverySiteByTheSiteItServes)
{
    start(ZellsBench(3));
    // Programmer 2 serves site 0 and programmer 0 site 2.
    chooseSites({2, 1, 0});
    ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) {
        c.chip.ChipTypeName = u"w25q128jv-iq";
        c.chip.ChipJedecID = 0xEF4018;
    }));
    view().ApplyChipTypeToSites();
    finishChipBinding();
    for (int site : {1, 2, 3})
        EXPECT_TRUE(hasRow(QStringLiteral("Site %1  -  Type W25Q128JV-IQ is applied").arg(site))) << site;
    ASSERT_EQ(view().siteTable()->rowCount(), 3);
    for (int site : {0, 1, 2}) {
        EXPECT_EQ(view().sitePanel(site)->pictureState(), SITE_OK) << site;
        EXPECT_EQ(view().siteTable()->item(site, 1)->text(), QStringLiteral("Select Chip ..."));
    }
    EXPECT_TRUE(view().run().chipTypeSet());
}

// The sites follow the operator's choice to the new engine (TQ600102 on site 1, now
// programmer 1); a search open meanwhile then lists that choice, as one opened now.
TEST_F(ConnectionTest, RemovalWithTheSearchOpenFollowsTheChoiceAndTheSearchListsIt)
{
    start(ZellsBench(3));
    chooseSites({2, 1, 0});
    CDlgSearch search(view().run().choice(), view().run().searchProgrammers(), {});
    search.show();
    const uint64_t before = view().engineGeneration();
    programmer(1).unplug();
    settle();
    EXPECT_NE(view().engineGeneration(), before);  // a new engine for the two that stay
    EXPECT_EQ(view().engine()->status().programmers.size(), 2u);
    EXPECT_EQ(view().run().siteCount(), 2);
    EXPECT_EQ(view().run().siteFilter(0), 1);
    EXPECT_EQ(view().run().siteFilter(1), 0);
    EXPECT_EQ(view().run().siteFilter(2), -1);
    EXPECT_EQ(search.rows(), (std::vector<int>{1, -1, 0})) << "the one unplugged is listed away";
    EXPECT_EQ(search.list()->item(0, 2)->text(), QStringLiteral("TQ600102"));
    EXPECT_EQ(recordLines().size(), 2u);
}

TEST_F(ConnectionTest, ChangeWhileAnotherDialogIsOpenWaitsUntilItCloses)
{
    start(ZellsBench(3));
    const uint64_t before = view().engineGeneration();
    QDialog settings;
    settings.setWindowTitle(QStringLiteral("Advanced Settings"));
    settings.setModal(true);
    settings.show();
    programmer(2).unplug();
    settle();
    EXPECT_TRUE(view().recheckDue());
    EXPECT_EQ(view().engineGeneration(), before);
    view().OnLogPollTimer();
    EXPECT_EQ(view().engineGeneration(), before);
    settings.close();
    view().OnLogPollTimer();
    EXPECT_FALSE(view().recheckDue());
    EXPECT_NE(view().engineGeneration(), before);
    EXPECT_EQ(view().engine()->status().programmers.size(), 2u);
}

TEST_F(ConnectionTest, ArrivalIsLoggedAndRechecked)
{
    start(ZellsBench(2));
    programmer(1).unplug();
    settle();
    ASSERT_EQ(view().engine()->programmerCount(), 1);
    // Under an open dialog the line stays until the re-check starts the log afresh.
    QDialog settings;
    settings.setModal(true);
    settings.show();
    programmer(1).plug();
    settle();
    EXPECT_TRUE(hasRow(QStringLiteral("A Kovatron Programmer is plugged in, please wait while initilising ... ")));
    settings.close();
    view().OnLogPollTimer();
    EXPECT_EQ(view().engine()->programmerCount(), 2);
    EXPECT_FALSE(view().quitRequested());
}

TEST_F(ConnectionTest, OtherDeviceNamesAreIgnored)
{
    start(ZellsBench(1));
    const uint64_t before = view().engineGeneration();
    view().OnDeviceChange(false, "\\\\?\\USB#VID_1234&PID_5678#1");
    EXPECT_EQ(view().engineGeneration(), before);
    EXPECT_TRUE(IsProgrammerInterfaceName("\\\\?\\usb#vid_0483&pid_DADA#600123"));
}

TEST_F(ConnectionTest, LastRemovalEndsTheProgramAfterTheEngineIsGone)
{
    start(ZellsBench(1));
    bool quit = false;
    QObject::connect(&view(), &CKvProductionView::quit, [&quit, this] {
        quit = true;
        EXPECT_EQ(view().engine(), nullptr);  // joined before the program ends
    });
    programmer(0).unplug();
    settle();
    EXPECT_TRUE(quit);
    EXPECT_TRUE(view().quitRequested());
}

// Eight programmers with the chip applied and a small image loaded, ready for Auto Batch.
class MidRunTest : public ConnectionTest {
protected:
    void prepare(int programmers)
    {
        start(ZellsBench(programmers));
        ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) {
            c.chip.ChipTypeName = u"W25Q128JV-IQ";
            c.chip.ChipJedecID = 0xEF4018;
            c.Batch_ProductionOption = 0x07;  // erase, program, verify
        }));
        view().ApplyChipTypeToSites();
        finishChipBinding();
        std::vector<uint8_t> image(64 * 1024);
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
        const fs::path file = root_ / "work" / "image.bin";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        ASSERT_TRUE(view().engine()->loadImage(file.u16string()));
        settle();
        ASSERT_EQ(view().run().siteCount(), programmers);  // the search at start listed every one
    }
    bool runAuto() { return view().run().startAutoBatch(); }
};

TEST_F(MidRunTest, AutoBatchOnEightSitesIsCountedAndTalliedThenARemovalRechecks)
{
    prepare(8);
    ASSERT_TRUE(runAuto());
    settle();
    // Every site's end is counted once, from the eight site threads.
    EXPECT_EQ(view().run().passCount() + view().run().failCount(), 8);
    EXPECT_EQ(labelText(1058), QStringLiteral("     8"));
    view().run().tallyResults();
    std::vector<std::string> lines = recordLines();
    lines.erase(lines.begin());  // the connection check's line
    ASSERT_EQ(lines.size(), 8u);
    for (int site = 0; site < 8; ++site)
        EXPECT_EQ(lines[size_t(site)].rfind("Site#" + std::to_string(site + 1) + ", ", 0), 0u) << lines[size_t(site)];
    const uint64_t before = view().engineGeneration();
    programmer(3).unplug();
    settle();
    EXPECT_NE(view().engineGeneration(), before);
    EXPECT_EQ(view().engine()->programmerCount(), 7);
    EXPECT_EQ(view().run().siteCount(), 7);
    EXPECT_FALSE(view().quitRequested());
}

TEST_F(MidRunTest, LastRemovalUnderADialogEndsTheProgramOnceItCloses)
{
    prepare(1);
    QDialog settings;
    settings.setModal(true);
    settings.show();
    programmer(0).unplug();
    settle();
    EXPECT_TRUE(view().recheckDue());
    EXPECT_FALSE(view().quitRequested());
    EXPECT_NE(view().engine(), nullptr);
    settings.close();
    view().OnLogPollTimer();
    EXPECT_TRUE(view().quitRequested());
    EXPECT_EQ(view().engine(), nullptr);
}

// Programmers unplugged while an Auto Batch runs on the window's sites.
class UnplugMidRunTest : public SiteBenchFixture {};

TEST_F(UnplugMidRunTest, OneOfEightFailsAloneAndTheRecheckWaitsUntilTheRunIsClosed)
{
    prepare(SiteBench(8));
    const uint64_t before = view().engineGeneration();
    // Site 8 stays in its program step until released; programmer 3 leaves in its own.
    TransferHold hold(programmer(7));
    programmer(3).unplugAtBulkPacket(4);
    giveCommand(ID_AUTO_BATCH);
    ASSERT_TRUE(hold.waitHeld());
    ASSERT_TRUE(WaitUntil([this] { return !row(3).busy; }));
    QCoreApplication::processEvents();  // the removal reaches the window while site 8 runs
    EXPECT_TRUE(view().engineBusy());
    EXPECT_TRUE(view().recheckDue());
    EXPECT_EQ(view().engineGeneration(), before);
    hold.release();
    finishRun();
    // Idle, but the run is not closed yet: its record lines come first.
    view().OnLogPollTimer();
    EXPECT_EQ(view().engineGeneration(), before);
    for (int i = 0; i < 8; ++i) {
        if (i == 3) continue;
        EXPECT_EQ(row(i).resultCode, 0x01) << i;
        EXPECT_TRUE(holdsImage(i)) << i;
        EXPECT_EQ(led(i), 3u) << i;
        EXPECT_EQ(view().sitePanel(i)->pictureState(), SITE_OK) << i;
    }
    EXPECT_EQ(row(3).resultCode, 0x10);
    EXPECT_EQ(view().sitePanel(3)->pictureState(), SITE_ERROR);
    EXPECT_EQ(view().run().passCount(), 7);
    EXPECT_EQ(view().run().failCount(), 1);

    view().OnCommandPollTimer(ID_AUTO_BATCH);
    std::vector<std::string> expected;
    for (int site = 1; site <= 8; ++site)
        expected.push_back("Site#" + std::to_string(site) + (site == 4 ? ", FAIL  Program Fail" : ", PASS"));
    EXPECT_EQ(siteLines(), expected);
    // The next tick re-checks: a new engine for the seven that stay, the search issued.
    dialogsRun_.clear();
    view().OnLogPollTimer();
    QCoreApplication::processEvents();
    finishChipBinding();  // the chosen chip bound to the seven first
    EXPECT_FALSE(view().recheckDue());
    EXPECT_NE(view().engineGeneration(), before);
    EXPECT_EQ(view().engine()->programmerCount(), 7);
    EXPECT_EQ(view().run().siteCount(), 7);
    EXPECT_EQ(dialogsRun_.size(), 1u);
    EXPECT_FALSE(view().quitRequested());
    EXPECT_EQ(recordLines().back(), "USB communication = true");
}

// A start-button run ends; its end reaches the window only after the removal of
// another programmer, which re-checks at once (nothing runs then): the site still
// counts.
TEST_F(UnplugMidRunTest, ASiteThatEndsJustBeforeTheRecheckStillCounts)
{
    prepare(SiteBench(2));
    const uint64_t before = view().engineGeneration();
    std::atomic<bool> reported{false};
    engine::EventSubscription watch = view().engine()->subscribe([&reported](const engine::EngineEvent& e) {
        if (e.kind == engine::EngineEvent::Kind::SiteFinished) reported = true;
    });
    {
        TransferHold hold(programmer(0));
        pressAndRelease(0);
        ASSERT_TRUE(hold.waitHeld());
        programmer(1).unplug();  // queued for the window ahead of the site's end
    }
    // The window has its reports queued (the site's after the removal) and the
    // engine is idle when it takes them (a site's end goes out before the engine
    // clears busy).
    ASSERT_TRUE(WaitUntil([&] { return reported.load() && !view().engineBusy(); }));
    watch.reset();
    QCoreApplication::processEvents();
    EXPECT_NE(view().engineGeneration(), before);
    EXPECT_EQ(view().engine()->programmerCount(), 1);
    EXPECT_EQ(view().run().passCount(), 1);
    EXPECT_EQ(labelText(1058), QStringLiteral("     1"));
    EXPECT_TRUE(holdsImage(0));
}

TEST_F(UnplugMidRunTest, LastProgrammerGoneDuringARunEndsTheProgramAfterTheJoin)
{
    prepare(SiteBench(2));
    bool engineGoneAtQuit = false;
    int quits = 0;
    QObject::connect(&view(), &CKvProductionView::quit, [&] {
        ++quits;
        engineGoneAtQuit = view().engine() == nullptr;
    });
    {
        TransferHold hold(programmer(1));
        giveCommand(ID_AUTO_BATCH);
        ASSERT_TRUE(hold.waitHeld());
        programmer(0).unplug();
    }
    programmer(1).unplug();
    // Both removals reach the window together: the first finds no programmer left
    // and ends the program once the sites' workers are joined; the second starts
    // nothing more.
    QCoreApplication::processEvents();
    ASSERT_TRUE(view().quitRequested());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(engineGoneAtQuit);
    EXPECT_FALSE(view().recheckDue());
    const std::vector<std::string> lines = recordLines();
    view().OnCommandPollTimer(ID_AUTO_BATCH);
    view().OnLogPollTimer();
    EXPECT_EQ(view().engine(), nullptr);
    EXPECT_EQ(recordLines(), lines);
    EXPECT_EQ(quits, 1);
}

// A programmer unplugged after its site's run: the site shows no result any more,
// as before any run (the "Ready" picture, no programmer texts, no command or
// status), from the re-check on, whether the programmer search that follows is
// dismissed or was open all along and is accepted. The sites that stay show their
// programmers.
TEST_F(UnplugMidRunTest, ASiteWhoseProgrammerWentShowsNoResult)
{
    prepare(SiteBench(3));
    const auto expectNoResult = [this](int site) {
        const CDlgSite& panel = *view().sitePanel(site);
        EXPECT_EQ(panel.pictureState(), SITE_READY);
        EXPECT_EQ(view().siteStatusColor(site), SiteStatusColor(SITE_READY));
        for (const CLabel* text : {panel.typeValue(), panel.firmwareValue(), panel.hardwareValue()})
            EXPECT_EQ(text->text(), QString());
        for (int column = 1; column <= 2 && site < view().siteTable()->rowCount(); ++column)
            EXPECT_EQ(view().siteTable()->item(site, column)->text(), QString());
    };

    // Auto Batch on the three sites, then site 3's programmer goes; the search
    // the re-check issues is dismissed.
    runCommand(ID_AUTO_BATCH);
    ASSERT_EQ(view().sitePanel(2)->pictureState(), SITE_OK);
    dialogsRun_.clear();
    programmer(2).unplug();
    QCoreApplication::processEvents();
    ASSERT_EQ(view().engine()->programmerCount(), 2);
    {
        SCOPED_TRACE("at the re-check");
        expectNoResult(2);
    }
    finishChipBinding();
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogsRun_, std::vector<QString>{QStringLiteral("169")}) << "the search the re-check issues";
    {
        SCOPED_TRACE("after the search was dismissed");
        expectNoResult(2);
    }

    // The search open: site 2's start-button run, then its programmer goes and the
    // search, rescanned, is accepted.
    loadImage();  // the new engine holds none
    onDialog_ = [this](QDialog& dialog) {
        dialog.show();
        pressAndRelease(1);
        finishRun();
        EXPECT_EQ(view().sitePanel(1)->pictureState(), SITE_OK);
        programmer(1).unplug();
        QCoreApplication::processEvents();
        finishChipBinding();
        EXPECT_EQ(view().engine()->programmerCount(), 1);
        return AcceptSearch(dialog);
    };
    giveCommand(ID_SEARCH_PROGRAMMERS);
    onDialog_ = nullptr;
    {
        SCOPED_TRACE("after the open search was accepted");
        for (int site : {1, 2}) expectNoResult(site);
    }
    EXPECT_EQ(view().sitePanel(0)->typeValue()->text(), QStringLiteral("Zell"));
    EXPECT_EQ(view().siteTable()->item(0, 1)->text(), QStringLiteral("Search Device ..."));
}

// The middle one of three programmers unplugged after a batch: the programmers
// that stay serve the sites of the new engine in the order the operator gave them,
// and the site table says so from the re-check on, whether the search that follows
// (or one open all along) is dismissed or accepted (a scan: the engine's order).
// The row that names a programmer is the row its start button runs; no row names
// the one that went or stands for a third site.
struct UnplugMiddleCase {
    const char* name;
    bool searchOpen;  // the search is open when the programmer goes, else issued by the re-check
    bool accepted;
    bool reversed;  // the operator put the sites in the reverse order before the batch
    std::array<const char*, 2> rows;
};

void PrintTo(const UnplugMiddleCase& c, std::ostream* os) { *os << c.name; }

// The search with its three rows moved to the reverse order, accepted.
int AcceptReversed(QDialog& dialog)
{
    auto& search = dynamic_cast<CDlgSearch&>(dialog);
    for (int row : {0, 1, 0}) {
        search.list()->selectRow(row);
        search.OnMoveDown();
    }
    search.accept();
    return dialog.result();
}

class UnplugMiddleTest : public SiteBenchFixture, public ::testing::WithParamInterface<UnplugMiddleCase> {
protected:
    // The search with its rows moved from programmers 0, 1, 2 to 2, 1, 0, accepted.
    void reverseSites()
    {
        onDialog_ = AcceptReversed;
        giveCommand(ID_SEARCH_PROGRAMMERS);
        onDialog_ = nullptr;
        ASSERT_EQ(view().siteTable()->item(0, 0)->text(), QStringLiteral("Site #1 - TQ600102"));
    }
};

TEST_P(UnplugMiddleTest, EachSiteRowNamesTheProgrammerThatNowServesIt)
{
    const UnplugMiddleCase& c = GetParam();
    const std::function<int(QDialog&)> answer = [&c](QDialog& dialog) {
        if (c.accepted) return AcceptSearch(dialog);
        dialog.reject();  // Cancel, Esc or the close button
        return dialog.result();
    };
    const auto unplugMiddle = [this] {
        programmer(1).unplug();
        QCoreApplication::processEvents();
        finishChipBinding();
        QCoreApplication::processEvents();
    };
    prepare(SiteBench(3));
    if (c.reversed) reverseSites();
    runCommand(ID_AUTO_BATCH);
    ASSERT_EQ(view().siteTable()->rowCount(), 3);
    dialogsRun_.clear();
    if (c.searchOpen) {
        onDialog_ = [&](QDialog& dialog) {
            dialog.show();
            unplugMiddle();
            return answer(dialog);
        };
        giveCommand(ID_SEARCH_PROGRAMMERS);
    } else {
        onDialog_ = answer;
        unplugMiddle();
    }
    onDialog_ = nullptr;
    ASSERT_EQ(dialogsRun_, std::vector<QString>{QStringLiteral("169")});
    ASSERT_EQ(view().engine()->programmerCount(), 2);

    EXPECT_EQ(view().run().siteCount(), 2);
    ASSERT_GE(view().siteTable()->rowCount(), 2);
    EXPECT_EQ(view().siteTable()->rowCount(), 2) << "no row for a site no programmer serves";
    for (int site : {0, 1}) EXPECT_EQ(view().siteTable()->item(site, 0)->text().toStdString(), c.rows[size_t(site)]);
    const CDlgSite& third = *view().sitePanel(2);
    EXPECT_EQ(third.pictureState(), SITE_READY);
    EXPECT_EQ(third.typeValue()->text(), QString());

    // TQ600102's start button, its chip spoilt: the failure shows on the row that
    // names it, and on that site's panel alone.
    loadImage();  // the new engine holds none
    spoilChip(2);
    pressAndRelease(2);
    finishRun();
    for (int site : {0, 1}) {
        const bool named = QString::fromLatin1(c.rows[size_t(site)]).endsWith(QStringLiteral("TQ600102"));
        EXPECT_EQ(view().sitePanel(site)->pictureState() == SITE_ERROR, named) << site;
        EXPECT_EQ(view().siteTable()->item(site, 2)->text() == QString::fromLatin1(SiteStatusWord(SITE_ERROR)), named)
            << site;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Search, UnplugMiddleTest,
    ::testing::Values(
        UnplugMiddleCase{"IssuedAndDismissed", false, false, false, {"Site #1 - TQ600100", "Site #2 - TQ600102"}},
        UnplugMiddleCase{"IssuedAndAccepted", false, true, false, {"Site #1 - TQ600100", "Site #2 - TQ600102"}},
        UnplugMiddleCase{"OpenAndDismissed", true, false, false, {"Site #1 - TQ600100", "Site #2 - TQ600102"}},
        UnplugMiddleCase{
            "ReversedIssuedAndDismissed", false, false, true, {"Site #1 - TQ600102", "Site #2 - TQ600100"}},
        UnplugMiddleCase{"ReversedIssuedAndAccepted", false, true, true, {"Site #1 - TQ600100", "Site #2 - TQ600102"}}),
    [](const ::testing::TestParamInfo<UnplugMiddleCase>& tested) { return std::string(tested.param.name); });

// Three Zells and a ZellPlus: the search at start filtered to "Zell" and accepted
// (or dismissed), the Zells then reversed by the operator. After a Zell is unplugged,
// or a ZellPlus (a model the filter leaves out) is plugged in, the sites are the Zells
// that served one before, in the operator's order: the ZellPlus serves no site and no
// row names it, whether the search the re-check opens is accepted as it opens or
// dismissed, and the next Auto Batch leaves its chip as it was. A first search
// dismissed leaves every programmer out across the change.
struct LeftOutCase {
    const char* name;
    bool firstAccepted;  // the search at start accepted (then reversed), else dismissed
    bool unplugZell;     // TQ600101 unplugged, else the ZellPlus plugged in
    bool accepted;       // the search the re-check opens
    std::vector<std::string> rows;
};

void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }

class LeftOutTest : public SiteBenchFixture, public ::testing::WithParamInterface<LeftOutCase> {
protected:
    static constexpr int kZellPlus = 3;  // its place on the bench
    // The search filtered to "Zell" and scanned; accepted or dismissed.
    static int ZellSearch(QDialog& dialog, bool accept)
    {
        auto* search = dynamic_cast<CDlgSearch*>(&dialog);
        if (!search) return int(QDialog::Rejected);
        search->filter()->setCurrentText(QStringLiteral("Zell"));
        search->OnRescan();
        accept ? search->accept() : search->reject();
        return dialog.result();
    }
    // The search as it opens, accepted or dismissed.
    static int AsOpened(QDialog& dialog, bool accept)
    {
        accept ? dialog.accept() : dialog.reject();
        return dialog.result();
    }
    static std::string Bench(bool zellPlusPlugged)
    {
        return SiteBench(3) + "[programmer]\nmodel = ZellPlus\nserial = 600103\nfirmware = 7.2.8\nplugged = " +
               (zellPlusPlugged ? "yes" : "no") + "\n[chip app1]\ntype = W25Q128JV\n";
    }
    std::vector<std::string> rows()
    {
        std::vector<std::string> texts;
        for (int s = 0; s < view().siteTable()->rowCount(); ++s)
            texts.push_back(view().siteTable()->item(s, 0)->text().toStdString());
        return texts;
    }
};

TEST_P(LeftOutTest, AProgrammerTheOperatorLeftOutServesNoSiteAfterACableEvent)
{
    const LeftOutCase& c = GetParam();
    searchAtStart_ = [&c](QDialog& dialog) { return ZellSearch(dialog, c.firstAccepted); };
    start(Bench(c.unplugZell));
    ASSERT_EQ(view().run().siteCount(), c.firstAccepted ? 3 : 0);
    ASSERT_TRUE(
        view().engine()->applySettings([](Context::CKovaContext& ctx) { ctx.Batch_ProductionOption = kBatchSteps; }));
    chooseChip();
    if (c.firstAccepted) {
        // Sites 1 to 3 on TQ600102, TQ600101, TQ600100.
        onDialog_ = AcceptReversed;
        giveCommand(ID_SEARCH_PROGRAMMERS);
        ASSERT_EQ(rows(), (std::vector<std::string>{"Site #1 - TQ600102", "Site #2 - TQ600101", "Site #3 - TQ600100"}));
    }

    onDialog_ = [&c](QDialog& dialog) { return AsOpened(dialog, c.accepted); };
    dialogsRun_.clear();
    c.unplugZell ? programmer(1).unplug() : programmer(kZellPlus).plug();
    QCoreApplication::processEvents();
    finishChipBinding();
    QCoreApplication::processEvents();
    onDialog_ = nullptr;
    ASSERT_EQ(dialogsRun_, std::vector<QString>{QStringLiteral("169")}) << "the search the re-check opens";
    ASSERT_EQ(view().engine()->programmerCount(), c.unplugZell ? 3 : 4);

    EXPECT_EQ(view().run().siteCount(), int(c.rows.size()));
    EXPECT_EQ(rows(), c.rows);
    for (int site = 0; site < 8; ++site) {
        const int d = view().run().siteFilter(site);
        if (d >= 0 && site < view().run().siteCount()) {
            EXPECT_NE(view().engine()->status().programmers.at(size_t(d)).serialNumber, 600103u) << site;
        }
    }

    // The Auto Batch and the start button of every programmer: the ZellPlus's chip
    // is not written.
    const std::vector<uint8_t> leftOut = programmer(kZellPlus).chipContent(0);
    loadImage();  // the new engine holds none
    runCommand(ID_AUTO_BATCH);
    pressAndRelease(kZellPlus);
    finishRun();
    EXPECT_TRUE(programmer(kZellPlus).chipContent(0) == leftOut) << "the left-out programmer's chip was written";
    std::vector<std::string> passed;
    for (size_t site = 0; site < c.rows.size(); ++site) passed.push_back("Site#" + std::to_string(site + 1) + ", PASS");
    EXPECT_EQ(siteLines(), passed);
    for (int zell : {0, 1, 2}) {
        if (!(c.unplugZell && zell == 1)) {
            EXPECT_EQ(holdsImage(zell), !c.rows.empty()) << zell;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Search, LeftOutTest,
    ::testing::Values(
        LeftOutCase{"UnplugAcceptedAsOpened", true, true, true, {"Site #1 - TQ600102", "Site #2 - TQ600100"}},
        LeftOutCase{"UnplugDismissed", true, true, false, {"Site #1 - TQ600102", "Site #2 - TQ600100"}},
        LeftOutCase{"PlugAcceptedAsOpened",
                    true,
                    false,
                    true,
                    {"Site #1 - TQ600102", "Site #2 - TQ600101", "Site #3 - TQ600100"}},
        LeftOutCase{
            "PlugDismissed", true, false, false, {"Site #1 - TQ600102", "Site #2 - TQ600101", "Site #3 - TQ600100"}},
        LeftOutCase{"FirstDismissedThenUnplugDismissed", false, true, false, {}}),
    [](const ::testing::TestParamInfo<LeftOutCase>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace kova::test
