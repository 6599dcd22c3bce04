// Prints each figure of the hex viewer against its bar; exits 1 when a memory bar is
// missed, or a time bar with --enforce (BenchOptions.h).
//   bench_hexviewer [MiB]      16 MiB and 256 MiB (or MiB) chips (KOVA_BENCH_SPLIT=1: page load and paint apart)
// A step's repaint is the event loop's: what the step made dirty (the grid, the
// scroll bar). The viewer opens with the supply's two settling pauses (400 ms).
#include <QApplication>
#include <QString>
#include <algorithm>
#include <vector>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

#include "../BenchOptions.h"
#include "../operations/EngineBenchSupport.h"
#include "EditorServicesImpl.h"
#include "HexViewer.h"
#include "kova/emu/Emulator.h"
#include "kova/lib/vmpool.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// CPU time of this thread (the GUI thread does all of a step: page load and paint).
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
// Bytes the process has allocated and not freed: on its heap (small blocks and
// mapped large ones) and in memory stores. The resident size cannot show what the
// viewer takes: its blocks come from heap memory that earlier work left resident.
double AllocatedMiB()
{
    const struct mallinfo2 heap = ::mallinfo2();
    return double(heap.uordblks + heap.hblkhd + vm_bytes_in_use()) / double(1 << 20);
}

// The highest allocation seen at the samples of a run, above where it started.
class AllocationPeak {
public:
    AllocationPeak() : baseline_(AllocatedMiB()) {}
    void sample() { peak_ = std::max(peak_, AllocatedMiB() - baseline_); }
    double mib() const { return peak_; }

private:
    double baseline_;
    double peak_ = 0;
};
uint8_t ImageByte(size_t i) { return uint8_t((i * 7) ^ (i >> 9)); }

struct Figures {
    double openMs = 0, jumpMs = 0, stepMs = 0, stepMeanMs = 0, stepMaxMs = 0, stepWallMs = 0, diffMs = 0, peakMiB = 0;
};

bool Bar(const char* what, double value, double bar, const char* unit)
{
    const bool ok = value <= bar;
    std::printf("  %-44s %9.2f %s  (bar %g %s)%s\n", what, value, unit, bar, unit, ok ? "" : "  MISSED");
    return ok;
}

// A time against its bar: it counts against the run only when enforced.
bool TimeBar(const kova::bench::Options& options, const char* what, double ms, double bar)
{
    return options.passes(Bar(what, ms, bar, "ms"));
}

