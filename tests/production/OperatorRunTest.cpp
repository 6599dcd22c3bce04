// An operator's runs on the real engine over emulated programmers, where the run
// controller's bookkeeping decides: which operations count as produced chips and
// which record lines each leaves, a re-ordered search's sites following their
// programmers across an unplug, the record lines of an SPI-NAND batch after a
// single-site run, the chip chosen by hand kept across an unplug and a re-plug, and
// the last unplug during a run with every started site recorded.
#include "ChipInfoDb.h"
#include "ProductionTexts.h"
#include "SiteSetupFixture.h"

namespace kova::test {
namespace {

using namespace production;

class OperatorRunTest : public SiteSetupFixture {
protected:
    int passes() { return view().run().passCount(); }
    int fails() { return view().run().failCount(); }
    // The search after a device change, accepted as it opens (no re-scan).
    static int AcceptAsOpened(QDialog& dialog)
    {
        if (!dynamic_cast<CDlgSearch*>(&dialog)) return int(QDialog::Rejected);
        dialog.accept();
        return dialog.result();
    }
};

// Each operation on one Zell: what the counters and the record file keep of it.
// Only an Auto Batch that touched its chip counts; a batch that could not start
// names its reason on the site's line and in the log.
TEST_F(OperatorRunTest, EachOperationLeavesItsCountsAndRecordLine)
{
    struct Case {
        const char* name;
        bool emptySocket;
        std::function<void()> setUp;
        std::function<void()> run;
        int passes, fails;
        std::vector<std::string> lines;
        const char* logRow;  // a row the log must show; nullptr for none
    };
    auto autoBatch = [this] { runCommand(ID_AUTO_BATCH); };
    auto noStep = [this] {
        ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) { c.Batch_ProductionOption = 0; }));
    };
    auto blink = [this] {
        view().run().blinkProgrammer(0);
        finishRun();
        view().run().closeRun();
    };
    auto download = [this] {
        const fs::path job = root_ / "work" / "job.kprj";
        ASSERT_TRUE(view().engine()->setDownloadProject(job.u16string(), saveProject(job)));
        ASSERT_TRUE(view().run().startDownload());
        finishRun();
        view().run().closeRun();
    };
    const Case cases[] = {
        {"Auto pass", false, nullptr, autoBatch, 1, 0, {"Site#1, PASS"}, nullptr},
        {"Auto fail", false, [this] { spoilChip(0); }, autoBatch, 0, 1, {"Site#1, FAIL  Verify Fail"}, nullptr},
        {"identify failure",
         true,
         nullptr,
         autoBatch,
         0,
         1,
         {"Site#1, FAIL  Identify Fail"},
         "P1-Error: Failed to detect flash"},
        {"Blink", false, nullptr, blink, 0, 0, {}, nullptr},
        {"Download", false, nullptr, download, 0, 0, {}, nullptr},
        {"batch with no step",
         false,
         noStep,
         autoBatch,
         0,
         0,
         {"Site#1, FAIL  No Batch Step Selected"},
         "P1-Error: No batch step selected, operation aborted!"},
        {"batch with no image",
         false,
         nullptr,
         autoBatch,
         0,
         0,
         {"Site#1, FAIL  No File Loaded"},
         "P1-Error: No file loaded, operation aborted!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame_.reset();
        const bool noImage = std::string(c.name) == "batch with no image";
        start(SiteBench(1, c.emptySocket ? std::set<int>{0} : std::set<int>{}));
        // The chip the last case's preferences kept is bound first; the search at
        // start opens after it.
        onDialog_ = AcceptSearch;
        finishChipBinding();
        onDialog_ = nullptr;
        ASSERT_EQ(view().run().siteCount(), 1);
        ASSERT_TRUE(view().engine()->applySettings(
            [](Context::CKovaContext& ctx) { ctx.Batch_ProductionOption = kBatchSteps; }));
        chooseChip();
        if (!noImage) loadImage();
        if (c.setUp) c.setUp();
        c.run();
        view().logList()->AppendLogLines(engine::TakeMessageLines());
        EXPECT_EQ(passes(), c.passes);
        EXPECT_EQ(fails(), c.fails);
        EXPECT_EQ(labelText(1058), QStringLiteral("     %1").arg(c.passes + c.fails));
        EXPECT_EQ(siteLines(), c.lines);
        if (c.logRow) {
            EXPECT_TRUE(hasRow(QString::fromLatin1(c.logRow)));
        }
        EXPECT_FALSE(anyRowContains(QStringLiteral("Program Fail")));
    }
}

