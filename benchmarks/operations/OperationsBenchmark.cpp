// The main road through the engine, timed: an image (64 MiB unless the first
// argument gives the size in MiB: 16, 64, 256 and more) loaded from a file,
// programmed into a chip of that size, verified and read back, each with
// CProject::Run (or LoadFile) and a plain chip driver against an emulated
// programmer without busy time. Supply and settle waits run on virtual time, so
// the figures are what the host needs.
//
// Prints per step MB/s against its target and the step's peak memory (in image
// sizes) above what the process held before the first load: the emulated chip's
// content is the programmer's, not the host's, and is not counted. Exits non-zero
// when a step fails, a step's peak holds more than two image-sized buffers, or the
// chip or the read-back does not hold the image.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ChipInfoDb.h"
#include "MessageLineQueue.h"
#include "Project.h"
#include "kova/emu/Emulator.h"
#include "kova/emu/ChipModels.h"
#include "kova/platform/Delay.h"
#include "kova/platform/TextCodec.h"

namespace fs = std::filesystem;

namespace {

uint32_t kSize = 64u << 20;  // set once from the command line

// The image's byte at offset i (the bench keeps no copy of the image).
uint8_t ImageByte(size_t i) { return uint8_t(i * 7 + (i >> 11) + (i >> 19)); }

// Whether `bytes` hold the image.
bool HoldsImage(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() != kSize) return false;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != ImageByte(i)) return false;
    return true;
}

// A value of /proc/self/status in KiB (VmRSS, VmHWM).
long StatusKiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

// Starts the peak (VmHWM) afresh from the current resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Step {
    const char* name;
    double targetMBs;  // 0: none
    std::function<bool()> run;
};

// A step may hold two image-sized buffers above the baseline (pieces of a few MiB
// on top are allowed). Under AddressSanitizer freed memory stays in its
// quarantine, so the bound is not checked there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckMemory = false;
#else
constexpr bool kCheckMemory = true;
#endif

struct Figures {
    double seconds = 0;
    double peakImages = 0;  // the highest step peak above the baseline, in image sizes
};

// Runs a step; false when it failed or held more than two image-sized buffers. A
// missed speed target is shown, not failed: the figures depend on the machine.
bool Timed(const Step& step, long baselineKiB, Figures& figures)
{
    ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = step.run();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const double peak = double(StatusKiB("VmHWM") - baselineKiB) * 1024.0;
    const double held = double(StatusKiB("VmRSS") - baselineKiB) * 1024.0;
    const double rate = kSize / seconds.count() / 1e6;
    char target[48] = "";
    if (step.targetMBs > 0)
        std::snprintf(target, sizeof target, "  (target %.0f MB/s%s)", step.targetMBs,
                      rate < step.targetMBs ? ", missed" : "");
    const bool bounded = !kCheckMemory || peak <= 2.0 * kSize + (16 << 20);
    std::printf("%-8s %8.1f MB/s  %7.3f s  peak %5.2f images, after %5.2f%s%s%s\n", step.name, rate, seconds.count(),
                peak / kSize, held / kSize, target, bounded ? "" : "  MORE THAN TWO IMAGE BUFFERS",
                ok ? "" : "  FAILED");
    figures.seconds += seconds.count();
    figures.peakImages = std::max(figures.peakImages, peak / kSize);
    return ok && bounded;
}

// Private folders for the program's data and engine counter. The memory stores are
// where users get them: in memory, unless KOVATRON_VMPOOL_DIR names a folder.
fs::path PrivateFolders()
{
    const fs::path root = fs::temp_directory_path() / ("kova-bench-operations-" + std::to_string(::getpid()));
    for (const char* sub : {"user", "locks"}) fs::create_directories(root / sub);
    ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    ::setenv("KOVATRON_RUNTIME_DIR", (root / "locks").c_str(), 1);
    return root;
}

// FM25Q128 of the database (a plain family) as a 64 MiB part that powers up in
// 4-byte address mode.
std::optional<memory::memory_id> BenchChip()
{
    for (auto chip : kova::CChipInfoDb::GetChipList(true, u"Zell")) {
        if (chip.TypeName != u"FM25Q128") continue;
        chip.ChipSizeInByte = kSize;
        chip.AddrWidth = 4;
        return chip;
    }
    return std::nullopt;
}

