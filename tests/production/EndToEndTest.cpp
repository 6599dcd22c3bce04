// The production window end to end on eight emulated programmers with the real
// engine, as an operator runs it: the search at start, the chip, the image, an
// Auto Batch on every site with one bad chip and one empty socket, start-button
// runs on two sites with one programmer unplugged during its run and another
// after, and the program's end with every thread joined. The window's picture
// after the Auto Batch is kvproduction-eight-sites.png.
#include <dirent.h>

#include <fstream>

#include "SiteBenchFixture.h"
#include "TrueColorToolBar.h"
#include "kova/emu/Control.h"
#include "kova/testsupport/LayoutCheck.h"

namespace kova::test {
namespace {

using namespace production;

// The threads of this process now, but for the idle threads of Qt's own pool
// (the window's picture uses them; they end on their own).
size_t ThreadCount()
{
    size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            count += name != "Thread (pooled)" ? 1 : 0;
        }
        ::closedir(tasks);
    }
    return count;
}

class EndToEndTest : public SiteBenchFixture {};

TEST_F(EndToEndTest, AnOperatorsRunOnEightProgrammers)
{
    const size_t threadsBefore = ThreadCount();
    constexpr int kBadChip = 2;      // bits stuck in one byte: verify fails
    constexpr int kEmptySocket = 5;  // no chip: identification fails
    prepare(SiteBench(8, {kEmptySocket}));
    // The search at start listed the eight programmers in their order.
    ASSERT_EQ(view().run().siteCount(), 8);
    ASSERT_EQ(view().siteTable()->rowCount(), 8);
    for (int site = 1; site <= 8; ++site) {
        EXPECT_TRUE(hasRow(QStringLiteral("Site %1  -  Zell").arg(site))) << site;
        EXPECT_TRUE(hasRow(QStringLiteral("Site %1  -  Type W25Q128JV-IQ is applied").arg(site))) << site;
    }
    spoilChip(kBadChip);

    // Auto Batch on every site.
    runCommand(ID_AUTO_BATCH);
    EXPECT_TRUE(frame_->toolBar()->isEnabled());
    const std::vector<std::string> expected = AutoBatchLines(kBadChip, kEmptySocket);
    EXPECT_EQ(siteLines(), expected);
    EXPECT_EQ(labelText(1057), QStringLiteral("     6"));
    EXPECT_EQ(labelText(1123), QStringLiteral("     2"));
    EXPECT_EQ(labelText(1058), QStringLiteral("     8"));
    for (int i = 0; i < 8; ++i) {
        const bool good = i != kBadChip && i != kEmptySocket;
        EXPECT_EQ(led(i), good ? 3u : 2u) << i;
        EXPECT_EQ(holdsImage(i), i != kEmptySocket) << i;  // the bad chip's bits fail as read
        EXPECT_EQ(view().sitePanel(i)->pictureState(), good ? SITE_OK : SITE_ERROR) << i;
    }
    EXPECT_EQ(view().siteTable()->item(kEmptySocket, 1)->text(), QStringLiteral("Search Device ..."));
    EXPECT_TRUE(anyRowContains(QStringLiteral("P3-")));
    EXPECT_TRUE(hasRow(QStringLiteral("P6-Error: Failed to detect flash")));
    ExpectWholeWindow(*frame_, QStringLiteral("kvproduction-eight-sites"));

    // Start buttons on sites 1 and 8 in one tick; programmer 7 leaves during its
    // program step. The re-check comes once both runs are over.
    onDialog_ = AcceptSearch;  // the search each re-check opens
    programmer(7).unplugAtBulkPacket(4);
    programmer(0).pressButton();
    programmer(7).pressButton();
    view().OnLogPollTimer();
    programmer(0).releaseButton();
    programmer(7).releaseButton();
    view().OnLogPollTimer();
    finishRun();
    view().OnLogPollTimer();
    QCoreApplication::processEvents();
    finishChipBinding();  // the chosen chip bound to the new engine's programmers
    EXPECT_FALSE(view().recheckDue());
    ASSERT_EQ(view().engine()->programmerCount(), 7);
    EXPECT_EQ(view().run().passCount(), 7);
    EXPECT_EQ(view().run().failCount(), 3);
    EXPECT_EQ(labelText(1058), QStringLiteral("     10"));
    EXPECT_TRUE(holdsImage(0));
    EXPECT_EQ(view().siteTable()->rowCount(), 7);

    // Programmer 3 leaves while nothing runs: re-checked at once.
    programmer(3).unplug();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    finishChipBinding();
    ASSERT_EQ(view().engine()->programmerCount(), 6);
    EXPECT_EQ(view().run().siteCount(), 6);
    EXPECT_EQ(view().siteTable()->rowCount(), 6);
    EXPECT_TRUE(hasRow(QStringLiteral("USB OK.")));
    EXPECT_FALSE(view().quitRequested());
    // Start buttons write no record lines: the Auto Batch's eight and a line per
    // connection check.
    std::vector<std::string> record = {"USB communication = true"};
    record.insert(record.end(), expected.begin(), expected.end());
    record.insert(record.end(), 2, "USB communication = true");
    EXPECT_EQ(recordLines(), record);

    // The program ends: the view joins the engine's workers as it goes.
    frame_.reset();
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// The emulator control beside the program while an Auto Batch runs on eight
// sites, one of them stopped inside a transfer: each request is answered within
// the client's wait, and the button pressed there is the one the program reads.
TEST_F(EndToEndTest, TheEmulatorControlAnswersWhileEightSitesRun)
{
    prepare(SiteBench(8));
    const fs::path folder = root_ / "control";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    std::string error;
    auto listener = emu::control::Listener::Start(emu::Emulator::instance(), folder / "socket", &error);
    ASSERT_TRUE(listener) << error;
    const emu::control::Client client(folder / "socket");  // 500 ms for each answer

    {
        TransferHold hold(programmer(6));
        giveCommand(ID_AUTO_BATCH);
        ASSERT_TRUE(hold.waitHeld());
        for (int round = 0; round < 3; ++round) {
            const auto rows = client.list(&error);
            ASSERT_TRUE(rows) << round << ": " << error;
            EXPECT_EQ(rows->size(), 8u);
            EXPECT_TRUE(client.act(emu::control::Action::Press, 6, &error)) << error;
            EXPECT_TRUE(programmer(6).buttonPressed());
            EXPECT_TRUE(client.act(emu::control::Action::Release, 6, &error)) << error;
        }
        hold.release();
        finishRun();
        view().OnCommandPollTimer(ID_AUTO_BATCH);
    }
    EXPECT_EQ(siteLines().size(), 8u);
    EXPECT_EQ(labelText(1057), QStringLiteral("     8"));
}

}  // namespace
}  // namespace kova::test
