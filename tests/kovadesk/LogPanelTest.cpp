// The operation log: the word rules, stamping, the lines that come through the
// message queue, and saving the log (appended to what the file holds, a file that
// cannot be written reported in red).
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>

#include "DeskFixture.h"
#include "kova/testsupport/Screenshots.h"

namespace kova::test {
namespace {

using ui::ClassifyLogLine;

TEST(LogLineStyle, FirstMatchingWordRuleWins)
{
    const QColor red(0xFF, 0, 0), white(0xFF, 0xFF, 0xFF), yellow(0xFF, 0xFF, 0), black(0, 0, 0),
        green(0, 0x80, 0), orange(0xFF, 0xA5, 0);
    struct Case {
        const char* text;
        std::optional<QColor> background, foreground;
        int icon;
        bool alert;
    } cases[] = {
        {"Error: Programming Failed.", red, white, 2, true},
        {"Please restart this program.", red, white, 2, true},
        {"Warning: OK was not reached", yellow, black, 0, false},
        {"Operation completed. ", std::nullopt, std::nullopt, 5, false},
        {"3 seconds elapsed.", std::nullopt, std::nullopt, 5, false},
        {"Programming OK.", green, white, 6, false},
        {"Identical", green, white, 6, false},
        {"image.bin Loaded.", green, white, 6, false},
        {"VCC 3.5V is applied.", orange, black, 0, false},
        {"error: lower case is plain", std::nullopt, std::nullopt, 1, false},
    };
    for (const Case& c : cases) {
        const ui::LogLineStyle style = ClassifyLogLine(QString::fromLatin1(c.text));
        EXPECT_EQ(style.background, c.background) << c.text;
        EXPECT_EQ(style.text, c.foreground) << c.text;
        EXPECT_EQ(style.icon, c.icon) << c.text;
        EXPECT_EQ(style.alert, c.alert) << c.text;
    }
}

class LogPanel : public DeskFixture {};

TEST_F(LogPanel, QueuedLinesComeOnePerTickAndTheRestAtTheCommandsEnd)
{
    start("");  // no programmer: the log and its timers alone
    log().ResetLog();
    PushMessageLines(u"Operation completed. \n12 seconds elapsed.");
    PushMessageLines(u"Error: Programming Failed.");
    view().OnLogPollTimer();
    ASSERT_EQ(log().rowCount(), 1) << "one line per tick";
    EXPECT_EQ(rows()[0], QStringLiteral("Operation completed. "));
    EXPECT_EQ(log().model().rowIcon(0), ui::kIconCompletion);
    EXPECT_FALSE(log().model().rowBkColor(0)) << "default colours";
    const int alerts = log().alertCount();
    int insertions = 0;
    const QMetaObject::Connection counter =
        QObject::connect(&log().model(), &QAbstractItemModel::rowsInserted, [&insertions] { ++insertions; });
    view().OnCommandTimer(desk::ID_NO_OPERATION);
    QObject::disconnect(counter);
    ASSERT_EQ(log().rowCount(), 3) << "the rest at once";
    EXPECT_EQ(insertions, 1) << "a backlog goes into the model in one insertion";
    EXPECT_EQ(log().model().rowIcon(1), ui::kIconCompletion);
    EXPECT_EQ(log().model().rowIcon(2), ui::kIconError);
    EXPECT_FALSE(log().model().rowBkColor(1));
    EXPECT_EQ(rows()[1], QStringLiteral("12 seconds elapsed."));
    EXPECT_EQ(log().model().rowBkColor(2), QColor(0xFF, 0, 0));
    EXPECT_EQ(log().alertCount(), alerts + 1);

    view().AppendLog(QString(), true);
    EXPECT_EQ(log().rowCount(), 3) << "an empty text makes no row";
    view().AppendLog(QStringLiteral("plain"), false);
    EXPECT_EQ(log().rowText(3), QStringLiteral("plain")) << "queued lines are stamped already";
}

TEST_F(LogPanel, OneColumnTitledKovaLogsAsWideAsTheList)
{
    start("");
    frame_->resize(1024, 740);
    frame_->show();
    QCoreApplication::processEvents();
    QHeaderView* header = log().header();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("KovaLogs"));
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(header->width(), log().viewport()->width());
    EXPECT_LE(header->geometry().bottom(), log().viewport()->geometry().top()) << "above the rows, not over them";
    // The status bar's key indicators beside the progress pane.
    for (const char* id : {"59137", "59138", "59139"})
        EXPECT_NE(frame_->statusBar()->findChild<QLabel*>(QString::fromLatin1(id)), nullptr) << id;
}

// A line wider than the list can be read whole as soon as it is added, whatever
// came before or after it: one by one, amid a backlog, and after an emptying.
TEST_F(LogPanel, EveryLineCanBeReadWholeFromTheMomentItAppears)
{
    start("");
    frame_->resize(1024, 740);
    frame_->show();
    QCoreApplication::processEvents();
    const QString wide = QStringLiteral("Error: ") + QStringLiteral("the whole of this line must be readable, ").repeated(6) +
                         QStringLiteral("to its last word.");
    ASSERT_GT(log().fontMetrics().horizontalAdvance(wide), log().viewport()->width());
    auto lastRowReadable = [this](const char* when) {
        for (int row = 0; row < log().rowCount(); ++row) EXPECT_EQ(rowCutOff(row), "") << when;
    };
    log().ResetLog();
    view().AppendLog(QStringLiteral("short"), false);
    view().AppendLog(wide, false);
    lastRowReadable("a wide line after a short one");
    view().AppendLog(QStringLiteral("short again"), false);
    lastRowReadable("a short line after a wide one");
    // A text with a line feed is one row, read whole like any other.
    view().AppendLog(QStringLiteral("Operation completed.\n12 seconds elapsed."), false);
    view().AppendLog(QStringLiteral("plain"), false);
    lastRowReadable("a line after one with a line feed");
    log().ResetLog();
    log().AppendLogLines({u"first", wide.toStdU16String() + u" (in a backlog)", u"last"});
    lastRowReadable("a wide line amid a backlog");
    SaveScreenshot(log(), QStringLiteral("kovadesk-log-wide-line"));
    log().ResetLog();
    view().AppendLog(QStringLiteral("after the emptying"), false);
    EXPECT_EQ(log().horizontalScrollBar()->maximum(), 0) << "the emptied list is as wide as its rows";
}

TEST_F(LogPanel, SavingTwiceKeepsBothCopiesInTheFile)
{
    start("");
    log().ResetLog();
    view().AppendLog(QStringLiteral("first line"), true);
    view().AppendLog(QStringLiteral("second line"), true);
    const fs::path file = root_ / "work" / "log.txt";
    prompt_.queueFile(file.u16string());
    view().OnCommand(desk::ID_SAVE_OPERATION_LOG);
    ASSERT_TRUE(hasRow(QStringLiteral("Save Operation Log Complete!")));
    ASSERT_EQ(prompt_.fileRequests().size(), 1u);
    EXPECT_TRUE(prompt_.fileRequests()[0].save);
    EXPECT_EQ(prompt_.fileRequests()[0].filter, u"Text Files (*.txt)|*.txt|All Files (*.*)|*.*||");

    prompt_.queueFile(file.u16string());
    view().OnCommand(desk::ID_SAVE_OPERATION_LOG);
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // First save: the two lines; second: those, the please-wait and complete lines
    // and the second please-wait line (counted before it was added: not written).
    ASSERT_EQ(lines.size(), 2u + 4u);
    EXPECT_NE(lines[0].find("first line"), std::string::npos);
    EXPECT_NE(lines[2].find("first line"), std::string::npos);
    EXPECT_NE(lines[5].find("Save Operation Log Complete!"), std::string::npos);
}

TEST_F(LogPanel, ALogThatCannotBeSavedIsARedLineAndTheFileStaysAsItWas)
{
    start("");
    const fs::path folder = root_ / "work" / "missing" / "log.txt";
    prompt_.queueFile(folder.u16string());
    view().OnCommand(desk::ID_SAVE_OPERATION_LOG);
    const int row = rowOf(QStringLiteral("Error: ") + QString::fromStdString(folder.string()) +
                          QStringLiteral(" was not found"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(log().model().rowBkColor(row), QColor(0xFF, 0, 0));
    EXPECT_FALSE(fs::exists(folder));

    prompt_.queueFile(std::nullopt);  // cancelled: nothing happens
    const int before = log().rowCount();
    view().OnCommand(desk::ID_SAVE_OPERATION_LOG);
    EXPECT_EQ(log().rowCount(), before);
}

// A log file that is there but cannot be read is not replaced by the new rows alone:
// a pipe (not even opened: that would wait for a writer) and, for a user the file's
// permissions bind, a file without read permission.
TEST_F(LogPanel, AnExistingLogThatCannotBeReadIsNotReplaced)
{
    start("");
    view().AppendLog(QStringLiteral("new line"), true);
    const fs::path pipe = MakeFifo(root_ / "work" / "pipe.txt");
    const fs::path locked = root_ / "work" / "locked.txt";
    WriteFile(locked, "old log\n");
    fs::permissions(locked, fs::perms::owner_write);
    const size_t entries = CountEntries(root_ / "work");
    std::vector<fs::path> files{pipe};
    if (::geteuid() != 0) files.push_back(locked);
    for (const fs::path& file : files) {
        prompt_.queueFile(file.u16string());
        view().OnCommand(desk::ID_SAVE_OPERATION_LOG);
        const int row = rowOf(QStringLiteral("Error: ") + QString::fromStdString(file.string()) +
                              QStringLiteral(" cannot be read; the operation log was not saved into it."));
        ASSERT_GE(row, 0) << file;
        EXPECT_EQ(log().model().rowBkColor(row), QColor(0xFF, 0, 0));
        EXPECT_FALSE(hasRow(QStringLiteral("Save Operation Log Complete!")));
    }
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(locked), "old log\n");
    EXPECT_EQ(CountEntries(root_ / "work"), entries) << "no temporary file remains";
}

}  // namespace
}  // namespace kova::test
