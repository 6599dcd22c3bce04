// The start-up a user waits for, as a whole process: started, the emulator told
// where to find its chips, the engine created (its preferences read, the built-in
// bench's programmer connected) and the chip list of that programmer's model read
// from the chip database, then ended again. The benchmark starts itself as that
// process several times and prints the median CPU time (every thread's, the
// system's share included, from before main to the exit) against a target of 20 ms,
// with where it goes; the first process in a fresh user folder (which copies the
// seed files and makes what the later ones reuse) is shown on its own.
//
//   bench_startup [--enforce]
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ChipInfoDb.h"
#include "EmulatedChips.h"
#include "MessageLineQueue.h"
#include "Project.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildFlag = "--one-start";
constexpr double kTargetMs = 20;
constexpr int kRuns = 9;

double ProcessCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The measured process: prints its own split of the CPU time on one line.
int StartOnce()
{
    const double atMain = ProcessCpuMs();
    kova::startup::ResolveEmulatedChipsFromDatabase();
    size_t chips = 0;
    double created = 0, listed = 0;
    {
        CProject engine(USER_GROUP_ENGINEER, Context::STARTUP_SOCKET);
        created = ProcessCpuMs();
        chips = kova::CChipInfoDb::SharedChipList(true, engine.getProgrammerType())->size();
        listed = ProcessCpuMs();
    }
    while (!kova::PopMessageLine().empty()) {}
    const double ended = ProcessCpuMs();
    std::printf("%.3f %.3f %.3f %.3f %zu\n", atMain, created - atMain, listed - created, ended - listed, chips);
    return chips > 0 ? 0 : 1;
}

struct Start {
    double cpuMs = 0, wallMs = 0;
    double beforeMain = 0, engine = 0, database = 0, exit = 0;
    size_t chips = 0;
    bool ok = false;
};

// Starts this program as the measured process and waits for it.
Start RunOnce(const char* self)
{
    Start start;
    int out[2];
    if (::pipe(out) != 0) return start;
    const auto began = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(self, self, kChildFlag, static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return start;
    start.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    start.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    start.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               std::sscanf(text.c_str(), "%lf %lf %lf %lf %zu", &start.beforeMain, &start.engine, &start.database,
                           &start.exit, &start.chips) == 5;
    return start;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], kChildFlag) == 0) return StartOnce();
    bool enforce = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--enforce") != 0) {
            std::fprintf(stderr, "usage: %s [--enforce]\n", argv[0]);
            return 2;
        }
        enforce = true;
    }
    // A fresh user folder and engine counter folder; the processes inherit them.
    const fs::path root = fs::temp_directory_path() / ("kova-bench-startup-" + std::to_string(::getpid()));
    for (const char* sub : {"user", "locks"}) fs::create_directories(root / sub);
    ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    ::setenv("KOVATRON_RUNTIME_DIR", (root / "locks").c_str(), 1);
    ::unsetenv("KOVATRON_BENCH");  // the built-in bench, as a user without one has it
    const std::string self = fs::canonical("/proc/self/exe").string();

    bool ok = true;
    const Start first = RunOnce(self.c_str());
    ok = first.ok;
    if (ok)
        std::printf("first start %6.1f ms CPU, %6.1f ms wall (a fresh user folder: the seed files copied, what later "
                    "starts reuse made)\n",
                    first.cpuMs, first.wallMs);
    std::vector<Start> starts;
    for (int i = 0; i < kRuns && ok; ++i) {
        starts.push_back(RunOnce(self.c_str()));
        ok = starts.back().ok;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (!ok) {
        std::fprintf(stderr, "bench: a start failed or read no chip list\n");
        return 1;
    }
    auto median = [&](double Start::*field) {
        std::vector<double> values;
        for (const Start& s : starts) values.push_back(s.*field);
        return Median(values);
    };
    const double cpu = median(&Start::cpuMs);
    const bool met = cpu <= kTargetMs;
    std::printf("start-up    %6.1f ms CPU (median of %d processes: before main %.1f, engine and preferences %.1f, "
                "chip database %.1f, engine end %.1f ms; %.1f ms wall; %zu chips)  (target %.0f ms%s)\n",
                cpu, kRuns, median(&Start::beforeMain), median(&Start::engine), median(&Start::database),
                median(&Start::exit), median(&Start::wallMs), starts.front().chips, kTargetMs, met ? "" : ", missed");
    return met || !enforce ? 0 : 1;
}