Figures Run(QApplication& app, uint32_t size)
{
    CProject project(USER_GROUP_ENGINEER, Context::STARTUP_SOCKET);
    Context::CKovaContext& ctx = project.get_context();
    memory::memory_id& chip = project.getChipId(0);
    chip.ChipSizeInByte = size;
    chip.TypeName = u"BENCH25Q";
    ctx.is_NandChip = false;
    // The stores, filled first: the loaded image, the viewer's copy of it and the read.
    const uint64_t image = vm_alloc(size);
    std::vector<uint8_t> piece(4 << 20);
    uint32_t sum = 0;
    for (size_t at = 0; at < size; at += piece.size()) {
        for (size_t i = 0; i < piece.size(); ++i) sum += piece[i] = ImageByte(at + i);
        vm_write(image + at, piece.data(), piece.size());
    }
    ctx.chip.nand_file_buff_ptr = {image};
    ctx.file.size = size;
    ctx.file.checksum = sum;
    std::vector<uint8_t>& read = project.programmer(0).readData;
    read.resize(size);
    for (size_t i = 0; i < size; ++i) read[i] = ImageByte(i);
    kova::engine::ProjectEditorServices services(project);
    services.bufferSize(kova::engine::EditBuffer::File);

    Figures f;
    AllocationPeak peak;
    auto t = Clock::now();
    {
        kova::ui::HexViewer viewer(services);
        viewer.show();
        app.processEvents();
        viewer.repaint();
        f.openMs = Ms(Clock::now() - t);
        peak.sample();

        t = Clock::now();
        viewer.jumpTo(QString::number(size - 1, 16));
        app.processEvents();
        f.jumpMs = Ms(Clock::now() - t);
        peak.sample();

        viewer.scrollToRow(0);
        constexpr int kSteps = 500;
        double total = 0;
        std::vector<double> steps, cpuSteps;
        for (int i = 0; i < kSteps; ++i) {
            const double cpu = ThreadCpuMs();
            t = Clock::now();
            if (i % 2 == 0) viewer.pageDown();
            else viewer.lineDown();
            app.processEvents();  // paints what the step made dirty: the grid and the scroll bar
            const double ms = Ms(Clock::now() - t);
            cpuSteps.push_back(ThreadCpuMs() - cpu);
            if (i % 10 == 0) peak.sample();
            f.stepMaxMs = std::max(f.stepMaxMs, ms);
            steps.push_back(ms);
            total += ms;
        }
        f.stepMeanMs = total / kSteps;
        std::sort(steps.begin(), steps.end());
        f.stepWallMs = steps[steps.size() * 95 / 100];
        std::sort(cpuSteps.begin(), cpuSteps.end());
        f.stepMs = cpuSteps[cpuSteps.size() * 95 / 100];
        if (std::getenv("KOVA_BENCH_SPLIT")) {
            double load = 0, paint = 0;
            for (int i = 0; i < 100; ++i) {
                t = Clock::now();
                viewer.pageDown();
                load += Ms(Clock::now() - t);
                t = Clock::now();
                app.processEvents();
                paint += Ms(Clock::now() - t);
            }
            std::printf("  split: load %.3f ms, paint %.3f ms\n", load / 100, paint / 100);
        }

        viewer.jumpTo(QStringLiteral("0"));
        t = Clock::now();
        viewer.nextDifference();
        for (int k = 1; viewer.searchStep(); ++k)
            if (k % 64 == 0) peak.sample();
        f.diffMs = Ms(Clock::now() - t);
        peak.sample();
    }
    f.peakMiB = peak.mib();
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = kova::bench::ParseOptions(argc, argv, 256, 16, 1024, 16);
    if (!options) return 2;
    int qtArgc = 1;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path root = fs::temp_directory_path() / ("kova-bench-hexviewer-" + std::to_string(::getpid()));
    for (const char* sub : {"user", "locks"}) fs::create_directories(root / sub);
    ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    ::setenv("KOVATRON_RUNTIME_DIR", (root / "locks").c_str(), 1);
    kova::emu::Bench none;  // no programmer: the supply calls go nowhere
    kova::emu::BenchError error;
    kova::emu::Emulator::instance().load(none, &error);
    QApplication app(qtArgc, argv);

    // A first small viewer pays for what Qt sets up once (fonts, styles, platform).
    Run(app, 1 << 20);
    bool ok = true;
    double peaks[2] = {0, 0};
    int n = 0;
    for (uint32_t mib : {16u, options->mib}) {
        std::printf("hex viewer, %u MiB NOR chip and image (Release figures count):\n", mib);
        const Figures f = Run(app, mib << 20);
        if (n == 1) {
            ok &= TimeBar(*options, "open to the first page with both checksums", f.openMs, 1000);
            ok &= TimeBar(*options, "jump to the last page", f.jumpMs, 20);
            ok &= TimeBar(*options, "page step with its repaint (95th pct., thread CPU)", f.stepMs, 5);
            // Wall-clock figures also hold the time the system gave the CPU to other processes.
            std::printf("  (page step wall clock: 95th pct. %.2f ms, mean %.2f ms, slowest %.2f ms)\n",
                        f.stepWallMs, f.stepMeanMs, f.stepMaxMs);
            ok &= TimeBar(*options, "next difference, identical buffers, to the end", f.diffMs, 3000);
        } else {
            std::printf("  open %.1f ms, jump %.2f ms, page step %.2f ms (95th pct., thread CPU), search %.1f ms\n",
                        f.openMs, f.jumpMs, f.stepMs, f.diffMs);
        }
        ok &= Bar("viewer's own peak memory", f.peakMiB, 32, "MiB");
        peaks[n++] = f.peakMiB;
    }
    const std::string peakDifference = "peak difference, " + std::to_string(options->mib) + " MiB against 16 MiB chip";
    ok &= Bar(peakDifference.c_str(), std::abs(peaks[1] - peaks[0]), 4, "MiB");
    fs::remove_all(root);
    return ok ? 0 : 1;
}
