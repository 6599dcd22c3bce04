// The log window (word rules, the 1000-line flush into the saved log, Save Log, a
// cable event after a start-button run, a refused command, the program's end during a
// run) and the record file "log.txt" (its lines, whole lines after a writer is killed).
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QHeaderView>
#include <QRegularExpression>
#include <QScrollBar>
#include <chrono>
#include <csignal>

#include "ProductionFixture.h"
#include "ProductionTexts.h"
#include "SiteBenchFixture.h"
#include "kova/platform/AppendFile.h"
#include "kova/testsupport/DiskFull.h"
#include "kova/testsupport/EngineEndHook.h"
#include "kova/testsupport/Screenshots.h"

namespace kova::test {
namespace {

using namespace production;
using ui::ClassifyLogLine;
using ui::LogRules;

TEST(ProductionLogRules, FirstMatchingWordDecides)
{
    const QColor red(255, 0, 0), white(255, 255, 255), black(0, 0, 0), yellow(255, 255, 0), green(0, 128, 0),
        orange(255, 165, 0);
    struct Case {
        const char* text;
        int icon;
        QColor background, foreground;
        bool alert;
    };
    const Case cases[] = {
        {"Error: Programming Failed.", 2, red, white, true},
        {"P3- Error: Programming Failed.", 2, red, white, true},
        {"Please restart this program.", 2, red, white, true},
        {"Warning: chip OK", 0, yellow, black, false},
        {"Operation completed.", 5, white, black, false},
        {"12 seconds elapsed", 5, white, black, false},
        {"USB OK.", 6, green, white, false},
        {"Identical", 6, green, white, false},
        {"Image Loaded", 6, green, white, false},
        {"Windows version: Linux 6.1", 6, green, white, false},
        {"VCC 3.5V is applied.", 0, orange, black, false},
        {"24MHz SPI clock is applied.", 0, orange, black, false},
        // The main program's own words colour nothing here.
        {"Current Standalone Project: a.kprj", 1, white, black, false},
        {"Start logging ...", 1, white, black, false},
    };
    for (const Case& c : cases) {
        const ui::LogLineStyle style = ClassifyLogLine(QString::fromLatin1(c.text), LogRules::Production);
        EXPECT_EQ(style.icon, c.icon) << c.text;
        EXPECT_EQ(style.background, c.background) << c.text;
        EXPECT_EQ(style.text, c.foreground) << c.text;
        EXPECT_EQ(style.alert, c.alert) << c.text;
    }
}

TEST(ProductionRecordLines, TextPerResultCode)
{
    const std::pair<uint8_t, const char*> cases[] = {
        {0x01, "Site#3, PASS"},
        {0x10, "Site#3, FAIL  Program Fail"},
        {0x20, "Site#3, FAIL  Verify Fail"},
        {0x30, "Site#3, FAIL  Blank Fail"},
        {0x40, "Site#3, FAIL  Erase Fail"},
        {0x50, "Site#3, FAIL  Send Specific data Fail"},
        {0x60, "Site#3, FAIL  Read Fail"},
        {0x70, "Site#3, FAIL  Identify Fail"},
        {0x00, ""},
        {0x02, ""},
        {0xFF, ""},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(SiteRecordText(2, code), QString::fromLatin1(text)) << int(code);
    EXPECT_EQ(FormatTimeStamp(QDateTime(QDate(2024, 1, 5), QTime(13, 7, 9))), QStringLiteral("2024-Jan-05 13:07:09\t"));
    EXPECT_EQ(FormatTimeStamp(QDateTime(QDate(2025, 12, 31), QTime(0, 0, 0))), QStringLiteral("2025-Dec-31 00:00:00\t"));
}

TEST(ProductionRecordFile, KilledWriterLeavesWholeLines)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / "log.txt";
    // Each append is a batch's eight lines.
    const QString stamp = FormatTimeStamp(QDateTime(QDate(2024, 1, 5), QTime(13, 7, 9)));
    std::string tally;
    for (int site = 0; site < 8; ++site)
        tally += (stamp + SiteRecordText(site, site == 5 ? 0x20 : 0x01) + QStringLiteral("\r\n")).toStdString();
    // The writer says once it has written a while, and goes on writing.
    int written[2];
    ASSERT_EQ(::pipe(written), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(written[0]);
        platform::AppendFile out;
        if (!out.open(file, platform::AppendFile::Start::Truncate)) ::_exit(1);
        for (size_t total = 0;;) {
            out.append(tally);
            if (total < 20000 && (total += tally.size()) >= 20000) (void)!::write(written[1], "w", 1);
        }
    }
    ::close(written[1]);
    // Kill it in the middle of its work once it has written a while.
    pollfd said{written[0], POLLIN, 0};
    char word = 0;
    const bool wrote =
        ::poll(&said, 1, int(std::chrono::milliseconds(kWaitLimit).count())) == 1 && ::read(written[0], &word, 1) == 1;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(written[0]);
    ASSERT_TRUE(wrote) << "the writer wrote nothing in time";
    const std::string text = ReadFile(file);
    ASSERT_GE(text.size(), 20000u);
    // Every append before the one the kill interrupted is whole. The system may cut
    // that one write where it cuts a write of a killed process, at a page boundary,
    // but never between the lines of one append.
    const size_t whole = text.size() / tally.size() * tally.size();
    for (size_t at = 0; at < whole; at += tally.size()) ASSERT_EQ(text.compare(at, tally.size(), tally), 0) << at;
    EXPECT_EQ(text.substr(whole), tally.substr(0, text.size() - whole));
    if (whole != text.size()) {
        EXPECT_EQ(text.size() % size_t(::sysconf(_SC_PAGESIZE)), 0u) << "an append cut at " << text.size();
    }
    const QRegularExpression line(QStringLiteral("^2024-Jan-05 13:07:09\tSite#[1-8], (PASS|FAIL  Verify Fail)$"));
    for (const std::string& one : CrLfLines(tally))
        EXPECT_TRUE(line.match(QString::fromStdString(one)).hasMatch()) << one;
}

class LogWindowTest : public ProductionFixture {
protected:
    void SetUp() override
    {
        ProductionFixture::SetUp();
        start(ZellsBench(2));
    }
    void fillTo(int rows)
    {
        for (int i = log().rowCount(); i < rows; ++i) view().AppendLog(QStringLiteral("line %1").arg(i + 1), false);
    }
};

TEST_F(LogWindowTest, ConnectionLinesAndRecordLine)
{
    EXPECT_EQ(rowOf(QStringLiteral("Start logging ...")), rowOf(QStringLiteral("Checking Windows version ....")) - 1);
    EXPECT_LT(rowOf(QStringLiteral("Checking USB connnection ....")), rowOf(QStringLiteral("USB OK.")));
    EXPECT_EQ(recordLines(), (std::vector<std::string>{"USB communication = true"}));
    const std::string raw = ReadFile(view().run().recordFilePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-[A-Z][a-z]{2}-\\d\\d \\d\\d:\\d\\d:\\d\\d\t"))
                    .match(QString::fromStdString(raw))
                    .hasMatch())
        << raw;
}

// A report list without a column header: its rows start at its top edge.
TEST_F(LogWindowTest, TheListHasNoColumnHeader)
{
    frame_->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(log().header()->isVisible());
    EXPECT_EQ(log().viewport()->geometry().top(), log().contentsRect().top());
}

TEST_F(LogWindowTest, FlushAtThousandLinesIntoTheSavedLog)
{
    const fs::path saved = root_ / "work" / "new-log.txt";  // a new file may be chosen
    prompt_.queueFile(saved.u16string());
    frame_->action(ID_SAVE_LOG)->trigger();
    ASSERT_EQ(prompt_.fileRequests().size(), 1u);
    EXPECT_TRUE(prompt_.fileRequests()[0].save);
    EXPECT_EQ(prompt_.fileRequests()[0].filter, u"Txt File (*.txt)|*.txt|");
    EXPECT_TRUE(hasRow(QStringLiteral("Activate log save to ") + QString::fromStdString(saved.string()) +
                       QStringLiteral("\n")));
    EXPECT_FALSE(fs::exists(saved));  // nothing is written when it is chosen
    fillTo(1000);
    const std::vector<QString> before = log().rowTexts();
    view().AppendLog(QStringLiteral("line 1001"), false);
    EXPECT_EQ(log().rowCount(), 1);
    EXPECT_EQ(log().rowText(0), QStringLiteral("line 1001"));
    const std::vector<std::string> written = CrLfLines(ReadFile(saved));
    ASSERT_EQ(written.size(), 1000u);
    for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(QString::fromStdString(written[i]), before[i]) << i;
    // The next flush appends; the end of the program appends what is left.
    fillTo(1000);
    view().AppendLog(QStringLiteral("after"), false);
    view().OnDestroy();
    EXPECT_EQ(CrLfLines(ReadFile(saved)).size(), 2001u);
}

TEST_F(LogWindowTest, WithoutSavedLogTheLinesAreDropped)
{
    fillTo(1000);
    view().AppendLog(QStringLiteral("next"), false);
    EXPECT_EQ(log().rowCount(), 1);
    // An empty text adds nothing.
    view().AppendLog(QString(), false);
    EXPECT_EQ(log().rowCount(), 1);
}

// A saved log that cannot be written (its folder missing): the window keeps its
// lines and says why; once the file can be written, the next flush saves them all.
TEST_F(LogWindowTest, ASavedLogThatCannotBeWrittenLeavesTheLinesInTheWindow)
{
    const fs::path saved = root_ / "missing" / "log.txt";
    prompt_.queueFile(saved.u16string());
    view().OnSaveLog();
    fillTo(1000);
    const std::vector<QString> kept = log().rowTexts();
    view().AppendLog(QStringLiteral("goes on"), false);
    ASSERT_EQ(log().rowCount(), 1002);
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(log().rowText(int(i)), kept[i]) << i;
    EXPECT_EQ(log().rowText(1000), QStringLiteral("Warning: The log lines were not saved: Cannot open ") +
                                       QString::fromStdString(saved.string()) +
                                       QStringLiteral(": No such file or directory. They stay in this window."));
    EXPECT_EQ(log().rowText(1001), QStringLiteral("goes on"));
    EXPECT_FALSE(fs::exists(root_ / "missing"));
    // A cancelled choice keeps the path as it was.
    view().OnSaveLog();
    EXPECT_EQ(view().savedLogPath(), saved.u16string());

    fs::create_directories(saved.parent_path());
    fillTo(2000);
    const std::vector<QString> before = log().rowTexts();
    view().AppendLog(QStringLiteral("after"), false);
    EXPECT_EQ(log().rowCount(), 1);
    const std::vector<std::string> written = CrLfLines(ReadFile(saved));
    ASSERT_EQ(written.size(), 2000u);
    for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(QString::fromStdString(written[i]), before[i]) << i;

    // At the program's end the window goes: a failed write is shown in a box.
    fs::remove_all(saved.parent_path());
    view().OnDestroy();
    ASSERT_EQ(prompt_.texts().size(), 1u);
    EXPECT_EQ(QString::fromStdU16String(prompt_.texts()[0]),
              QStringLiteral("Warning: The log lines were not saved: Cannot open ") +
                  QString::fromStdString(saved.string()) + QStringLiteral(": No such file or directory."));
}

// A saved log that cannot be written through a long shift (a full disk): the window
// keeps the lines it could not save, but not without end: the oldest go, and one
// notice at the window's top keeps their running total. Once the disk has room the
// next flush writes the lines the window holds, each once and in order.
TEST_F(LogWindowTest, AFullDiskThroughALongShiftKeepsTheWindowBoundedAndCountsWhatWent)
{
    const fs::path saved = root_ / "work" / "saved.txt";
    WriteFile(saved, "earlier\r\n");
    prompt_.queueFile(saved.u16string());
    view().OnSaveLog();
    const QRegularExpression dropped(
        QStringLiteral("^Warning: The (\\d+) oldest log lines were not saved and have been removed from this window\\.$"));
    auto notices = [&] {
        std::vector<int> at;
        for (int row = 0; row < log().rowCount(); ++row)
            if (log().rowText(row).contains(QStringLiteral("oldest log line"))) at.push_back(row);
        return at;
    };
    int inserted = log().rowCount();
    QObject::connect(&log().model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    // Once there, the notice is never among the rows that go.
    bool noticeShown = false, noticeRemoved = false;
    QObject::connect(&log().model(), &QAbstractItemModel::rowsAboutToBeRemoved,
                     [&](const QModelIndex&, int first, int) { noticeRemoved |= noticeShown && first == 0; });
    int line = 0;
    // The lines come as the engine's queued lines do, a few at a time.
    auto shift = [&](int lines) {
        int peak = 0;
        for (const int end = line + lines; line < end;) {
            std::vector<std::u16string> queued;
            for (int i = 0; i < 40; ++i) queued.push_back(QStringLiteral("line %1").arg(++line).toStdU16String());
            log().AppendLogLines(queued);
            noticeShown = noticeShown || dropped.match(log().rowText(0)).hasMatch();
            peak = std::max(peak, log().rowCount());
        }
        return peak;
    };
    int firstPeak = 0, secondPeak = 0;
    {
        const ScopedFileSizeLimit full(fs::file_size(saved));
        firstPeak = shift(8000);
        secondPeak = shift(8000);
    }
    EXPECT_EQ(ReadFile(saved), "earlier\r\n");
    EXPECT_LT(firstPeak, 8000);
    EXPECT_LT(secondPeak, firstPeak + 100) << "the window does not grow with the shift";
    EXPECT_FALSE(noticeRemoved);
    ASSERT_EQ(notices(), std::vector<int>{0}) << "one notice, at the top";
    const auto total = dropped.match(log().rowText(0));
    ASSERT_TRUE(total.hasMatch()) << log().rowText(0).toStdString();
    EXPECT_EQ(inserted, total.captured(1).toInt() + log().rowCount())
        << "every line is in the window or counted as gone";
    // What stays are the newest lines, in order, up to the last.
    std::vector<int> numbers;
    for (const QString& row : log().rowTexts())
        if (row.startsWith(QStringLiteral("line "))) numbers.push_back(row.mid(5).toInt());
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), line);
    // Each row kept its colours as the rows before it went.
    for (int row = 0; row < log().rowCount(); ++row)
        ASSERT_EQ(log().model().rowBkColor(row),
                  log().rowText(row).startsWith(QStringLiteral("Warning:")) ? QColor(255, 255, 0) : QColor(255, 255, 255))
            << row;
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << i;

