// Auto Batch (erase, program, verify) of an image (16 MiB unless a size in MiB is
// given) on the eight programmers of the production bench data/benches/production-8.ini
// at once, each with the W25Q128JV the production program binds to every site, against
// each programmer model's site alone; at time scale 0 (the host's own cost) and 1 (the
// chips' datasheet busy times; "--scale=0" or "--scale=1" runs one), on the wall
// clock. Prints the core count, the wall times, the eight-site run's ratio to the
// slowest single site against its target (1.2 at scale 0, 1.05 at scale 1) and the
// engine's buffers (its memory stores, the loaded image included) at their peak in
// image sizes (target 3). Checks every chip's content and every site's result code;
// exits 1 when one is wrong.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../BenchOptions.h"
#include "ChipInfoDb.h"
#include "FamilyParts.h"
#include "SiteBenchRun.h"

namespace fs = std::filesystem;
using kova::engine::Operation;
using kova::engine::Site;

namespace {

memory::memory_id Chip() { return kova::bench::DatabaseChip(u"W25Q128JV-IQ").value_or(memory::memory_id{}); }

// The Auto Batch on the given programmers of the production bench.
kova::bench::SiteRun RunOn(const kova::emu::Bench& production, const std::vector<size_t>& which, double timeScale,
                           const fs::path& image, uint32_t size)
{
    std::vector<kova::emu::ProgrammerSpec> programmers;
    for (size_t i : which) programmers.push_back(production.programmers[i]);
    return kova::bench::RunOnSites(
        std::move(programmers), Chip(), timeScale, image, size,
        [](Context::CKovaContext& ctx) {
            ctx.runtime.InvokeFrom = 2;
            ctx.Batch_ProductionOption = 0x07;  // erase, program, verify
            ctx.Batch_SendSpecificData = false;
            ctx.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
        },
        [](CProject& engine, const std::vector<Site>& list) {
            return kova::bench::WaitIdle(engine, engine.RunSites(Operation::Auto, list));
        });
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
    // "--scale=0" or "--scale=1" runs one time scale only (the smoke run takes 0).
    std::vector<double> scales = {0.0, 1.0};
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scale=0" || arg == "--scale=1") scales = {arg.back() == '1' ? 1.0 : 0.0};
        else args.push_back(argv[i]);
    }
    const auto options = kova::bench::ParseOptions(int(args.size()), args.data(), 16, 1, 16);
    if (!options) return 2;
    const uint32_t size = options->bytes();

    // The bench names its chips by the database's types, serial NOR and SPI NAND.
    kova::emu::SetChipResolver([](const std::u16string& type) -> std::optional<memory::memory_id> {
        for (const bool nor : {true, false})
            for (const std::u16string model : {u"Zell", u"Quor"})
                for (const auto& chip : kova::CChipInfoDb::GetChipList(nor, model))
                    if (chip.TypeName == type) return chip;
        return std::nullopt;
    });
    kova::emu::BenchError error;
    const auto production = kova::emu::LoadBenchFile(BenchFile(), &error);
    if (!production || production->programmers.size() != 8) {
        std::fprintf(stderr, "bench: %s: %s\n", BenchFile().c_str(), production ? "not eight programmers"
                                                                                : error.describe().c_str());
        return 1;
    }

    const kova::bench::SiteBenchFolder folder("kova-bench-production-sites", size);
    const fs::path image = folder.image();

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
    for (const double scale : scales) {
        double slowest = 0;
        for (size_t i : singles) {
            const kova::bench::SiteRun one = RunOn(*production, {i}, scale, image, size);
            ok = ok && one.ok;
            slowest = std::max(slowest, one.seconds);
            std::printf("time scale %g: site of programmer %zu alone %.3f s\n", scale, i + 1, one.seconds);
        }
        const kova::bench::SiteRun eight = RunOn(*production, all, scale, image, size);
        const double target = scale == 0 ? 1.2 : 1.05;
        const double ratio = slowest > 0 ? eight.seconds / slowest : 0;
        const bool fits = ratio <= target && eight.peakImages <= 3.0;
        std::printf("time scale %g: slowest single site %.3f s, eight sites %.3f s, ratio %.2f (target <= %.2f), "
                    "engine peak %.2f image sizes (target <= 3)%s\n",
                    scale, slowest, eight.seconds, ratio, target, eight.peakImages, fits ? "" : "  MISSED");
        ok = ok && eight.ok && options->passes(fits);
    }
    return ok ? 0 : 1;
}
