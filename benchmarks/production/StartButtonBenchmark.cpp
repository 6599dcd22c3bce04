// The start-button poll of the production window: each 200 ms tick of its log poll
// asks every programmer for its start button's state. Offscreen on eight emulated
// Zells (W25Q128JV, time scale 0) it measures
//   - the requests each programmer's board gets per tick, counted at the emulated
//     board over many ticks (target: one status request each),
//   - the cost of one tick on the eight programmers (mean and longest),
//   - the longest gap between two turns of the event loop while the window polls on
//     its own timer, idle and then while the buttons start an Auto Batch of an image
//     of the given size (1 MiB by default) on every site (target under 50 ms, the
//     window's figure).
// Prints the figures; exits non-zero when a button run does not start or a site fails.
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <map>

#include "../BenchOptions.h"
#include "../LoopWatch.h"
#include "ProductionWindowBench.h"
#include "kova/lib/WireProtocol.h"

namespace {

using kova::bench::ProductionWindowBench;
constexpr int kProgrammers = ProductionWindowBench::kProgrammers;
constexpr int kTicks = 200;

// Runs the event loop for a while (the window's timers fire on their own).
void Spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = kova::bench::ParseOptions(argc, argv, 1, 1, 16);
    if (!options) return 2;
    ProductionWindowBench world("kova-bench-start-buttons", argc, argv, options->bytes());
    if (!world.ready()) return 1;
    kova::production::CKvProductionView& view = world.view();
    if (view.run().siteCount() != kProgrammers) {
        std::fprintf(stderr, "bench: the search left %d sites in use, not %d\n", view.run().siteCount(), kProgrammers);
        return 1;
    }
    std::printf("KvProduction offscreen: start-button poll on %d emulated Zells (W25Q128JV, time scale 0)\n",
                kProgrammers);

    // Requests per programmer per tick and the cost of a tick, the tick handler
    // called directly (nothing else runs meanwhile).
    for (int i = 0; i < kProgrammers; ++i) world.programmer(i).clearTrace();
    double totalMs = 0, longestTickMs = 0;
    for (int tick = 0; tick < kTicks; ++tick) {
        QElapsedTimer clock;
        clock.start();
        view.OnLogPollTimer();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        totalMs += ms;
        longestTickMs = std::max(longestTickMs, ms);
    }
    double most = 0, fewest = 1e9;
    std::map<unsigned, size_t> byRequest;  // every request code the boards saw
    for (int i = 0; i < kProgrammers; ++i) {
        size_t requests = 0;
        for (const kova::emu::TraceEntry& e : world.programmer(i).trace()) {
            if (e.kind == kova::emu::TraceEntry::Kind::ChipFrame) continue;
            ++requests;
            ++byRequest[e.request];
        }
        most = std::max(most, double(requests) / kTicks);
        fewest = std::min(fewest, double(requests) / kTicks);
    }
    const bool oneRequest = most <= 1.0;
    std::printf("requests per programmer per tick over %d ticks: %.2f to %.2f (target 1%s)", kTicks, fewest, most,
                oneRequest ? "" : ", missed");
    for (const auto& [request, count] : byRequest)
        std::printf("; request 0x%02X%s: %zu", request, request == kova::wire::kGetButton ? " (button)" : "", count);
    std::printf("\n");
    const double meanTickMs = totalMs / kTicks;
    const bool tickFits = longestTickMs < 50;
    std::printf("one tick on %d programmers: mean %.3f ms, longest %.3f ms (target under 50 ms%s)\n", kProgrammers,
                meanTickMs, longestTickMs, tickFits ? "" : ", missed");

    // The window polling on its own timer, idle.
    kova::bench::LoopWatch idleWatch;
    Spin(2000);
    const bool idleFits = idleWatch.longestMs() < 50;
    std::printf("longest event-loop gap while polling idle for 2 s: %.1f ms (target under 50 ms%s)\n",
                idleWatch.longestMs(), idleFits ? "" : ", missed");

    // Every button pressed and released: the poll starts an Auto Batch on each site.
    kova::bench::LoopWatch runWatch;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kProgrammers; ++i) world.programmer(i).pressButton();
    Spin(450);  // at least two ticks see the buttons pressed
    for (int i = 0; i < kProgrammers; ++i) world.programmer(i).releaseButton();
    while (view.run().passCount() + view.run().failCount() < kProgrammers && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    world.runUntilIdle();
    Spin(450);  // the last lines reach the log
    const bool runFits = runWatch.longestMs() < 50;
    std::printf("start-button runs: passed %d, failed %d in %.3f s; longest event-loop gap %.1f ms "
                "(in it the GUI thread ran %.1f ms, waited for a processor %.1f ms; target under 50 ms%s)\n",
                view.run().passCount(), view.run().failCount(), double(clock.nsecsElapsed()) / 1e9, runWatch.longestMs(),
                runWatch.ranMs(), runWatch.waitedMs(), runFits ? "" : ", missed");
    const bool everySitePassed = view.run().passCount() == kProgrammers && view.run().failCount() == 0;
    if (!everySitePassed) std::printf("not every site was started by its button and passed: the run is wrong\n");
    const bool figures = oneRequest && tickFits && idleFits && runFits;
    return everySitePassed && options->passes(figures) ? 0 : 1;
}
