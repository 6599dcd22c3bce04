// The main road through the engine, timed: an image (64 MiB unless the first
// argument gives the size in MiB: 16, 64, 256 and more) loaded from a file,
// programmed into a chip of that size, verified and read back, each with
// CProject::Run (or LoadFile) and a plain chip driver against an emulated
// programmer without busy time; then the same for one part of each chip-driver
// family group (FamilyParts.h, the largest DataFlash among them), each step with its
// ratio to the plain part's. Supply and settle waits run on virtual time, so the
// figures are what the host needs.
//
// The plain part then loads another image of its size in the same process
// ("reload"): the load a production line makes for its next product, into the
// memory of the image it replaces.
//
// Prints per step MB/s against its target and the step's peak memory (in image
// sizes) above what the process held before the first load: the emulated chip's
// content is the programmer's, not the host's, and is not counted. Exits non-zero
// when a step fails, a step's peak holds more than two image-sized buffers, or the
// chip, the read-back or the reloaded image does not hold its image; with
// --enforce also when a step misses its speed target (BenchOptions.h). The first
// round's load and read take memory the process never had: on a virtual machine
// the system's fresh pages cost what they cost, so the first read's target is
// shown but not enforced. (The start-up's figure: bench_startup.)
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

#include "../BenchOptions.h"
#include "ChipInfoDb.h"
#include "EngineBenchSupport.h"
#include "FamilyParts.h"
#include "MessageLineQueue.h"
#include "Project.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/DataFlashChip.h"
#include "kova/emu/Emulator.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"
#include "kova/platform/TextCodec.h"

namespace fs = std::filesystem;

namespace {

using kova::bench::ShowLastMessages;
using kova::bench::StatusKiB;
using kova::bench::WaitIdle;

// The image's byte at offset i (the bench keeps no copy of the image); `other`
// gives the byte of the image the reload loads.
uint8_t ImageByte(size_t i, bool other = false) { return uint8_t(i * (other ? 13 : 7) + (i >> 11) + (i >> 19)); }

// Whether `bytes` hold the image of `size` bytes.
bool HoldsImage(const std::vector<uint8_t>& bytes, uint32_t size, bool other = false)
{
    if (bytes.size() != size) return false;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != ImageByte(i, other)) return false;
    return true;
}

// Starts the peak (VmHWM) afresh from the current resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Step {
    const char* name;
    double targetMBs;  // 0: none
    std::function<bool()> run;
    bool enforced = true;  // false: a missed target is shown, never fails the run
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
    double peakImages = 0;      // the highest step peak above the baseline, in image sizes
    std::vector<double> rates;  // MB/s of each step, in order
};

// The figures of a part's two rounds.
struct PartFigures {
    Figures first, again;
};

kova::bench::Options g_options;

// Every run starts a worker thread of its own and ends with the engine's end event:
// about 0.2 ms on this kind of machine, whatever the size. A step meets its target
// when it takes no longer than its bytes at the target rate plus this allowance, so a
// part of 0.1 MiB is held to its transfer rather than to the run's start (on a 16 MiB
// part the allowance is under 3 % of a read's budget).
constexpr double kRunAllowanceSeconds = 0.5e-3;

