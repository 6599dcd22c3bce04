// Program + verify of an image (16 MiB unless the first argument gives the size
// in MiB) on eight programmers at once, each with a W25Q128JV on application
// memory 1, against the same on one site alone; at time scale 0 (the host's own
// cost) and at time scale 1 (the chips' datasheet busy times), on the wall clock
// as a production line runs it. A second argument limits the time scales ("0" or
// "1"). Prints the core count, each run's wall time, the eight-site run's ratio to
// the single site's against its target (1.2 at scale 0, 1.05 at scale 1), and the
// engine's buffers (its memory stores, the loaded image included) at their peak in
// image sizes. Exits non-zero when a run fails
// or a chip does not hold the image, and with --enforce also when a figure misses
// its target.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FamilyParts.h"
#include "SiteBenchRun.h"

using kova::engine::Operation;
using kova::engine::Site;

namespace {

constexpr int kSites = 8;

memory::memory_id Chip() { return kova::bench::DatabaseChip(u"W25Q128JV-IQ").value_or(memory::memory_id{}); }

// Program then verify on `sites` Zells of a fresh bench and engine.
kova::bench::SiteRun RunOn(int sites, double timeScale, const std::filesystem::path& image, uint32_t size)
{
    std::vector<kova::emu::ProgrammerSpec> programmers;
    for (int i = 0; i < sites; ++i) {
        auto p = kova::emu::ProgrammerSpec::Defaults(kova::emu::ProgrammerModel::Zell, uint32_t(0x100 + i));
        p.firmware = "7.2.8";
        programmers.push_back(std::move(p));
    }
    return kova::bench::RunOnSites(
        std::move(programmers), Chip(), timeScale, image, size,
        [](Context::CKovaContext& ctx) {
            ctx.runtime.InvokeFrom = 1;
            ctx.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
        },
        [](CProject& engine, const std::vector<Site>& list) {
            return kova::bench::WaitIdle(engine, engine.RunSites(Operation::Program, list)) &&
                   kova::bench::WaitIdle(engine, engine.RunSites(Operation::Verify, list));
        });
}

}  // namespace

int main(int argc, char** argv)
{
    bool enforce = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--enforce") enforce = true;
        else args.push_back(argv[i]);
    }
    argc = int(args.size());
    argv = args.data();
    uint32_t size = 16u << 20;
    if (argc > 1) {
        const long mib = std::strtol(argv[1], nullptr, 10);
        if (mib < 1 || mib > 16) {
            std::fprintf(stderr, "usage: bench_sites [image size in MiB, 1 to 16] [time scale 0 or 1] [--enforce]\n");
            return 2;
        }
        size = uint32_t(mib) << 20;
    }
    std::vector<double> scales = {0, 1};
    if (argc > 2) scales = {std::strtod(argv[2], nullptr)};

    const kova::bench::SiteBenchFolder folder("kova-bench-sites", size);
    const auto image = folder.image();

    std::printf("%u cores; program + verify of a %.1f MiB image, W25Q128JV on emulated Zells\n",
                std::thread::hardware_concurrency(), size / double(1 << 20));
    bool ok = true;
    for (const double scale : scales) {
        const kova::bench::SiteRun one = RunOn(1, scale, image, size);
        const kova::bench::SiteRun eight = RunOn(kSites, scale, image, size);
        const double target = scale == 0 ? 1.2 : 1.05;
        const double ratio = one.seconds > 0 ? eight.seconds / one.seconds : 0;
        const bool fits = ratio <= target && eight.peakImages <= 3.0;
        std::printf("time scale %g: one site %.3f s, eight sites %.3f s, ratio %.2f (target <= %.2f), "
                    "engine peak %.2f image sizes (target <= 3)%s\n",
                    scale, one.seconds, eight.seconds, ratio, target, eight.peakImages, fits ? "" : "  MISSED");
        ok = ok && one.ok && eight.ok && (fits || !enforce);
    }
    return ok ? 0 : 1;
}
