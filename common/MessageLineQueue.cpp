#include "MessageLineQueue.h"

#include <ctime>
#include <functional>
#include <deque>
#include <mutex>
#include <vector>

namespace kova {

namespace {

std::mutex g_queueMutex;
std::deque<std::u16string> g_queue;

// Listeners are called after a push, outside the queue's lock; a listener being
// removed is never called again once RemoveMessageLineListener has returned.
std::recursive_mutex g_listenersMutex;
std::vector<std::pair<int, std::function<void()>>> g_listeners;
int g_nextListener = 1;

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

std::u16string ascii(const char* text)
{
    std::u16string out;
    for (; *text; ++text) out.push_back(char16_t(static_cast<unsigned char>(*text)));
    return out;
}

}  // namespace

std::u16string FormatLogLine(const std::u16string& line)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%s-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return ascii(stamp) + u":    " + line;
}

void PushMessageLines(std::u16string text)
{
    size_t first = 0, last = text.size();
    while (first < last && isSpace(text[first])) ++first;
    while (last > first && isSpace(text[last - 1])) --last;
    std::u16string_view trimmed(text.data() + first, last - first);

    std::vector<std::u16string> lines;
    size_t start = 0;
    while (true) {
        size_t brk = trimmed.find(u'\n', start);
        lines.push_back(FormatLogLine(std::u16string(trimmed.substr(start, brk - start))));
        if (brk == std::u16string_view::npos) break;
        start = brk + 1;
    }
    {
        std::lock_guard lock(g_queueMutex);
        for (auto& line : lines) g_queue.push_back(std::move(line));
    }
    std::lock_guard lock(g_listenersMutex);
    for (const auto& listener : g_listeners) listener.second();
}

int AddMessageLineListener(std::function<void()> listener)
{
    std::lock_guard lock(g_listenersMutex);
    g_listeners.emplace_back(g_nextListener, std::move(listener));
    return g_nextListener++;
}

void RemoveMessageLineListener(int id)
{
    std::lock_guard lock(g_listenersMutex);
    std::erase_if(g_listeners, [id](const auto& listener) { return listener.first == id; });
}

std::u16string PopMessageLine()
{
    std::lock_guard lock(g_queueMutex);
    if (g_queue.empty()) return {};
    std::u16string line = std::move(g_queue.front());
    g_queue.pop_front();
    return line;
}

size_t MessageLineCount()
{
    std::lock_guard lock(g_queueMutex);
    return g_queue.size();
}

}  // namespace kova
