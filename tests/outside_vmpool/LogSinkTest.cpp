/*
 * Checks the text log through its C entry points: log_init_c opens a log by name,
 * log_level_add_ascii appends one time-stamped line, and log_exit_c closes it. The fixture points
 * XDG_DATA_HOME at a scratch folder, and texts() reads a log file back with the stamps checked and
 * removed. One log is open at a time, so the tests also cover switching names, refused names and
 * many threads writing to the same log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kova/lib/logsink.h"
#include "kova/platform/Folders.h"
#include "kova/testsupport/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// Calls through a pointer so that the compiler's printf checks do not reject the
// formats the log is meant to write literally.
int (*volatile addLine)(log_level, const char*, ...) = &log_level_add_ascii;

// True when `line` starts with a "YYYY-MM-DD hh:mm:ss.mmm " time stamp.
bool hasTimeStamp(const std::string& line)
{
    // A '0' in the shape stands for any digit, and other characters must match exactly. The shape
    // is 24 characters long, the same count that texts() cuts off.
    constexpr std::string_view shape = "0000-00-00 00:00:00.000 ";
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    return true;
}

class LogSink : public ::testing::Test {
protected:
    void SetUp() override { env_.set("XDG_DATA_HOME", home_.path()); }
    // This also closes the log when an assertion ends a test early. The result is ignored because
    // the test may have closed it already.
    void TearDown() override { log_exit_c(); }
    // The texts of the log's lines, without their time stamps.
    std::vector<std::string> texts(const std::string& name) const
    {
        std::ifstream in(kova::platform::GetUserDataFolder() / (name + ".log"));
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) {
            EXPECT_TRUE(hasTimeStamp(line)) << line;
            // A line without a stamp is kept whole, so that it shows up in the failed comparison.
            result.push_back(hasTimeStamp(line) ? line.substr(24) : line);
        }
        return result;
    }

    kova::test::ScratchFolder home_;
    kova::test::ScopedEnvSet env_;
};

TEST_F(LogSink, WritesOnlyDXAndSConversions)
{
    ASSERT_EQ(log_init_c("TQEngineer"), 0);
    const char* userText = "50% done %n %s %x %%";
    // The percent signs arrive inside an argument and must come out unchanged, not be read as
    // conversions.
    EXPECT_EQ(addLine(0, "\t\t%s", userText), 0);
    EXPECT_EQ(addLine(0, "count=%d size=0x%x", -12, 0xBEEFu), 0);
    EXPECT_EQ(addLine(0, "%s|%s", "a", static_cast<const char*>(nullptr)), 0);
    // Unknown conversions are text and take no argument: %s still gets "x".
    EXPECT_EQ(addLine(0, "%5d %ld %n %% %s %", "x"), 0);
    // The line feed in the text must not add a second one: an empty line in the file would fail
    // the stamp check in texts().
    EXPECT_EQ(addLine(0, "ends with its own line feed\n"), 0);
    EXPECT_EQ(log_exit_c(), 0);

    const std::vector<std::string> expected = {
        "\t\t50% done %n %s %x %%", "count=-12 size=0xbeef", "a|(null)", "%5d %ld %n %% x %",
        "ends with its own line feed",
    };
    EXPECT_EQ(texts("TQEngineer"), expected);
}

TEST_F(LogSink, AppendsPerNameAndRefusesBadNames)
{
    ASSERT_EQ(log_init_c("TQEngineer"), 0);
    addLine(0, "first");
    ASSERT_EQ(log_init_c("TQProduction"), 0) << "a second name closes the first log";
    addLine(0, "second");
    ASSERT_EQ(log_init_c("TQEngineer"), 0);
    addLine(0, "third");
    // TQEngineer is still open here, so its lines have to be readable in the file before the log
    // is closed.
    EXPECT_EQ(texts("TQEngineer"), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(texts("TQProduction"), (std::vector<std::string>{"second"}));

    for (const char* bad : {"", "../escape", "sub/name", "back\\slash"})
        EXPECT_EQ(log_init_c(bad), -1) << bad;
    EXPECT_EQ(log_init_c(nullptr), -1);
    // TQEngineer was open before the refused names, so a refusal also closes the log in use.
    EXPECT_EQ(addLine(0, "dropped"), -1) << "a refused name leaves no log open";
    EXPECT_FALSE(fs::exists(home_ / "escape.log"));
    EXPECT_EQ(log_exit_c(), -1);
}

TEST_F(LogSink, LinesFromManyThreadsStayWhole)
{
    ASSERT_EQ(log_init_c("TQEngineer"), 0);
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) addLine(0, "thread %d line %d of %s", t, i, "many");
        });
    for (auto& thread : threads) thread.join();
    log_exit_c();

    const auto lines = texts("TQEngineer");
    // 8 x 200 = 1600 lines: none lost, none split.
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        int t = -1, i = -1;
        char tail[8] = {};
        // %7s leaves room for the terminating zero in tail[8]. Lines of different threads may
        // interleave, so next[] keeps one expected number for each thread.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d of %7s", &t, &i, tail), 3) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads && std::string(tail) == "many") << line;
        EXPECT_EQ(i, next[t]++) << "each thread's lines keep their order";
    }
}

}  // namespace
