// The engineering console on an emulated Zell with a W25Q80DV: instructions and
// answers, the status monitor on its timer, the busy flag, QPI mode, bad input;
// the command-list and answer-data files.
#include <QCoreApplication>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "EngineeringFiles.h"
#include "LinkFixture.h"
#include "PageFixture.h"
#include "kova/emu/TraceChecks.h"
#include "kova/lib/chiplink.h"
#include "kova/platform/Delay.h"
#include "kova/testsupport/DiskFull.h"
#include "kova/testsupport/ScratchFolder.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {
namespace {

// Operates the page cfgpage_engineering against an emulated programmer and judges it by its texts
// and by the frames that reached the chip. start() attaches a bench, describes the chip, opens the
// page and clears the trace last, so frames() shows only what the test itself caused. single()
// fills the edits and clicks send; the page's calls then pass through LinkProgrammer, which
// refuses them while ctx is busy. The page's timer steps are called directly, so no test waits for
// a timer. The page must go before the USB link is closed, because closing it still sets the
// programmer's IO mode.
class Console : public PageFixture {
protected:
    void SetUp() override { start(kOneZell); }
    // SetUp has already called this once. A test that wants another bench must first drop the page
    // and close the USB link, then call it again.
    void start(const std::string& bench)
    {
        link.attachFor(bench);
        chip.ICType = u"SPI_NOR";
        chip.TypeName = u"W25Q80DV";
        chip.Timeout = 5;
        ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 16, 0));
        ASSERT_TRUE(Dev_SetTargetFlash(3, 0));
        TQ_InitTQCommunicationDll(ctx.get(), &chip, nullptr);
        ASSERT_TRUE(open(u"cfgpage_engineering"));
        programmer().clearTrace();
    }
    void TearDown() override
    {
        page_.reset();
        CUSB_CloseUSB();
    }
    emu::Programmer& programmer() { return emu::Emulator::instance().programmer(0); }
    std::vector<emu::TraceEntry> frames() { return emu::ChipFrames(programmer().trace(), 3); }
    // The step is called by name because the page's class lives in the plug-in and only its base
    // is known here. After a renaming this still compiles, but the call fails and nothing runs;
    // the same holds for listStep.
    void monitorStep() { QMetaObject::invokeMethod(page_.get(), "monitorStep"); }
    void listStep() { QMetaObject::invokeMethod(page_.get(), "listStep"); }
    // Sends one instruction. An empty count means that no answer is read.
    void single(const QString& stream, const QString& count = {}, const QString& seconds = {})
    {
        ctl<QLineEdit>(19000)->setText(stream);
        // A click toggles the box, so it is made only when the box differs from what the count
        // asks for.
        if (checked(19001) != !count.isEmpty()) click(19001);
        ctl<QLineEdit>(19002)->setText(count);
        ctl<QLineEdit>(19004)->setText(seconds);
        click(19005);
    }
    // A test fixture cannot be created without a test body, so this gives it an empty one and lets
    // the console tests hold it as a member.
    struct Link : LinkTest {
        void TestBody() override {}
        void attachFor(const std::string& bench) { attach(bench); }
    } link;
    platform::VirtualTimeScope virtualTime;
};

TEST_F(Console, IdentificationAnswerAndEmptyTokens)
{
    single("9F", "3");
    EXPECT_EQ(text(19014), "ef 40 14 ");
    EXPECT_TRUE(text(19013).startsWith("SR = 00 \t")) << text(19013).toStdString();
    // A token left empty between two commas is sent as 0x00, so the chip gets the three bytes 03
    // 00 00.
    single("03,,00");
    auto f = frames();
    ASSERT_GE(f.size(), 2u);
    // The last frame is the status reading that follows an instruction, so the instruction itself
    // is the one before it.
    const auto head = f[f.size() - 2].headBytes();
    EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.end()), (std::vector<uint8_t>{0x03, 0x00, 0x00}));
    EXPECT_EQ(text(19014), "");
}