// Runs a step; false when it failed or held more than two image-sized buffers. A
// missed speed target is shown, and fails only when enforced: the figures depend on
// the machine. With a plain figure, the step's ratio to it follows.
bool Timed(const Step& step, uint32_t size, long baselineKiB, Figures& figures, double plain)
{
    ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = step.run();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const double peak = double(StatusKiB("VmHWM") - baselineKiB) * 1024.0;
    const double held = double(StatusKiB("VmRSS") - baselineKiB) * 1024.0;
    const double rate = size / seconds.count() / 1e6;
    char target[80] = "";
    const bool met = step.targetMBs <= 0 || seconds.count() <= size / (step.targetMBs * 1e6) + kRunAllowanceSeconds;
    if (step.targetMBs > 0)
        std::snprintf(target, sizeof target, "  (target %.0f MB/s%s)", step.targetMBs,
                      met             ? ""
                      : step.enforced ? ", missed"
                                      : ", missed; fresh memory, not enforced");
    const bool bounded = !kCheckMemory || peak <= 2.0 * size + (16 << 20);
    std::printf("%-8s %8.1f MB/s  %7.3f s  peak %5.2f images, after %5.2f%s%s%s%s\n", step.name, rate,
                seconds.count(), peak / size, held / size, target, kova::bench::RatioText(rate, plain).c_str(),
                bounded ? "" : "  MORE THAN TWO IMAGE BUFFERS", ok ? "" : "  FAILED");
    figures.seconds += seconds.count();
    figures.rates.push_back(rate);
    figures.peakImages = std::max(figures.peakImages, peak / size);
    return ok && bounded && g_options.passes(met || !step.enforced);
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

// Writes the image file in pieces.
void WriteImage(const fs::path& file, uint32_t size, bool other = false)
{
    std::ofstream out(file, std::ios::binary);
    std::vector<uint8_t> piece(1 << 20);
    for (size_t at = 0; at < size; at += piece.size()) {
        const size_t n = std::min<size_t>(piece.size(), size - at);
        for (size_t i = 0; i < n; ++i) piece[i] = ImageByte(at + i, other);
        out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(n));
    }
}