    // Room again: the next flush saves what the window holds, and only that.
    const std::vector<QString> unsaved = log().rowTexts();
    while (log().rowCount() > 1) view().AppendLog(QStringLiteral("line %1").arg(++line), false);
    std::vector<std::string> expected{"earlier"};
    for (const QString& row : unsaved) expected.push_back(row.toStdString());
    for (int n = numbers.back() + 1; n < line; ++n) expected.push_back("line " + std::to_string(n));
    EXPECT_EQ(CrLfLines(ReadFile(saved)), expected);
    EXPECT_EQ(log().rowText(0), QStringLiteral("line %1").arg(line));
}

// The lines let go are counted in one notice at the window's top: a single line is
// "line", and the next lines let go add to the same notice.
TEST_F(LogWindowTest, TheNoticeOfLinesLetGoKeepsOneRunningTotal)
{
    prompt_.queueFile((root_ / "missing" / "log.txt").u16string());
    view().OnSaveLog();
    fillTo(5000);
    const QString second = log().rowText(1);
    view().AppendLog(QStringLiteral("next"), false);
    EXPECT_EQ(log().rowText(0),
              QStringLiteral("Warning: The 1 oldest log line was not saved and has been removed from this window."));
    EXPECT_EQ(log().rowText(1), second) << "the oldest line went";
    fillTo(6000);
    view().AppendLog(QStringLiteral("next"), false);
    EXPECT_EQ(log().rowText(0), QStringLiteral("Warning: The 1001 oldest log lines were not saved and have been "
                                               "removed from this window."));
    int notices = 0;
    for (const QString& row : log().rowTexts()) notices += row.contains(QStringLiteral("oldest log line")) ? 1 : 0;
    EXPECT_EQ(notices, 1);
}

// A programmer plugged or unplugged: the connection check starts the window afresh
// and the saved log is chosen again, but first the lines not saved yet are appended
// to it (or, when it cannot be written, stay in the window), and the window says
// that saving stopped.
TEST_F(LogWindowTest, ACableEventSavesTheLinesNotSavedYetAndSaysSavingStopped)
{
    const QString stopped = QStringLiteral("Warning: The log is no longer saved after the change of programmers. "
                                           "Choose Save Log again to save it.");
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "saved log writable" : "saved log not writable");
        const fs::path saved = root_ / (writable ? "work" : "missing") / "cable.txt";
        prompt_.queueFile(saved.u16string());
        view().OnSaveLog();
        fillTo(writable ? 1500 : 500);  // a writable log has taken the first 1000 lines
        const std::vector<QString> unsaved = log().rowTexts();
        const std::vector<std::string> before = CrLfLines(ReadFile(saved));
        programmer(1).unplug();
        settle();
        ASSERT_EQ(view().engine()->programmerCount(), 1);
        EXPECT_TRUE(view().savedLogPath().empty());
        EXPECT_TRUE(hasRow(stopped));
        // (Lines the engine queued may follow the test's own.)
        const std::vector<QString> now = log().rowTexts();
        const std::vector<std::string> written = CrLfLines(ReadFile(saved));
        if (writable) {
            std::vector<std::string> expected = before;
            for (const QString& row : unsaved) expected.push_back(row.toStdString());
            ASSERT_GE(written.size(), expected.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.begin()));
            EXPECT_FALSE(anyRowContains(QStringLiteral("line "))) << "the window starts afresh";
        } else {
            EXPECT_FALSE(fs::exists(saved));
            ASSERT_GT(now.size(), unsaved.size());
            EXPECT_TRUE(std::equal(unsaved.begin(), unsaved.end(), now.begin())) << "the lines stay in the window";
            EXPECT_TRUE(std::any_of(now.begin() + ptrdiff_t(unsaved.size()), now.end(), [](const QString& row) {
                return row.endsWith(QStringLiteral(" They stay in this window."));
            }));
        }
        // Nothing more goes to the file until the saved log is chosen again.
        programmer(1).plug();
        settle();
        ASSERT_EQ(view().engine()->programmerCount(), 2);
        EXPECT_EQ(CrLfLines(ReadFile(saved)), written);
        EXPECT_FALSE(hasRow(stopped)) << "saving had stopped already";
        log().ResetLog();
    }
}