TEST_F(Console, MonitorSeesWipClearAfterSectorEraseOnItsTimer)
{
    // The bench from SetUp is replaced by one with a time scale of 1. The page goes first, as in
    // TearDown.
    page_.reset();
    CUSB_CloseUSB();
    start("time_scale = 1\n[programmer]\nmodel = Zell\n[chip socket]\ntype = W25Q80DV\n");
    // The flash ignores an erase without a write enable before it. Status 03 below is the
    // write-enable latch (0x02) plus the busy bit (0x01).
    single("06");
    single("20 00 00 00", "", "2");
    EXPECT_TRUE(text(19013).startsWith("SR = 03")) << text(19013).toStdString();
    int steps = 0;
    // Each round moves the virtual clock by 100 ms and takes one monitor step, for about 10
    // seconds at most. The bound turns a busy bit that never clears into a failure instead of an
    // endless loop.
    while (!text(19013).startsWith("SR = 00") && steps++ < 100) {
        platform::VirtualTimeScope::Advance(std::chrono::milliseconds(100));
        monitorStep();
    }
    EXPECT_LT(steps, 100);
    EXPECT_TRUE(text(19013).contains("seconds elapsed"));
}

TEST_F(Console, NothingReachesTheChipWhileBusyOrForBadInput)
{
    ctx->runtime.setBusy(true);
    single("9F", "3");
    click(19021);
    // The QPI box must fall back to off, as the mode was not set.
    EXPECT_FALSE(checked(19021));
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(text(19015).contains("operation is running"));
    ctx->runtime.setBusy(false);

    // In turn: a byte with the letter O instead of a zero, a count that is too large, a negative
    // count, and a time that is too long.
    for (auto [stream, count, seconds] : {std::tuple{"D8 O1 00 00", "", ""}, std::tuple{"9F", "65537", ""},
                                          std::tuple{"9F", "-1", ""}, std::tuple{"05", "", "3601"}}) {
        // Cleared in each round, so that one box per bad input is checked. After the loop only the
        // last case's message is left, which is why front() is the one naming 3601.
        dialogs.messages.clear();
        single(stream, count, seconds);
        EXPECT_EQ(dialogs.messages.size(), 1) << stream << count << seconds;
    }
    EXPECT_TRUE(dialogs.messages.front().contains("3601"));
    EXPECT_TRUE(frames().empty());
}

TEST_F(Console, ListRowsOnePerTimerStepAndCheckedFirst)
{
    ctl<QLineEdit>(19000)->setText("9F");
    click(19001);
    ctl<QLineEdit>(19002)->setText("2");
    click(19006);
    ctl<QLineEdit>(19000)->setText("05");
    // Switches the answer box off again. The count edit still holds "2", yet the row must show
    // "NONE", since the count applies only with the box on.
    click(19001);
    click(19006);
    ctl<QLineEdit>(19000)->setText("9F");
    click(19001);
    ctl<QLineEdit>(19002)->setText("3");
    click(19006);
    auto* list = ctl<QTreeWidget>(19007);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(1)->text(2), "NONE");
    EXPECT_EQ(list->topLevelItem(1)->text(3), "NONE");

    // Starts the run; 19016 is visible as long as it lasts. A timer step then sends one row, and
    // the button shows the number of rows sent until the last step restores its caption, which is
    // matched as spelled.
    click(19011);
    EXPECT_TRUE(shown(19016));
    QStringList steps;
    for (int i = 0; i < 3; ++i) {
        listStep();
        steps << text(19011);
    }
    EXPECT_EQ(steps, (QStringList{"1", "2", "Send Mutiple command"}));
    EXPECT_FALSE(shown(19016));
    // The answer shown is that of the last row, which reads three bytes, not the two of the first.
    EXPECT_EQ(text(19014), "ef 40 14 ");
    EXPECT_EQ(Opcodes(frames()).size(), 4u);  // three rows and one status reading

    list->topLevelItem(1)->setText(1, "05 ZZ");
    programmer().clearTrace();
    click(19011);
    listStep();
    EXPECT_TRUE(frames().empty()) << "a bad row stops the whole list before it starts";
    EXPECT_TRUE(dialogs.messages.back().contains("Step 2"));
}

TEST_F(Console, ADoubleClickDeletesTheRowUnderItAndRenumbersTheSteps)
{
    for (const char* stream : {"9F", "05", "35"}) {
        ctl<QLineEdit>(19000)->setText(stream);
        click(19006);
    }
    auto* list = ctl<QTreeWidget>(19007);
    // The rows need a real layout, or visualItemRect would give no usable place to click.
    page_->show();
    QCoreApplication::processEvents();
    list->doItemsLayout();
    auto rows = [list] {
        QStringList all;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            all << list->topLevelItem(i)->text(0) + " " + list->topLevelItem(i)->text(1);
        return all;
    };
    // The events go to the viewport, where an item view receives its mouse input and to which
    // visualItemRect's coordinates refer.
    auto doubleClick = [list](QPoint at) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    };
    doubleClick(list->visualItemRect(list->topLevelItem(1)).center());
    EXPECT_EQ(rows(), (QStringList{"1 9F", "2 35"}));

    const QRect last = list->visualItemRect(list->topLevelItem(1));
    // 20 pixels below the last row there is no item, so the double click must not fall back to the
    // selected or nearest one.
    doubleClick(QPoint(last.center().x(), last.bottom() + 20));
    EXPECT_EQ(rows(), (QStringList{"1 9F", "2 35"})) << "outside any row nothing goes";
}

