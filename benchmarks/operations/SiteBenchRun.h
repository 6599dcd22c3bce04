// What the benchmarks of runs on several programmers share: their folders and image
// file, and one run on a fresh bench of programmers (each with one chip on
// application memory 1) through a fresh production engine, measured on the wall
// clock and checked afterwards.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EngineBenchSupport.h"
#include "Project.h"
#include "kova/emu/Bench.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/Emulator.h"
#include "kova/engine/production/SiteTable.h"
#include "kova/lib/vmpool.h"

namespace kova::bench {

inline uint8_t SiteImageByte(size_t i) { return uint8_t(i * 7 + (i >> 11) + (i >> 19)); }

// A private data folder under the temporary folder, and an image of `size` bytes in it.
class SiteBenchFolder {
public:
    SiteBenchFolder(const std::string& name, uint32_t size)
        : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid())))
    {
        for (const char* sub : {"user", "locks"}) std::filesystem::create_directories(root_ / sub);
        ::setenv("XDG_DATA_HOME", (root_ / "user").c_str(), 1);
        ::setenv("KOVATRON_RUNTIME_DIR", (root_ / "locks").c_str(), 1);
        std::ofstream out(image(), std::ios::binary);
        std::vector<char> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = char(SiteImageByte(i));
        out.write(bytes.data(), std::streamsize(size));
    }
    ~SiteBenchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    SiteBenchFolder(const SiteBenchFolder&) = delete;
    SiteBenchFolder& operator=(const SiteBenchFolder&) = delete;
    std::filesystem::path image() const { return root_ / "image.bin"; }

private:
    std::filesystem::path root_;
};

struct SiteRun {
    double seconds = 0;
    double peakImages = 0;  // the engine's buffers at their peak (the loaded image included), in image sizes
    bool ok = false;
};

// `work` on every programmer of a fresh bench (each given `chip` on application
// memory 1) with a fresh production engine, the image loaded after `configure` set
// the context. The run passes when the work does, every chip holds the image and
// every site's result code is a pass.
inline SiteRun RunOnSites(std::vector<emu::ProgrammerSpec> programmers, const memory::memory_id& chip,
                          double timeScale, const std::filesystem::path& image, uint32_t size,
                          const std::function<void(Context::CKovaContext&)>& configure,
                          const std::function<bool(CProject&, const std::vector<engine::Site>&)>& work)
{
    SiteRun run;
    emu::Bench bench;
    bench.timeScale = timeScale;
    for (emu::ProgrammerSpec& p : programmers) {
        p.chips.clear();
        p.chips.push_back({0, chip, emu::DefaultChipModel(chip), {}, {}, 0});
        bench.programmers.push_back(std::move(p));
    }
    emu::BenchError error;
    if (!emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return run;
    }
    const int sites = int(bench.programmers.size());
    CProject engine(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1, engine::EngineMode::Production);
    for (int i = 0; i < sites; ++i)
        if (!engine.Init(chip, i)) {
            std::fprintf(stderr, "bench: programmer %d did not bind\n", i);
            return run;
        }
    engine.applyWorkingGeometry(chip);
    configure(engine.get_context());
    if (!WaitIdle(engine, engine.LoadFile(image.u16string()))) return run;
    std::vector<engine::Site> list;
    for (int i = 0; i < sites; ++i) list.push_back({i, i});

    // The engine's buffers (its memory stores), sampled while the work runs.
    std::atomic<bool> working{true};
    std::atomic<uint64_t> peakBytes{vm_bytes_in_use()};
    std::thread sampler([&] {
        while (working.load()) {
            peakBytes.store(std::max(peakBytes.load(), vm_bytes_in_use()));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    run.ok = work(engine, list);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    working.store(false);
    sampler.join();
    run.peakImages = double(peakBytes.load()) / size;
    for (int i = 0; i < sites && run.ok; ++i) {
        const auto content = emu::Emulator::instance().programmer(size_t(i)).chipContent(0);
        for (size_t b = 0; b < size && run.ok; ++b) run.ok = content[b] == SiteImageByte(b);
        run.ok = run.ok && engine.programmer(i).resultCode == engine::production::kResultPass;
        if (!run.ok) std::fprintf(stderr, "bench: site %d does not hold the image or did not pass\n", i + 1);
    }
    if (!run.ok) ShowLastMessages();
    while (!PopMessageLine().empty()) {}
    return run;
}

}  // namespace kova::bench