TEST_F(LogWindowTest, AnErrorLineAlertsWithoutHoldingTheWindow)
{
    const int alerts = log().alertCount();
    view().AppendLog(QStringLiteral("Error: Programming Failed."), false);
    EXPECT_EQ(log().alertCount(), alerts + 1);
    EXPECT_EQ(log().model().rowBkColor(log().rowCount() - 1), QColor(255, 0, 0));
}

TEST_F(LogWindowTest, RecordFileThatCannotBeWrittenLeavesTheWindowWorking)
{
    frame_.reset();
    const fs::path record = root_ / "user" / "Kovatron" / "log.txt";
    fs::remove(record);
    fs::create_directories(record);  // a folder where the file should be
    frame_ = std::make_unique<CMainFrame>();
    frame_->show();
    view().OnInitialUpdate();
    EXPECT_TRUE(hasRow(QStringLiteral("USB OK.")));
    // The operator is told, with the file and the reason.
    const QString told =
        QStringLiteral("Error: The line \"USB communication = true\" is not in the record file: Cannot "
                       "open ") +
        QString::fromStdString(record.string()) + QStringLiteral(": Is a directory.");
    EXPECT_TRUE(hasRow(told));
    EXPECT_EQ(log().model().rowBkColor(rowOf(told)), QColor(255, 0, 0));
    // Wider than the window: it can be read whole at once, and after shorter lines.
    EXPECT_EQ(rowCutOff(rowOf(told)), "");
    EXPECT_FALSE(view().run().writeRecordLine(QStringLiteral("USB communication = true")));
    view().AppendLog(QStringLiteral("still logging"), false);
    EXPECT_TRUE(hasRow(QStringLiteral("still logging")));
    EXPECT_EQ(rowCutOff(rowOf(told)), "");
    SaveScreenshot(log(), QStringLiteral("kvproduction-log-wide-line"));
    log().horizontalScrollBar()->setValue(log().horizontalScrollBar()->maximum());
    SaveScreenshot(log(), QStringLiteral("kvproduction-log-wide-line-end"));
}

