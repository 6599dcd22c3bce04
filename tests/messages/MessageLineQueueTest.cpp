/*
 * Checks a shared queue that cuts pushed text at newlines and hands it back one time-stamped line
 * at a time, and a prompt object that answers message boxes while its scope is active. The queue
 * outlives each test, so the fixture drains it before each queue test. A pop that returns an empty
 * string means the queue is empty; an empty piece of text can still be told apart, because its
 * line carries the stamp.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MessageLineQueue.h"
#include "UserPrompt.h"
#include "kova/testsupport/WaitUntil.h"

using namespace kova;

namespace {

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The text of a stamped line (after "yyyy-Mon-dd hh:mm:ss:    ").
std::u16string body(const std::u16string& line)
{
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string n = narrow(line);
    const std::string shape = "dddd-MMM-dd dd:dd:dd:    ";
    bool ok = n.size() >= shape.size();
    for (size_t i = 0; ok && i < shape.size(); ++i) {
        char c = n[i];
        ok = shape[i] == 'd' ? (c >= '0' && c <= '9') : shape[i] == 'M' ? true : c == shape[i];
    }
    // A month must start at a multiple of 3, so "anF", found at 1, is refused. The npos test is
    // needed as well: npos is itself divisible by 3 and would pass the first test.
    ok = ok && months.find(n.substr(5, 3)) % 3 == 0 && months.find(n.substr(5, 3)) != std::string::npos;
    EXPECT_TRUE(ok) << n;
    return ok ? line.substr(shape.size()) : line;
}

std::vector<std::u16string> drain()
{
    std::vector<std::u16string> out;
    for (auto line = PopMessageLine(); !line.empty(); line = PopMessageLine()) out.push_back(body(line));
    return out;
}

class MessageQueue : public ::testing::Test {
protected:
    void SetUp() override { drain(); }
};

TEST_F(MessageQueue, SplitsTrimsAndKeepsEmptyPieces)
{
    // Only the ends of the whole text are trimmed: the space after "completed." and the \r inside
    // stay, while "  done \n" gives one line, not two.
    struct Case {
        std::u16string text;
        std::vector<std::u16string> lines;
    } cases[] = {
        {u"a\n\nb", {u"a", u"", u"b"}},
        {u"  done \n", {u"done"}},
        {u"x\r\ny", {u"x\r", u"y"}},
        {u"", {u""}},
        {u" \t\n ", {u""}},
        {u"Operation completed. \n1.5 seconds elapsed.", {u"Operation completed. ", u"1.5 seconds elapsed."}},
    };
    for (const auto& c : cases) {
        PushMessageLines(c.text);
        EXPECT_EQ(drain(), c.lines) << narrow(c.text);
    }
}

TEST_F(MessageQueue, EmptyQueuePopsEmpty)
{
    EXPECT_EQ(PopMessageLine(), u"");
    EXPECT_EQ(MessageLineCount(), 0u);
}

TEST_F(MessageQueue, PushesFromSeveralThreadsStayWholeAndInOrder)
{
    constexpr int kThreads = 4, kPushes = 200;
    // The GUI thread takes lines out while the workers push.
    std::vector<std::u16string> lines;
    std::atomic<bool> pushing{true};
    std::thread consumer([&] {
        EXPECT_TRUE(kova::test::WaitUntil([&] {
            // The flag is read before the drain. Read after it, a push landing between the last
            // pop and the load could be left in the queue.
            const bool last = !pushing.load();
            for (auto line = PopMessageLine(); !line.empty(); line = PopMessageLine()) lines.push_back(body(line));
            return last;
        })) << "the pushes did not end";
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPushes; ++i) {
                std::string s = std::to_string(t) + ":" + std::to_string(i);
                std::u16string w(s.begin(), s.end());
                PushMessageLines(w + u"\n" + w + u"b");
            }
        });
    for (auto& th : threads) th.join();
    pushing = false;
    consumer.join();
    ASSERT_EQ(lines.size(), size_t(kThreads * kPushes * 2));
    std::vector<int> next(kThreads, 0);
    // Threads may interleave, but only in whole pairs: "2:17" must be followed by "2:17b", and 17
    // must be the next number from thread 2.
    for (size_t k = 0; k < lines.size(); k += 2) {
        std::string a = narrow(lines[k]);
        int t = std::stoi(a.substr(0, a.find(':')));
        int i = std::stoi(a.substr(a.find(':') + 1));
        EXPECT_EQ(i, next[t]++);
        EXPECT_EQ(lines[k + 1], lines[k] + u"b");  // the two pieces of one push stay together
    }
}

TEST(UserPrompt, RecordsBoxesAndAnswersFromItsQueue)
{
    EXPECT_EQ(ShowMessageBox(u"no prompt", u"c", UserPrompt::Buttons::YesNo), UserPrompt::Answer::Yes);
    RecordingPrompt prompt;
    ScopedUserPrompt scope(&prompt);
    prompt.queueAnswer(UserPrompt::Answer::Cancel);
    EXPECT_EQ(ShowMessageBox(u"first", u"c", UserPrompt::Buttons::OkCancel), UserPrompt::Answer::Cancel);
    // The one queued answer is used up, so this box gets Ok.
    EXPECT_EQ(ShowMessageBox(u"second"), UserPrompt::Answer::Ok);
    EXPECT_EQ(prompt.texts(), (std::vector<std::u16string>{u"first", u"second"}));
}

}  // namespace