// One part through the engine: load, program, verify and read of an image as
// large as the chip, twice. fourByte: the part powers up in 4-byte address mode.
// `figures` receives the rates; with `plain`, each step shows its ratio to the
// plain part's step of the same round.
bool RunPart(const fs::path& root, const memory::memory_id& chip, std::vector<kova::emu::BenchOption> options,
             bool fourByte, PartFigures& figures, const PartFigures* plain = nullptr, double programTargetMBs = 0,
             bool reload = false)
{
    kova::emu::Bench bench;
    bench.timeScale = 0;
    bench.programmers.push_back(kova::emu::ProgrammerSpec::Defaults(kova::emu::ProgrammerModel::Zell, 1));
    bench.programmers[0].firmware = "7.2.8";
    bench.programmers[0].chips.push_back({3, chip, kova::emu::DefaultChipModel(chip), std::move(options), {}, 0});
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return false;
    }

    bool ok = true;
    CProject engine(USER_GROUP_ENGINEER, Context::STARTUP_SOCKET);
    Context::CKovaContext& ctx = engine.get_context();
    // The part takes 4-byte addresses from power-up on; the driver's bytes keep it.
    if (fourByte) ctx.serialFlash.SerialFlashCmdTable.AddrLen = 4;
    if (!engine.Init(chip, 0)) {
        std::fprintf(stderr, "bench: the chip driver did not bind\n");
        ShowLastMessages();
        return false;
    }
    // A DataFlash reports the size of its page mode.
    const uint32_t size = engine.at45ChipSize() ? engine.at45ChipSize() : chip.ChipSizeInByte;
    engine.setWorkingSizes(size, chip.BlockSizeInByte, chip.PageSizeInByte);
    ctx.runtime.InvokeFrom = 1;
    ctx.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
    ctx.Read_CustomizedAddrFrom = 0;

    const fs::path file = root / "image.bin";
    WriteImage(file, size);
    const fs::path otherFile = root / "other.bin";
    if (reload) WriteImage(otherFile, size, true);

    std::printf("%.1f MiB image, %s %s on an emulated Zell (time scale 0)\n", size / double(1 << 20),
                kova::platform::Utf16ToUtf8(chip.TypeName).c_str(),
                kova::platform::Utf16ToUtf8(chip.OperationDll).c_str());
    const Step steps[] = {
        {"load", 0, [&] { return WaitIdle(engine, engine.LoadFile(file.u16string())); }},
        {"program", programTargetMBs > 0 ? programTargetMBs : 100,
         [&] { return WaitIdle(engine, engine.Run(CProject::PROGRAM_CHIP)); }},
        {"verify", 200, [&] { return WaitIdle(engine, engine.Run(CProject::VERIFY)); }},
        {"read", 800, [&] { return WaitIdle(engine, engine.Run(CProject::READ_ANY_BY_PREFERENCE_CONFIGURATION)); }},
    };
    // The first round's read lands in memory the process never had.
    Step firstRound[std::size(steps)] = {steps[0], steps[1], steps[2], steps[3]};
    firstRound[3].enforced = false;
    // The baseline: what the process holds before the first load (the emulated
    // chip's content included, which the programmer holds, not the host; the
    // emulator erases it at its first use).
    kova::emu::Emulator::instance().programmer(0).withChip(3, [](kova::emu::MemoryChip* c) { (void)c->content(); });
    const long baseline = StatusKiB("VmRSS");
    auto runSteps = [&](std::span<const Step> round, Figures& roundFigures, const Figures* plainRound) {
        for (const Step& step : round) {
            const size_t at = roundFigures.rates.size();
            const double plainRate = plainRound && at < plainRound->rates.size() ? plainRound->rates[at] : 0;
            if (!Timed(step, size, baseline, roundFigures, plainRate)) {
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
    Figures& first = figures.first;
    ok = runSteps(firstRound, first, plain ? &plain->first : nullptr);
    if (ok) {
        std::printf("load -> program -> verify -> read: %.3f s, peak %.2f image sizes above the baseline\n",
                    first.seconds, first.peakImages);
        std::printf("the same chip again:\n");
        ok = runSteps(std::span(steps).subspan(1), figures.again, plain ? &plain->again : nullptr);
    }
    if (ok && !HoldsImage(engine.programmer(0).readData, size)) {
        std::fprintf(stderr, "bench: the read-back differs from the image\n");
        ok = false;
    }
    engine.programmer(0).readData = {};
    {
        std::vector<uint8_t> content;
        kova::emu::Emulator::instance().programmer(0).withChip(3, [&](kova::emu::MemoryChip* c) {
            auto* dataFlash = dynamic_cast<kova::emu::DataFlashChip*>(c);
            content = dataFlash ? dataFlash->addressedContent()
                                : std::vector<uint8_t>(c->content().begin(), c->content().end());
        });
        if (ok && !HoldsImage(content, size)) {
            std::fprintf(stderr, "bench: the chip does not hold the image\n");
            ok = false;
        }
    }
    if (ok && reload) {
        std::printf("another image of the same size loaded in its place:\n");
        const Step step{"reload", 1500, [&] { return WaitIdle(engine, engine.LoadFile(otherFile.u16string())); }};
        Figures reloadFigures;
        ok = Timed(step, size, baseline, reloadFigures, 0);
        std::vector<uint8_t> loaded(size);
        const uint64_t image = engine.get_context().chip.nand_file_buff_ptr.at(0);
        if (ok && (vm_read(loaded.data(), image, size) != VM_OK || !HoldsImage(loaded, size, true))) {
            std::fprintf(stderr, "bench: the reloaded image store does not hold the other image\n");
            ok = false;
        }
        if (!ok) ShowLastMessages();
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = kova::bench::ParseOptions(argc, argv, 64, 1, 4095);
    if (!options) return 2;
    g_options = *options;
    const uint32_t size = options->bytes();
    const fs::path root = PrivateFolders();
    kova::platform::VirtualTimeScope waitsOnVirtualTime;
    // FM25Q128 (a plain family) as a part of the asked size that powers up in
    // 4-byte address mode; then one part of each family group (the largest
    // DataFlash among them), each step against the plain part's.
    auto plain = kova::bench::DatabaseChip(u"FM25Q128");
    if (!plain) return 1;
    plain->ChipSizeInByte = size;
    plain->AddrWidth = 4;
    PartFigures plainFigures;
    const bool plainOk = RunPart(root, *plain, {{"four_byte", "yes", 0}, {"four_byte_power_up", "yes", 0}}, true,
                                 plainFigures, nullptr, 0, true);
    bool ok = plainOk;
    for (const auto& part : kova::bench::kFamilyParts) {
        const auto chip = kova::bench::DatabaseChip(part.typeName);
        PartFigures figures;
        std::printf("\n%s stands for %s; ratios to the plain part's step of the same round:\n",
                    kova::platform::Utf16ToUtf8(part.typeName).c_str(), part.standsFor);
        ok = chip &&
             RunPart(root, *chip, {}, false, figures, plainOk ? &plainFigures : nullptr, part.programTargetMBs) && ok;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return ok ? 0 : 1;
}