// A start-button run writes no record line: with Save Log chosen, the saved log is
// its only record. Its lines wait in the engine's queue for the window's log ticks.
class SavedRunLogTest : public SiteBenchFixture {
protected:
    // A row as the run's text: no time stamp, and the elapsed time without its value.
    static std::string RunText(const std::string& row)
    {
        const size_t stamp = row.find(":    ");
        const std::string text = stamp == std::string::npos ? row : row.substr(stamp + 5);
        static const QRegularExpression elapsed(QStringLiteral("^[0-9.e+-]+ seconds elapsed\\.$"));
        return elapsed.match(QString::fromStdString(text)).hasMatch() ? "<n> seconds elapsed." : text;
    }
    static std::vector<std::string> RunTexts(const std::vector<std::string>& rows)
    {
        std::vector<std::string> out;
        for (const std::string& row : rows) out.push_back(RunText(row));
        return out;
    }
    std::vector<std::string> windowRows()
    {
        std::vector<std::string> out;
        for (const QString& row : log().rowTexts()) out.push_back(row.toStdString());
        return out;
    }
    // The saved log as the program's end leaves it: the window's rows `shown` first,
    // then a start-button run's last lines, once each, and nothing left queued.
    static void ExpectSavedAtTheEnd(const fs::path& saved, const std::vector<std::string>& shown)
    {
        const std::vector<std::string> written = CrLfLines(ReadFile(saved));
        ASSERT_GE(written.size(), shown.size());
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), written.begin())) << "the window's rows come first";
        const std::vector<std::string> run = RunTexts({written.begin() + ptrdiff_t(shown.size()), written.end()});
        for (const char* line : {"P1- Verify OK.", "Operation completed. ", "<n> seconds elapsed."})
            EXPECT_EQ(std::count(run.begin(), run.end(), line), 1) << line;
        EXPECT_EQ(MessageLineCount(), 0u);
    }
};