// Polls on the wall clock, as the user interface's timers do.
bool WaitIdle(CProject& engine, bool started)
{
    while (started && engine.get_context().runtime.isBusy()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return started && engine.get_context().runtime.getResult();
}

void ShowLastMessages()
{
    std::vector<std::u16string> lines;
    for (auto line = kova::PopMessageLine(); !line.empty(); line = kova::PopMessageLine()) lines.push_back(line);
    for (size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i)
        std::fprintf(stderr, "  %s\n", kova::platform::Utf16ToUtf8(lines[i]).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        const long mib = std::strtol(argv[1], nullptr, 10);
        if (mib < 1 || mib > 4095) {
            std::fprintf(stderr, "usage: bench_operations [image size in MiB, 1 to 4095]\n");
            return 2;
        }
        kSize = uint32_t(mib) << 20;
    }
    const fs::path root = PrivateFolders();
    kova::platform::VirtualTimeScope waitsOnVirtualTime;
    const auto chip = BenchChip();
    if (!chip) {
        std::fprintf(stderr, "bench: FM25Q128 is not in the chip database\n");
        return 1;
    }
    kova::emu::Bench bench;
    bench.timeScale = 0;
    bench.programmers.push_back(kova::emu::ProgrammerSpec::Defaults(kova::emu::ProgrammerModel::Zell, 1));
    bench.programmers[0].firmware = "7.2.8";
    bench.programmers[0].chips.push_back(
        {3, *chip, kova::emu::DefaultChipModel(*chip), {{"four_byte", "yes", 0}, {"four_byte_power_up", "yes", 0}}, {}, 0});
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return 1;
    }

    const fs::path file = root / "image.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<uint8_t> piece(1 << 20);
        for (size_t at = 0; at < kSize; at += piece.size()) {
            for (size_t i = 0; i < piece.size(); ++i) piece[i] = ImageByte(at + i);
            out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
        }
    }

    bool ok = true;
    {
        CProject engine(USER_GROUP_ENGINEER, Context::STARTUP_SOCKET);
        Context::CKovaContext& ctx = engine.get_context();
        // The part takes 4-byte addresses from power-up on; the driver's bytes keep it.
        ctx.serialFlash.SerialFlashCmdTable.AddrLen = 4;
        if (!engine.Init(*chip, 0)) {
            std::fprintf(stderr, "bench: the chip driver did not bind\n");
            ShowLastMessages();
            return 1;
        }
        engine.m_chipSize = kSize;
        engine.m_blockSize = chip->BlockSizeInByte;
        engine.m_pageSize = chip->PageSizeInByte;
        ctx.runtime.InvokeFrom = 1;
        ctx.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
        ctx.Read_CustomizedAddrFrom = 0;

        std::printf("%u MiB image, %u MiB %s on an emulated Zell (time scale 0)\n", kSize >> 20, kSize >> 20,
                    kova::platform::Utf16ToUtf8(chip->OperationDll).c_str());
        const Step steps[] = {
            {"load", 0, [&] { return WaitIdle(engine, engine.LoadFile(file.u16string())); }},
            {"program", 100, [&] { return WaitIdle(engine, engine.Run(CProject::PROGRAM_CHIP)); }},
            {"verify", 200, [&] { return WaitIdle(engine, engine.Run(CProject::VERIFY)); }},
            {"read", 800, [&] { return WaitIdle(engine, engine.Run(CProject::READ_ANY_BY_PREFERENCE_CONFIGURATION)); }},
        };
        // The baseline: what the process holds before the first load (the emulated
        // chip's content included, which the programmer holds, not the host).
        const long baseline = StatusKiB("VmRSS");
        auto runSteps = [&](std::span<const Step> round, Figures& figures) {
            for (const Step& step : round) {
                if (!Timed(step, baseline, figures)) {
                    ShowLastMessages();
                    return false;
                }
                if (std::getenv("KOVA_BENCH_SHOW")) ShowLastMessages();
                while (!kova::PopMessageLine().empty()) {}
            }
            return true;
        };
        // The first round pays for every page of memory it touches first; the second
        // shows a production line's next chip, on memory the process already has.
        Figures first, again;
        ok = runSteps(steps, first);
        if (ok) {
            std::printf("load -> program -> verify -> read: %.3f s, peak %.2f image sizes above the baseline\n",
                        first.seconds, first.peakImages);
            std::printf("the same chip again:\n");
            ok = runSteps(std::span(steps).subspan(1), again);
        }
        if (ok && !HoldsImage(engine.m_readData[0])) {
            std::fprintf(stderr, "bench: the read-back differs from the image\n");
            ok = false;
        }
        engine.m_readData[0] = {};
        if (ok && !HoldsImage(kova::emu::Emulator::instance().programmer(0).chipContent(3))) {
            std::fprintf(stderr, "bench: the chip does not hold the image\n");
            ok = false;
        }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return ok ? 0 : 1;
}
