// The exported log functions: one open log file at a time, lines written whole.
#include "kova/lib/logsink.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "LogFormat.h"
#include "kova/lib/ExportGuard.h"
#include "kova/platform/Folders.h"
#include "kova/platform/Loader.h"

namespace kova::logsink {
namespace {

// Owns the one open log file. The mutex guards file_, which is null while no log is open;
// appending then fails with -1.
class LogFile {
public:
    int open(const char* name)
    {
        std::lock_guard lock(mutex_);
        // The previous log is closed before the name is checked, so a bad name leaves no log open.
        closeLocked();
        if (!name || !platform::IsBareLibraryName(std::u16string(name, name + std::char_traits<char>::length(name))))
            return -1;
        const auto folder = platform::GetUserDataFolder();
        platform::EnsureFolder(folder);
        file_ = std::fopen((folder / (std::string(name) + ".log")).c_str(), "ae");
        return file_ ? 0 : -1;
    }

    int append(const std::string& text)
    {
        // Built before the lock is taken, so the mutex is held only for file access. A newline is
        // added only if the text lacks one.
        const std::string line = timeStamp() + " " + text + (text.ends_with('\n') ? "" : "\n");
        std::lock_guard lock(mutex_);
        if (!file_) return -1;
        // Flushed per line so that the log survives a crash.
        const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
        // The flush runs even after a short write; success needs both.
        return std::fflush(file_) == 0 && written ? 0 : -1;
    }

    int close()
    {
        std::lock_guard lock(mutex_);
        return closeLocked();
    }

private:
    // The caller must hold mutex_. It is not recursive, so open() could not call close() here
    // instead.
    int closeLocked()
    {
        if (!file_) return -1;
        std::fclose(file_);
        file_ = nullptr;
        return 0;
    }

    static std::string timeStamp()
    {
        const auto now = std::chrono::system_clock::now();
        const time_t seconds = std::chrono::system_clock::to_time_t(now);
        // The remainder keeps the part within the second: 1234567 ms gives 567, printed as ".567".
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        tm local{};
        localtime_r(&seconds, &local);
        char text[40];
        const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        std::snprintf(text + n, sizeof text - n, ".%03d", int(millis));
        return text;
    }

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

// Never destroyed: other libraries may still log from their static destructors.
LogFile& logFile()
{
    static LogFile* instance = new LogFile;
    return *instance;
}

}  // namespace
}  // namespace kova::logsink

int log_init_c(const char* name)
{
    // The failure value is given explicitly, because the guard's default of 0 would mean success
    // here.
    return kova::GuardedExport(__func__, -1, [&]() -> int { return kova::logsink::logFile().open(name); });
}

int log_level_add_ascii(log_level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The guard lets no exception out, so va_end below is always reached. Formatting runs inside
    // it too, as building the string can throw.
    const int result = kova::GuardedExport(__func__, -1, [&]() -> int {
        return kova::logsink::logFile().append(kova::logsink::FormatLogText(format, args));
    });
    va_end(args);
    return result;
}

int log_exit_c()
{
    return kova::GuardedExport(__func__, -1, [&]() -> int { return kova::logsink::logFile().close(); });
}
