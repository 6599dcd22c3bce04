// The production window never freezes: offscreen, with eight programmers each
// holding a 16 MiB serial flash (time scale 0), the operator chooses the chip for
// the eight sites (Ctrl+D), then runs an Auto Batch on every site at once while
// the sites report their states and counts to the window. A
// 1 ms timer records every turn of the GUI's event loop; the longest gap between
// two turns is the figure (target under 50 ms). Prints each site's result and the
// record file's lines; exits non-zero when the run cannot start or a site fails.
#include <QElapsedTimer>
#include <cstdio>

#include "../BenchOptions.h"
#include "../LoopWatch.h"
#include "ProductionIds.h"
#include "ProductionWindowBench.h"

int main(int argc, char** argv)
{
    const auto options = kova::bench::ParseOptions(argc, argv, 16, 1, 16);
    if (!options) return 2;
    const uint32_t size = options->bytes();
    kova::bench::ProductionWindowBench world("kova-bench-production", argc, argv, size);
    if (!world.ready()) return 1;
    kova::production::CKvProductionView& view = world.view();

    // The chip chosen by hand (Ctrl+D): identified, picked and bound to the eight
    // sites on the engine's worker while the window turns.
    double chooseGap = 0;
    {
        kova::bench::LoopWatch chooseWatch;
        QElapsedTimer chooseClock;
        chooseClock.start();
        view.OnCommand(kova::production::ID_SELECT_CHIP);
        if (!world.runUntilClosed() || !view.run().chipTypeSet()) {
            std::fprintf(stderr, "bench: the chip choice did not end\n");
            return 1;
        }
        chooseGap = chooseWatch.longestMs();
        std::printf("chip chosen on 8 sites in %.3f s; longest event-loop gap %.1f ms (target under 50 ms%s; in "
                    "it the GUI thread ran %.1f ms and waited %.1f ms for a processor)\n",
                    double(chooseClock.nsecsElapsed()) / 1e9, chooseGap, chooseGap < 50 ? "" : ", missed",
                    chooseWatch.ranMs(), chooseWatch.waitedMs());
    }

    std::printf(
        "KvProduction offscreen: Auto Batch of a %.1f MiB image on 8 emulated Zells (W25Q128JV, time scale 0)\n",
        size / double(1 << 20));
    kova::bench::LoopWatch watch;
    QElapsedTimer clock;
    clock.start();
    if (view.run().siteCount() != 8) {
        std::fprintf(stderr, "bench: the search left %d sites in use, not 8\n", view.run().siteCount());
        return 1;
    }
    if (!view.run().startAutoBatch()) {
        std::fprintf(stderr, "bench: the engine refused the run\n");
        return 1;
    }
    world.runUntilIdle();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    view.OnLogPollTimer();
    view.run().closeRun();
    std::printf("run %.3f s; passed %d, failed %d; longest event-loop gap %.1f ms (target under 50 ms%s)\n", seconds,
                view.run().passCount(), view.run().failCount(), watch.longestMs(),
                watch.longestMs() < 50 ? "" : ", missed");
    world.printRecord();
    const bool everySitePassed = view.run().passCount() == 8 && view.run().failCount() == 0;
    if (!everySitePassed) std::printf("not every site passed: the run is wrong\n");
    return everySitePassed && options->passes(watch.longestMs() < 50 && chooseGap < 50) ? 0 : 1;
}