// A programmer unplugged or plugged before the ticks have moved a run's last lines,
// the re-check at once or (a change during the run) at the tick after the run: the
// window saves the run's lines with its own rows, once each and in order, before it
// starts afresh, and none of them follows in the new window. An arrival's notice
// comes after the lines queued before it.
TEST_F(SavedRunLogTest, ACableEventAfterAStartButtonRunSavesEveryLineOfTheRun)
{
    // A third programmer, not plugged in yet.
    prepare(SiteBench(2) + "[programmer]\nmodel = Zell\nserial = 600102\nfirmware = 7.2.8\nplugged = no\n"
                           "[chip app1]\ntype = W25Q128JV\n");
    // The run's lines as the window's ticks show them.
    const int before = log().rowCount();
    pressAndRelease(0);
    finishRun();
    while (MessageLineCount() > 0) view().OnLogPollTimer();
    const std::vector<std::string> all = RunTexts(windowRows());
    const std::vector<std::string> run(all.begin() + before, all.end());
    for (const char* line : {"P1- Verify OK.", "Operation completed. ", "<n> seconds elapsed."})
        ASSERT_EQ(std::count(run.begin(), run.end(), line), 1) << line;

    struct Case {
        const char* name;
        size_t programmer;
        bool arrival;
        bool duringRun;
        int programmersAfter;
    };
    const Case cases[] = {
        {"unplugged after the run", 1, false, false, 1},
        {"plugged after the run", 1, true, false, 2},
        {"plugged during the run", 2, true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path saved = root_ / "work" / (std::string(c.name) + ".txt");
        prompt_.queueFile(saved.u16string());
        view().OnSaveLog();
        const std::vector<std::string> shown = windowRows();
        std::optional<TransferHold> hold;
        if (c.duringRun) hold.emplace(programmer(0));
        ASSERT_EQ(MessageLineCount(), 0u) << "nothing is queued before the run";
        pressAndRelease(0);
        if (hold) {
            ASSERT_TRUE(hold->waitHeld());
        } else {
            finishRun();
        }
        const size_t queued = MessageLineCount();
        ASSERT_GT(queued, 0u) << "the run's lines wait for the log tick";
        onDialog_ = AcceptSearch;
        if (c.arrival)
            programmer(c.programmer).plug();
        else
            programmer(c.programmer).unplug();
        QCoreApplication::processEvents();
        if (hold) {
            ASSERT_TRUE(view().recheckDue()) << "the change waits for the run";
            hold->release();
            finishRun();
            ASSERT_TRUE(view().recheckDue());
            ASSERT_GT(MessageLineCount(), 0u) << "the run's last lines wait for the log tick";
            view().OnLogPollTimer();
        }
        finishChipBinding();
        onDialog_ = nullptr;
        ASSERT_EQ(view().engine()->programmerCount(), c.programmersAfter);
        EXPECT_TRUE(view().savedLogPath().empty());

        const std::vector<std::string> written = CrLfLines(ReadFile(saved));
        ASSERT_GE(written.size(), shown.size());
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), written.begin())) << "the window's rows come first";
        // Then the run's lines, an arrival's notice after those queued before it.
        std::vector<std::string> expected = run;
        ASSERT_LE(queued, expected.size());
        if (c.arrival)
            expected.insert(expected.begin() + ptrdiff_t(queued),
                            "A Kovatron Programmer is plugged in, please wait while initilising ... ");
        EXPECT_EQ(RunTexts({written.begin() + ptrdiff_t(shown.size()), written.end()}), expected);
        // The ticks that follow find nothing of the run.
        while (MessageLineCount() > 0) view().OnLogPollTimer();
        EXPECT_FALSE(anyRowContains(QStringLiteral("P1- Verify OK.")));
        EXPECT_FALSE(anyRowContains(QStringLiteral("Operation completed.")));
        EXPECT_EQ(CrLfLines(ReadFile(saved)), written) << "nothing more is saved";
        loadImage();  // the new engine holds none
    }
}

