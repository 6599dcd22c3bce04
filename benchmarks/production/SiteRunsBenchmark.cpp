// Auto Batch (erase, program, verify) of an image (16 MiB unless a size in MiB is
// given) on the eight programmers of the production bench data/benches/production-8.ini
// at once, each with the W25Q128JV the production program binds to every site, against
// each programmer model's site alone; at time scale 0 (the host's own cost) and 1 (the
// chips' datasheet busy times), on the wall clock. Prints the core count, the wall
// times, the eight-site run's ratio to the slowest single site against its target
// (1.2 at scale 0, 1.05 at scale 1) and the engine's peak memory above the baseline
// in image sizes (target 3; the emulated chips' content taken off). Checks every
// chip's content and every site's result code; exits 1 when one is wrong.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "../BenchOptions.h"
#include "EngineBenchSupport.h"
#include "FamilyParts.h"
#include "Project.h"
#include "kova/emu/Bench.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/Emulator.h"
#include "kova/engine/production/SiteTable.h"

namespace fs = std::filesystem;
using kova::engine::Operation;
using kova::engine::Site;

namespace {

uint8_t ImageByte(size_t i) { return uint8_t(i * 7 + (i >> 11) + (i >> 19)); }

memory::memory_id Chip() { return kova::bench::DatabaseChip(u"W25Q128JV-IQ").value_or(memory::memory_id{}); }

struct Run {
    double seconds = 0;
    double peakImages = 0;
    bool ok = false;
};

// The Auto Batch on the given programmers of the production bench (a fresh bench
// holding only them, and a fresh engine).
Run RunOn(const kova::emu::Bench& production, const std::vector<size_t>& which, double timeScale, const fs::path& image,
          uint32_t size)
{
    Run run;
    const memory::memory_id chip = Chip();
    kova::emu::Bench bench;
    bench.timeScale = timeScale;
    for (size_t i : which) {
        kova::emu::ProgrammerSpec p = production.programmers[i];
        p.chips.clear();
        p.chips.push_back({0, chip, kova::emu::DefaultChipModel(chip), {}, {}, 0});
        bench.programmers.push_back(std::move(p));
    }
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return run;
    }
    const int sites = int(which.size());
    CProject engine(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1, kova::engine::EngineMode::Production);
    for (int i = 0; i < sites; ++i)
        if (!engine.Init(chip, i)) {
            std::fprintf(stderr, "bench: programmer %d did not bind\n", i);
            return run;
        }
    engine.applyWorkingGeometry(chip);
    Context::CKovaContext& ctx = engine.get_context();
    ctx.runtime.InvokeFrom = 2;
    ctx.Batch_ProductionOption = 0x07;  // erase, program, verify
    ctx.Batch_SendSpecificData = false;
    ctx.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
    if (!kova::bench::WaitIdle(engine, engine.LoadFile(image.u16string()))) return run;
    std::vector<Site> list;
    for (int i = 0; i < sites; ++i) list.push_back({i, i});

    const long baseline = kova::bench::StatusKiB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto t0 = std::chrono::steady_clock::now();
    run.ok = kova::bench::WaitIdle(engine, engine.RunSites(Operation::Auto, list));
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The chips' content lives in this process too (the emulator): one chip per site
    // is the programmers', not the engine's.
    const double peak =
        double(kova::bench::StatusKiB("VmHWM") - baseline) * 1024.0 - double(sites) * chip.ChipSizeInByte;
    run.peakImages = std::max(0.0, peak / size);
    for (int i = 0; i < sites && run.ok; ++i) {
        const auto content = kova::emu::Emulator::instance().programmer(size_t(i)).chipContent(0);
        for (size_t b = 0; b < size && run.ok; ++b) run.ok = content[b] == ImageByte(b);
        run.ok = run.ok && engine.programmer(i).resultCode == kova::engine::production::kResultPass;
        if (!run.ok) std::fprintf(stderr, "bench: site %d does not hold the image or did not pass\n", i + 1);
    }
    if (!run.ok) kova::bench::ShowLastMessages();
    while (!kova::PopMessageLine().empty()) {}
    return run;
}

fs::path BenchFile()
{
    const char* bin = std::getenv("KOVATRON_BUILD_BIN");
    const fs::path binDir = bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path();
    return binDir / ".." / "share" / "kovatron" / "benches" / "production-8.ini";
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = kova::bench::ParseOptions(argc, argv, 16, 1, 16);
    if (!options) return 2;
    const uint32_t size = options->bytes();

    kova::emu::SetChipResolver([](const std::u16string& type) { return kova::bench::DatabaseChip(type); });
    kova::emu::BenchError error;
    const auto production = kova::emu::LoadBenchFile(BenchFile(), &error);
    if (!production || production->programmers.size() != 8) {
        std::fprintf(stderr, "bench: %s: %s\n", BenchFile().c_str(), production ? "not eight programmers"
                                                                                : error.describe().c_str());
        return 1;
    }

    const fs::path root = fs::temp_directory_path() / ("kova-bench-production-sites-" + std::to_string(::getpid()));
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

    // One single site per programmer model of the bench (the same model runs the same way).
    std::vector<size_t> singles;
    std::set<kova::emu::ProgrammerModel> models;
    for (size_t i = 0; i < production->programmers.size(); ++i)
        if (models.insert(production->programmers[i].model).second) singles.push_back(i);
    std::vector<size_t> all(production->programmers.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;

    std::printf("%u cores; Auto Batch (erase, program, verify) of a %.1f MiB image, W25Q128JV on the eight "
                "programmers of production-8.ini\n",
                std::thread::hardware_concurrency(), size / double(1 << 20));
    bool ok = true;
    for (const double scale : {0.0, 1.0}) {
        double slowest = 0;
        for (size_t i : singles) {
            const Run one = RunOn(*production, {i}, scale, image, size);
            ok = ok && one.ok;
            slowest = std::max(slowest, one.seconds);
            std::printf("time scale %g: site of programmer %zu alone %.3f s\n", scale, i + 1, one.seconds);
        }
        const Run eight = RunOn(*production, all, scale, image, size);
        const double target = scale == 0 ? 1.2 : 1.05;
        const double ratio = slowest > 0 ? eight.seconds / slowest : 0;
        const bool fits = ratio <= target && eight.peakImages <= 3.0;
        std::printf("time scale %g: slowest single site %.3f s, eight sites %.3f s, ratio %.2f (target <= %.2f), "
                    "engine peak %.2f image sizes (target <= 3)%s\n",
                    scale, slowest, eight.seconds, ratio, target, eight.peakImages, fits ? "" : "  MISSED");
        ok = ok && eight.ok && options->passes(fits);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return ok ? 0 : 1;
}