// Three Zells ordered 3, 1, 2 by the search; programmer 1 is unplugged and the
// search that opens is accepted as it stands: the two that stay keep their order
// in the new engine (site 1 TQ600102, site 2 TQ600100), and the Auto Batch runs
// and records both.
TEST_F(OperatorRunTest, AReorderedSearchsSitesFollowTheirProgrammersAcrossAnUnplug)
{
    prepare(SiteBench(3));
    chooseSites({2, 0, 1});
    onDialog_ = AcceptAsOpened;
    programmer(1).unplug();
    QCoreApplication::processEvents();
    finishChipBinding();
    QCoreApplication::processEvents();
    onDialog_ = nullptr;
    ASSERT_EQ(view().engine()->programmerCount(), 2);
    ASSERT_EQ(view().run().siteCount(), 2);
    ASSERT_EQ(view().siteTable()->rowCount(), 2);
    EXPECT_EQ(view().siteTable()->item(0, 0)->text(), QStringLiteral("Site #1 - TQ600102"));
    EXPECT_EQ(view().siteTable()->item(1, 0)->text(), QStringLiteral("Site #2 - TQ600100"));
    ASSERT_TRUE(view().run().chipTypeSet());

    loadImage();  // a new engine holds no image
    runCommand(ID_AUTO_BATCH);
    EXPECT_EQ(siteLines(), (std::vector<std::string>{"Site#1, PASS", "Site#2, PASS"}));
    for (int site : {0, 1}) EXPECT_EQ(view().sitePanel(site)->pictureState(), SITE_OK) << site;
    EXPECT_TRUE(holdsImage(0));
    EXPECT_TRUE(holdsImage(2));
    EXPECT_EQ(passes(), 2);
    EXPECT_EQ(fails(), 0);
}

// An SPI-NAND chip on two Quors: the Auto Batch serves the first site only, and
// only that site gets a record line, whatever the other's last single-site run left.
TEST_F(OperatorRunTest, NandBatchRecordsOnlyTheSiteItServed)
{
    std::string bench = "time_scale = 0\n";
    for (int i = 0; i < 2; ++i)
        bench += "[programmer]\nmodel = Quor\nserial = " + std::to_string(123 + i) +
                 "\nfirmware = 7.2.8\n[chip app1]\ntype = W25N01GVxxIG\nsize = 8650752\n";
    start(bench);
    view().engine()->setChipListIsNor(false);
    chooseChip(QStringLiteral("W25N01GVxxIG"));
    const std::vector<uint8_t> image = Pattern(view().engine()->status().programmers.front().chip.BlockSizeInByte, 9);
    loadNandImage(image, 4, 1);

    pressAndRelease(1);  // site 2 alone, no record line
    finishRun();
    ASSERT_NE(row(1).resultCode, 0) << "site 2's run left its code";
    runCommand(ID_AUTO_BATCH);
    EXPECT_EQ(siteLines(), std::vector<std::string>{"Site#1, PASS"});
    EXPECT_EQ(nandBlock(4), image);
}