// Mode 5 is set while the box is on. Destroying the page must bring the programmer back to 0, so
// that what runs next does not start in mode 5.
TEST_F(Console, QpiBoxAndClosingSetTheIoMode)
{
    click(19021);
    EXPECT_EQ(programmer().ioMode(), 5);
    page_.reset();
    EXPECT_EQ(programmer().ioMode(), 0);
}

TEST_F(Console, NandChipMonitorReadsTheNandStatus)
{
    // The type is changed after the page was opened, so the page has to look at the chip record
    // when it reads the status. The chip on the bench stays the same; only the opcode sent
    // matters.
    chip.ICType = u"SPI_NAND";
    single("9F", "2");
    const auto f = frames();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back().opcode(), 0x0F) << "get feature";
}

TEST_F(Console, FilesRoundTripAndRefuseCleanly)
{
    ScratchFolder dir;
    for (int i = 0; i < 10; ++i) {
        ctl<QLineEdit>(19000)->setText(QString("%1 00").arg(i));
        click(19006);
    }
    const QString list = QString::fromStdString((dir.path() / "list.ini").string());
    // A file dialog takes one name from this queue, so it is filled again before the next save or
    // load.
    dialogs.files = {list};
    click(19009);
    ctl<QTreeWidget>(19007)->clear();
    // 200 bytes make a line of 599 characters, to show that a long entry is neither cut nor split
    // on its way through the file.
    const QString longStream = QString("AA ").repeated(200).trimmed();
    ctl<QLineEdit>(19000)->setText(longStream);
    for (int i = 0; i < 5; ++i) click(19006);
    dialogs.files = {list};
    click(19009);  // over the 10-row file: asked, then exactly 5 rows
    EXPECT_EQ(dialogs.messages.size(), 1);
    dialogs.files = {list};
    click(19010);
    // The shorter list must replace the file as a whole. Writing its five entries over the old
    // ones would leave entries 6 to 10 behind.
    ASSERT_EQ(ctl<QTreeWidget>(19007)->topLevelItemCount(), 5);
    EXPECT_EQ(ctl<QTreeWidget>(19007)->topLevelItem(4)->text(1), longStream);

    std::ofstream(dir.path() / "bad.ini") << "[Write byte stream]\n1=05\nthis is no entry\n";
    dialogs.files = {QString::fromStdString((dir.path() / "bad.ini").string())};
    click(19010);
    // The message has to name the third line, which is the one that is no entry.
    EXPECT_TRUE(dialogs.messages.back().contains("3")) << dialogs.messages.back().toStdString();
    EXPECT_EQ(ctl<QTreeWidget>(19007)->topLevelItemCount(), 5) << "the list is kept";

    single("9F", "3");
    const auto data = dir.path() / "answer.hex";
    dialogs.files = {QString::fromStdString(data.string())};
    click(19012);
    std::ifstream in(data, std::ios::binary);
    // The .hex name selects Intel HEX. The data record's checksum is the two's complement of its
    // byte sum: 03 + EF + 40 + 14 = 146, low byte 46, which gives BA.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ":020000040000FA\r\n:03000000EF4014BA\r\n:00000001FF\r\n");
    dialogs.files = {QString::fromStdString((dir.path() / "no" / "such.bin").string())};
    const auto before = dialogs.messages.size();
    click(19012);
    EXPECT_EQ(dialogs.messages.size(), before + 1) << "a failed write is reported";
    // So is one into a folder that cannot be searched, whose name cannot even be looked at.
    std::filesystem::create_directory(dir.path() / "closed");
    dialogs.files = {QString::fromStdString((dir.path() / "closed" / "answer.bin").string())};
    {
        ScopedFolderPermissions closed(dir.path() / "closed", ScopedFolderPermissions::Taken::Searching);
        click(19012);
    }
    EXPECT_EQ(dialogs.messages.size(), before + 2);
}

