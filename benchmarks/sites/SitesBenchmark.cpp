// Program + verify of an image (16 MiB unless the first argument gives the size
// in MiB) on eight programmers at once, each with a W25Q128JV on application
// memory 1, against the same on one site alone; at time scale 0 (the host's own
// cost) and at time scale 1 (the chips' datasheet busy times), on the wall clock
// as a production line runs it. A second argument limits the time scales ("0" or
// "1"). Prints the core count, each run's wall time, the eight-site run's ratio to
// the single site's against its target (1.2 at scale 0, 1.05 at scale 1), and the
// engine's peak memory above the baseline in image sizes (the emulated chips'
// content, which the programmers hold, taken off). Exits non-zero when a run fails
// or a chip does not hold the image, and with --enforce also when a figure misses
// its target.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineBenchSupport.h"
#include "FamilyParts.h"
#include "Project.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/Emulator.h"
#include "kova/platform/TextCodec.h"

namespace fs = std::filesystem;
using kova::engine::Operation;
using kova::engine::Site;

namespace {

constexpr int kSites = 8;

uint8_t ImageByte(size_t i) { return uint8_t(i * 7 + (i >> 11) + (i >> 19)); }

memory::memory_id Chip() { return kova::bench::DatabaseChip(u"W25Q128JV-IQ").value_or(memory::memory_id{}); }

struct Run {
    double seconds = 0;
    double peakImages = 0;
    bool ok = false;
};

// Program then verify on `sites` programmers of a fresh bench and engine.
Run RunOn(int sites, double timeScale, const fs::path& image, uint32_t size)
{
    Run run;
    const memory::memory_id chip = Chip();
    kova::emu::Bench bench;
    bench.timeScale = timeScale;
    for (int i = 0; i < sites; ++i) {
        auto p = kova::emu::ProgrammerSpec::Defaults(kova::emu::ProgrammerModel::Zell, uint32_t(0x100 + i));
        p.firmware = "7.2.8";
        p.chips.push_back({0, chip, kova::emu::DefaultChipModel(chip), {}, {}, 0});
        bench.programmers.push_back(std::move(p));
    }
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return run;
    }
    CProject engine(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1, kova::engine::EngineMode::Production);
    for (int i = 0; i < sites; ++i)
        if (!engine.Init(chip, i)) {
            std::fprintf(stderr, "bench: programmer %d did not bind\n", i);
            return run;
        }
    engine.applyWorkingGeometry(chip);
    Context::CKovaContext& ctx = engine.get_context();
    ctx.runtime.InvokeFrom = 1;
    ctx.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
    if (!kova::bench::WaitIdle(engine, engine.LoadFile(image.u16string()))) return run;
    std::vector<Site> list;
    for (int i = 0; i < sites; ++i) list.push_back({i, i});

    const long baseline = kova::bench::StatusKiB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto t0 = std::chrono::steady_clock::now();
    run.ok = kova::bench::WaitIdle(engine, engine.RunSites(Operation::Program, list)) &&
             kova::bench::WaitIdle(engine, engine.RunSites(Operation::Verify, list));
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The chips' programmed content lives in this process too (the emulator): one
    // image per site is the programmers', not the engine's.
    const double peak = double(kova::bench::StatusKiB("VmHWM") - baseline) * 1024.0 - double(sites) * size;
    run.peakImages = std::max(0.0, peak / size);
    for (int i = 0; i < sites && run.ok; ++i) {
        const auto content = kova::emu::Emulator::instance().programmer(size_t(i)).chipContent(0);
        for (size_t b = 0; b < size && run.ok; ++b) run.ok = content[b] == ImageByte(b);
        if (!run.ok) std::fprintf(stderr, "bench: programmer %d does not hold the image\n", i);
    }
    if (!run.ok) kova::bench::ShowLastMessages();
    while (!kova::PopMessageLine().empty()) {}
    return run;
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

    const fs::path root = fs::temp_directory_path() / ("kova-bench-sites-" + std::to_string(::getpid()));
    for (const char* sub : {"user", "locks"}) fs::create_directories(root / sub);
    ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    ::setenv("KOVATRON_RUNTIME_DIR", (root / "locks").c_str(), 1);
    const fs::path image = root / "image.bin";
    {
        std::ofstream out(image, std::ios::binary);
        std::vector<char> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = char(ImageByte(i));
        out.write(bytes.data(), std::streamsize(size));
    }

    std::printf("%u cores; program + verify of a %.1f MiB image, W25Q128JV on emulated Zells\n",
                std::thread::hardware_concurrency(), size / double(1 << 20));
    bool ok = true;
    for (const double scale : scales) {
        const Run one = RunOn(1, scale, image, size);
        const Run eight = RunOn(kSites, scale, image, size);
        const double target = scale == 0 ? 1.2 : 1.05;
        const double ratio = one.seconds > 0 ? eight.seconds / one.seconds : 0;
        const bool fits = ratio <= target && eight.peakImages <= 3.0;
        std::printf("time scale %g: one site %.3f s, eight sites %.3f s, ratio %.2f (target <= %.2f), "
                    "engine peak %.2f image sizes (target <= 3)%s\n",
                    scale, one.seconds, eight.seconds, ratio, target, eight.peakImages, fits ? "" : "  MISSED");
        ok = ok && one.ok && eight.ok && (fits || !enforce);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return ok ? 0 : 1;
}
