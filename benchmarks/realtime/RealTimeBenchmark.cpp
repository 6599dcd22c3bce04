// Each chip kind's main job through the engine on the wall clock at time scale 1
// (the default bench's): detect, erase, blank check, load, program, verify, read.
// Every step's wall time beside the busy time the chip's datasheet gives for it (the
// typical program time of all its pages, the erase time), and the host's share of
// the step. The default bench's 16 MiB part runs whole; the others at the sizes of
// the real-time tests. Exits non-zero when a step fails, the chip or the read-back
// does not hold the image, or the host adds more than 5 % to the 16 MiB part's
// program or 10 % to its erase; the last only with --enforce, since the host's share
// depends on the machine.
//   bench_realtime [kind name...] [--enforce]   (default: every kind)
#include <cstdio>
#include <cstring>

#include "KindRun.h"

namespace {

using namespace kova::realtime;

struct Row {
    const char* step;
    StepTime time;
    double hostShareTarget;  // > 0: the host's share is held to it (the 16 MiB part's program and erase)
};

bool g_enforce = false;

bool Show(const Row& r)
{
    const bool timed = r.time.chipSeconds > 0;
    const double share = timed ? r.time.wallSeconds / r.time.chipSeconds - 1 : 0;
    const bool checked = r.hostShareTarget > 0;
    const bool missed = checked && share > r.hostShareTarget;
    std::printf("  %-12s wall %8.3f s", r.step, r.time.wallSeconds);
    if (timed) std::printf("  chip %8.3f s  host %+6.1f %%", r.time.chipSeconds, share * 100);
    if (timed && checked) std::printf("  (target <= %.0f %%%s)", r.hostShareTarget * 100, missed ? ", missed" : "");
    std::printf("%s\n", r.time.ok ? "" : "  FAILED");
    return r.time.ok && !(missed && g_enforce);
}

bool RunKind(const Kind& listed, World& world)
{
    Kind kind = listed;
    const bool whole = std::strcmp(kind.name, "DefaultBenchChip") == 0;
    if (whole) kind.imageSize = 0;  // the whole 16 MiB
    KindRun run;
    std::string error;
    if (!run.start(kind, 1.0, error)) {
        std::printf("%s: %s\n", kind.name, error.c_str());
        return false;
    }
    std::printf("%s: %s, %u bytes, time scale 1\n", kind.name, kova::platform::Utf16ToUtf8(kind.type).c_str(),
                unsigned(run.chip().ChipSizeInByte));
    run.fillChip(0x00);
    const std::vector<uint8_t> image = run.image();
    bool ok = true;
    auto step = [&](const char* name, double hostShareTarget, auto&& job) {
        if (!ok) return;
        const Row row{name, job(), whole ? hostShareTarget : 0};
        ok = Show(row) && ok;
        const std::string lines = KindRun::lines();
        if (!row.time.ok) std::printf("%s", lines.c_str());
    };
    step("detect", 0, [&] { return run.detect(); });
    step("erase", 0.10, [&] { return run.run(CProject::ERASE_WHOLE_CHIP); });
    step("blank check", 0, [&] { return run.run(CProject::BLANKCHECK_WHOLE_CHIP); });
    step("load", 0, [&] { return run.load(image, world.work("image.bin")); });
    step("program", 0.05, [&] { return run.run(CProject::PROGRAM_CHIP); });
    step("verify", 0, [&] { return run.run(CProject::VERIFY); });
    step("read", 0, [&] { return run.run(CProject::READ_ANY_BY_PREFERENCE_CONFIGURATION); });
    if (ok && (run.firstDifference(run.chipContent(), image) || run.firstDifference(run.readData(), image))) {
        std::printf("  the chip or the read-back does not hold the image\n");
        ok = false;
    }
    run.stop();
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    World world;
    bool ok = true;
    int named = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--enforce") == 0) g_enforce = true;
        else ++named;
    }
    for (const Kind& kind : kKinds) {
        bool chosen = named == 0;
        for (int i = 1; i < argc; ++i) chosen = chosen || std::strcmp(argv[i], kind.name) == 0;
        if (chosen) ok = RunKind(kind, world) && ok;
    }
    return ok ? 0 : 1;
}