// The last programmer unplugged before the ticks have moved a run's last lines: the
// program ends without its engine, and the saved log still gets the window's rows
// and every line of the run, once each and in order.
TEST_F(SavedRunLogTest, TheLastProgrammerUnpluggedAfterARunSavesEveryLineOfTheRun)
{
    prepare(SiteBench(1));
    const fs::path saved = root_ / "work" / "saved.txt";
    prompt_.queueFile(saved.u16string());
    view().OnSaveLog();
    const std::vector<std::string> shown = windowRows();
    pressAndRelease(0);
    finishRun();
    ASSERT_GT(MessageLineCount(), 0u) << "the run's lines wait for the log tick";
    bool quit = false;
    QObject::connect(&view(), &CKvProductionView::quit, [&quit] { quit = true; });
    programmer(0).unplug();
    ASSERT_TRUE(WaitUntil([&quit] {
        QCoreApplication::processEvents();
        return quit;
    })) << "the removal never ended the program";
    ASSERT_EQ(view().engine(), nullptr);
    view().OnDestroy();  // as the program does once its loop has ended

    ExpectSavedAtTheEnd(saved, shown);
}

// A command refused as not ready (an image larger than the chip, loaded whole)
// starts the window afresh with "Error: Operation Aborted." and its hints, and the
// reason the readiness check gave follows them at the log tick. A start-button
// run's lines, queued before the command, are saved with the window they belong to.
// Nothing is written to the chip and no record line is written.
TEST_F(SavedRunLogTest, ARefusedCommandShowsItsReasonInTheFreshWindow)
{
    prepare(SiteBench(1));
    loadImageFile(writeFile("large.bin", std::vector<uint8_t>(17u << 20, 0x5A)));  // for a 16 MiB chip
    const fs::path saved = root_ / "work" / "saved.txt";
    prompt_.queueFile(saved.u16string());
    view().OnSaveLog();
    const std::vector<uint8_t> chip = programmer(0).chipContent(0);
    const std::vector<std::string> records = recordLines();
    const std::string reason = "File size larger than chip size.";
    const std::vector<std::string> refusal = {
        "Error: Operation Aborted.", "Hint: device type might not be supported yet.",
        "Hint: memory device might not be present.", "Hint: Programmer might not be present..", reason};

    struct Case {
        const char* name;
        int command;
        bool choosesPath;
    };
    const Case cases[] = {{"Batch", ID_AUTO_BATCH, false}, {"Set Project Path", ID_SET_PROJECT_PATH, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = CrLfLines(ReadFile(saved));
        const std::vector<std::string> shown = windowRows();
        pressAndRelease(0);
        finishRun();
        const size_t queued = MessageLineCount();
        ASSERT_GT(queued, 0u) << "the start-button run's lines wait for the log tick";
        if (c.choosesPath) prompt_.queueFile((root_ / "work" / "next.kprj").u16string());
        giveCommand(c.command);
        EXPECT_FALSE(view().anyCommandOpen());

        // The window as it stood and the run's lines, saved before the fresh start.
        const std::vector<std::string> written = CrLfLines(ReadFile(saved));
        ASSERT_EQ(written.size(), before.size() + shown.size() + queued);
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), written.begin() + ptrdiff_t(before.size())));
        EXPECT_EQ(RunText(written.back()), "<n> seconds elapsed.");
        // The fresh window: the refusal, then its reason at the tick.
        while (MessageLineCount() > 0) view().OnLogPollTimer();
        EXPECT_EQ(RunTexts(windowRows()), refusal);
    }
    EXPECT_EQ(programmer(0).chipContent(0), chip);
    EXPECT_EQ(recordLines(), records);
    // Each refusal's reason reaches the saved log once, with its window.
    view().OnDestroy();
    const std::vector<std::string> written = RunTexts(CrLfLines(ReadFile(saved)));
    EXPECT_EQ(std::count(written.begin(), written.end(), reason), 2);
    ASSERT_GE(written.size(), refusal.size());
    EXPECT_TRUE(std::equal(refusal.begin(), refusal.end(), written.end() - ptrdiff_t(refusal.size())));
}