// The chip picked by hand outlives an unplug and a re-plug: the new engine's
// programmers get it again, File Info shows the image the new engine holds (none
// until a reload) and the next Auto Batch passes on every site. A chip
// the new programmers cannot serve is dropped, and the run asks for one.
TEST_F(OperatorRunTest, ChipChosenByHandIsKeptAcrossAnUnplugAndARePlug)
{
    start(SiteBench(3));
    ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) {
        c.Batch_ProductionOption = kBatchSteps;
        c.chip.ChipTypeName.clear();
        c.chip.ChipJedecID = 0;  // no project names a chip
    }));
    chooseChip(QStringLiteral("W25Q128JV-IQ"));
    loadImage();
    onDialog_ = AcceptSearch;
    programmer(2).unplug();
    QCoreApplication::processEvents();
    finishChipBinding();
    programmer(2).plug();
    QCoreApplication::processEvents();
    finishChipBinding();
    QCoreApplication::processEvents();
    onDialog_ = nullptr;
    ASSERT_EQ(view().engine()->programmerCount(), 3);
    ASSERT_TRUE(view().run().chipTypeSet());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(view().engine()->status().programmers.at(size_t(i)).chip.TypeName, u"W25Q128JV-IQ") << i;
    // The new engine holds no image, though its preferences name the last one:
    // File Info shows none until the image is loaded again.
    EXPECT_TRUE(view().engine()->status().image.fileName.empty());
    for (int value : {1055, 1056, 1059, 1121, 1135, 1139}) EXPECT_EQ(labelText(value), QString()) << value;

    loadImage();
    runCommand(ID_AUTO_BATCH);
    EXPECT_EQ(siteLines(), (std::vector<std::string>{"Site#1, PASS", "Site#2, PASS", "Site#3, PASS"}));
    EXPECT_EQ(passes(), 3);
}

TEST_F(OperatorRunTest, AChipTheNewProgrammersCannotServeIsAskedForAgain)
{
    start(SiteBench(2));
    // A chip no programmer model lists, bound to the sites.
    memory::memory_id unknown;
    for (const memory::memory_id& chip : CChipInfoDb::GetChipList(true, u"Zell"))
        if (chip.TypeName == u"W25Q128JV-IQ") unknown = chip;
    ASSERT_FALSE(unknown.TypeName.empty());
    unknown.TypeName = u"NO-SUCH-CHIP";
    ASSERT_TRUE(view().run().startChipBinding(unknown));
    finishChipBinding();
    onDialog_ = AcceptSearch;
    programmer(1).unplug();
    QCoreApplication::processEvents();
    finishChipBinding();
    onDialog_ = nullptr;
    ASSERT_EQ(view().engine()->programmerCount(), 1);
    EXPECT_FALSE(view().run().chipTypeSet());
    EXPECT_TRUE(anyRowContains(QStringLiteral("NO-SUCH-CHIP is not supported")));
    view().OnCommand(ID_AUTO_BATCH);
    EXPECT_EQ(boxes().back(), u"You need to load project to set chip type.");
}

// The last programmer leaves while an Auto Batch runs on three sites: the program
// ends, and every site that started has its record line first.
TEST_F(OperatorRunTest, TheLastUnplugDuringARunRecordsEveryStartedSite)
{
    prepare(SiteBench(3));
    TransferHold hold(programmer(2));
    giveCommand(ID_AUTO_BATCH);
    ASSERT_TRUE(hold.waitHeld());
    programmer(0).unplug();
    programmer(1).unplug();
    hold.release();
    programmer(2).unplug();
    ASSERT_TRUE(WaitUntil([this] {
        QCoreApplication::processEvents();
        return view().quitRequested();
    }));
    EXPECT_EQ(view().engine(), nullptr);
    const std::vector<std::string> lines = siteLines();
    ASSERT_EQ(lines.size(), 3u);
    for (int site = 0; site < 3; ++site)
        EXPECT_EQ(lines[size_t(site)].rfind("Site#" + std::to_string(site + 1), 0), 0u);
}

}  // namespace
}  // namespace kova::test