TEST_F(Console, FileDialogsStartWithTheirNamesAndALongListIsRefusedAfterTheChoice)
{
    ScratchFolder dir;
    const QString list = QString::fromStdString((dir.path() / "list.ini").string());
    dialogs.files = {list};
    click(19009);
    dialogs.files = {list};
    click(19010);
    // With nothing queued the dialog returns an empty name, as if cancelled, but the name it
    // offered is still recorded.
    dialogs.files = {};
    click(19012);
    EXPECT_EQ(dialogs.initialNames, (QStringList{"*.ini", "*.ini", "*.bin"}));

    auto* rows = ctl<QTreeWidget>(19007);
    rows->clear();
    // One row more than the limit of 256, put straight into the tree to spare 257 rounds through
    // the edits.
    for (int i = 0; i < 257; ++i)
        rows->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::number(i + 1), "06", "NONE", "NONE"}));
    const QString longList = QString::fromStdString((dir.path() / "long.ini").string());
    dialogs.initialNames.clear();
    dialogs.messages.clear();
    dialogs.files = {longList};
    click(19009);
    EXPECT_EQ(dialogs.initialNames, QStringList{"*.ini"}) << "the file is chosen first";
    EXPECT_EQ(dialogs.messages, QStringList{"Maxmum commands are 256 items"});
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "long.ini")) << "nothing written";
}

TEST_F(Console, TheCommandListsColumnsStartAtTheirShares)
{
    page_->show();
    QCoreApplication::processEvents();
    auto* list = ctl<QTreeWidget>(19007);
    const int w = list->viewport()->width();
    ASSERT_GT(w, 0);
    // The second column takes what integer division leaves over, so the four fill the viewport
    // exactly: a width of 500 gives 83, 251, 83 and 83.
    const int expected[4] = {w / 6, w - 3 * (w / 6), w / 6, w / 6};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list->columnWidth(i), expected[i]) << i;
}

TEST_F(Console, ClosingWhileBusyLeavesTheIoModeAlone)
{
    click(19021);
    ASSERT_EQ(programmer().ioMode(), 5);
    ctx->runtime.setBusy(true);
    page_.reset();
    EXPECT_EQ(programmer().ioMode(), 5) << "the host refused: the operation owns the programmer";
    ctx->runtime.setBusy(false);
}

TEST(EngineeringFiles, Records)
{
    using cfgpage::IntelHexText;
    using cfgpage::SRecordText;
    const std::vector<uint8_t> id{0xEF, 0x40, 0x18};
    EXPECT_EQ(IntelHexText(id), ":020000040000FA\r\n:03000000EF4018B6\r\n:00000001FF\r\n");
    // The count 08 covers four address bytes, three data bytes and the checksum. The checksum is
    // the one's complement: 08 + EF + 40 + 18 = 14F, low byte 4F, which gives B0.
    EXPECT_EQ(SRecordText(id), "S30800000000EF4018B0\r\n");
    // Without data Intel HEX still has its address and end records, while the S-record text is
    // empty.
    EXPECT_EQ(IntelHexText({}), ":020000040000FA\r\n:00000001FF\r\n");
    EXPECT_EQ(SRecordText({}), "");
    const std::string big = IntelHexText(std::vector<uint8_t>(65536, 0x11));
    // 65536 bytes at 16 per record make 4096 data records; the other three lines are two address
    // records and the end record. The second address record is written on reaching 64 KiB although
    // no data follows it.
    EXPECT_EQ(std::count(big.begin(), big.end(), '\n'), 4096 + 3);
    EXPECT_NE(big.find("\r\n:020000040001F9\r\n:00000001FF\r\n"), std::string::npos);
    const std::string s33 = SRecordText(std::vector<uint8_t>(33, 0));
    // A record holds 32 bytes, so the 33rd starts a second one at address 0x20 with a count of 4 +
    // 1 + 1 = 6.
    EXPECT_EQ(s33.substr(s33.find('\n') + 1, 14), "S3060000002000");
    // The extension is compared without regard to case and taken from the file name only, so
    // "dir.mot/data" counts as raw.
    EXPECT_EQ(cfgpage::SelectDataFileFormat("data.Hex"), cfgpage::DataFormat::IntelHex);
    EXPECT_EQ(cfgpage::SelectDataFileFormat("data.s28"), cfgpage::DataFormat::Raw);
    EXPECT_EQ(cfgpage::SelectDataFileFormat("dir.mot/data"), cfgpage::DataFormat::Raw);
    EXPECT_EQ(cfgpage::SelectDataFileFormat("x.MOT"), cfgpage::DataFormat::SRecord);
}

TEST_F(Console, Screenshot) { screenshot("cfgpage_engineering"); }

}  // namespace
}  // namespace kova::test