// The program ends while a start-button run goes on: the engine's end waits for the
// run, whose last lines are queued meanwhile; the saved log gets them after the
// window's rows, once each. A programmer plugged in as it ends starts nothing.
TEST_F(SavedRunLogTest, TheProgramEndingDuringARunSavesTheLinesTheRunQueuesAsItEnds)
{
    // The hold outlives this body: an engine made after it would end in the tear-down.
    const auto hold = std::make_shared<std::optional<TransferHold>>();
    RunController::SetEngineMaker([hold] {
        return std::make_unique<EngineEndHook>(
            engine::CreateEngine(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1, engine::EngineMode::Production),
            [hold] {
                if (*hold) (*hold)->release();
            });
    });
    prepare(SiteBench(1) + "[programmer]\nmodel = Zell\nserial = 600101\nfirmware = 7.2.8\nplugged = no\n");
    const fs::path saved = root_ / "work" / "saved.txt";
    prompt_.queueFile(saved.u16string());
    view().OnSaveLog();
    const std::vector<std::string> shown = windowRows();
    hold->emplace(programmer(0));
    pressAndRelease(0);
    ASSERT_TRUE((*hold)->waitHeld());
    programmer(1).plug();  // its notice reaches the window as the engine goes
    view().OnDestroy();    // the run goes on as the engine goes

    EXPECT_EQ(view().engine(), nullptr);
    EXPECT_TRUE(holdsImage(0));
    ExpectSavedAtTheEnd(saved, shown);
}

}  // namespace
}  // namespace kova::test
