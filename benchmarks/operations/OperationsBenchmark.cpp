// The main road through the engine, timed: a 64 MiB image loaded from a file,
// programmed into a 64 MiB chip, verified and read back, each with CProject::Run
// (or LoadFile) and a plain chip driver against an emulated programmer without
// busy time. Supply and settle waits run on virtual time, so the figures are what
// the host needs. Prints MB/s per step against its target and how far the
// process's memory grew in the step (in image sizes), and exits non-zero when a
// step fails or holds more than two copies of the image, or the chip or the
// read-back does not hold the image.
//
// Then a 16 MiB part (the family's largest where it has none so large) of each
// quad-enable family library against the plain template's FM25Q128 at 16 MiB:
// program, verify and read in MB/s and as a share of the template's figure
// (target: at least 0.8).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

constexpr uint32_t kSize = 64u << 20;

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

// A step may hold two copies of the image besides what was there before it
// (pieces of a few MiB on top are allowed). Under AddressSanitizer freed memory
// stays in its quarantine, so the bound is not checked there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckMemory = false;
#else
constexpr bool kCheckMemory = true;
#endif

// Runs a step over `size` bytes; false when it failed or held more than two copies
// of the image. A missed speed target is shown, not failed: the figures depend on
// the machine. The rate goes to *rate.
bool Timed(const Step& step, uint32_t size, double* rate)
{
    ResetPeak();
    const long before = StatusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = step.run();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const double grown = double(StatusKiB("VmHWM") - before) * 1024.0;
    *rate = size / seconds.count() / 1e6;
    char target[48] = "";
    if (step.targetMBs > 0)
        std::snprintf(target, sizeof target, "  (target %.0f MB/s%s)", step.targetMBs,
                      *rate < step.targetMBs ? ", missed" : "");
    const bool bounded = !kCheckMemory || grown <= 2.0 * size + (16 << 20);
    std::printf("%-8s %8.1f MB/s  %6.3f s  memory +%6.1f MiB (%.2f image sizes)%s%s%s\n", step.name, *rate,
                seconds.count(), grown / (1 << 20), grown / size, target, bounded ? "" : "  MORE THAN TWO COPIES",
                ok ? "" : "  FAILED");
    return ok && bounded;
}

// Private folders for the program's data, memory stores and engine counter.
fs::path PrivateFolders()
{
    const fs::path root = fs::temp_directory_path() / ("kova-bench-operations-" + std::to_string(::getpid()));
    for (const char* sub : {"user", "stores", "locks"}) fs::create_directories(root / sub);
    ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    ::setenv("KOVATRON_VMPOOL_DIR", (root / "stores").c_str(), 0);  // a folder given stays
    ::setenv("KOVATRON_RUNTIME_DIR", (root / "locks").c_str(), 1);
    return root;
}

std::optional<memory::memory_id> DatabaseChip(const std::u16string& typeName)
{
    for (auto chip : kova::CChipInfoDb::GetChipList(true, u"Zell"))
        if (chip.TypeName == typeName) return chip;
    std::fprintf(stderr, "bench: %s is not in the chip database\n", kova::platform::Utf16ToUtf8(typeName).c_str());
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

std::vector<uint8_t> Image(uint32_t size)
{
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + (i >> 11) + (i >> 19));
    return image;
}

// MB/s of the program, verify and read steps of one part.
struct Figures {
    double program = 0, verify = 0, read = 0;
};

struct PartRun {
    memory::memory_id chip;                    // with its benchmark size
    std::vector<kova::emu::BenchOption> options;
    bool targets = false;                      // show the main road's speed targets
    bool secondRound = false;                  // program, verify and read the same chip again
};

// Loads the image from a file, programs, verifies and reads it back through a
// fresh engine and bench; false when a step fails or the chip or the read-back
// does not hold the image.
bool RunPart(const fs::path& root, const PartRun& part, Figures& figures)
{
    const memory::memory_id& chip = part.chip;
    const uint32_t size = chip.ChipSizeInByte;
    kova::emu::Bench bench;
    bench.timeScale = 0;
    bench.programmers.push_back(kova::emu::ProgrammerSpec::Defaults(kova::emu::ProgrammerModel::Zell, 1));
    bench.programmers[0].firmware = "7.2.8";
    bench.programmers[0].chips.push_back({3, chip, kova::emu::DefaultChipModel(chip), part.options, {}, 0});
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return false;
    }
    const std::vector<uint8_t> image = Image(size);
    const fs::path file = root / "image.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), size);

    CProject engine(USER_GROUP_ENGINEER, Context::STARTUP_SOCKET);
    Context::CKovaContext& ctx = engine.get_context();
    // A part that takes 4-byte addresses from power-up on: the driver's bytes keep it.
    if (chip.AddrWidth == 4) ctx.serialFlash.SerialFlashCmdTable.AddrLen = 4;
    if (!engine.Init(chip, 0)) {
        std::fprintf(stderr, "bench: the chip driver did not bind\n");
        ShowLastMessages();
        return false;
    }
    engine.m_chipSize = size;
    engine.m_blockSize = chip.BlockSizeInByte;
    engine.m_pageSize = chip.PageSizeInByte;
    ctx.runtime.InvokeFrom = 1;
    ctx.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
    ctx.Read_CustomizedAddrFrom = 0;

    std::printf("%u MiB image, %s (%s) on an emulated Zell (time scale 0)\n", size >> 20,
                kova::platform::Utf16ToUtf8(chip.TypeName).c_str(),
                kova::platform::Utf16ToUtf8(chip.OperationDll).c_str());
    const double program = part.targets ? 100 : 0, transfer = part.targets ? 200 : 0;
    const Step steps[] = {
        {"load", 0, [&] { return WaitIdle(engine, engine.LoadFile(file.u16string())); }},
        {"program", program, [&] { return WaitIdle(engine, engine.Run(CProject::PROGRAM_CHIP)); }},
        {"verify", transfer, [&] { return WaitIdle(engine, engine.Run(CProject::VERIFY)); }},
        {"read", transfer, [&] { return WaitIdle(engine, engine.Run(CProject::READ_ANY_BY_PREFERENCE_CONFIGURATION)); }},
    };
    double* rates[] = {nullptr, &figures.program, &figures.verify, &figures.read};
    auto runSteps = [&](size_t first) {
        for (size_t i = first; i < std::size(steps); ++i) {
            double rate = 0;
            if (!Timed(steps[i], size, &rate)) {
                ShowLastMessages();
                return false;
            }
            if (rates[i]) *rates[i] = rate;
            if (std::getenv("KOVA_BENCH_SHOW")) ShowLastMessages();
            while (!kova::PopMessageLine().empty()) {}
        }
        return true;
    };
    // The first round pays for every page of memory it touches first; the second
    // shows a production line's next chip, on memory the process already has.
    bool ok = runSteps(0);
    if (ok && part.secondRound) {
        std::printf("the same chip again:\n");
        ok = runSteps(1);
    }
    if (ok && kova::emu::Emulator::instance().programmer(0).chipContent(3) != image) {
        std::fprintf(stderr, "bench: the chip does not hold the image\n");
        ok = false;
    }
    if (ok && engine.m_readData[0] != image) {
        std::fprintf(stderr, "bench: the read-back differs from the image\n");
        ok = false;
    }
    return ok;
}

// The quad-enable families' parts: type name, size (0: the part's own) and
// whether the emulated part needs its 4-byte opcodes below 32 MiB.
struct FamilyPart {
    const char16_t* typeName;
    uint32_t size;
    bool fourByte;
};
constexpr uint32_t k16MiB = 16u << 20;
const FamilyPart kFamilyParts[] = {
    {u"GD25Q128C", 0, false},         // chipdrv_w25pxx
    {u"W25Q256FV", k16MiB, true},     // chipdrv_w25qxx_large
    {u"GD25Q128B", 0, false},         // chipdrv_gt25qxxx
    {u"A25LQ64", 0, false},           // chipdrv_a25lqxxx: its largest part
    {u"XT25F128B", 0, false},         // chipdrv_ace25qxxx
    {u"P25Q128H", 0, false},          // chipdrv_p25qxx
    {u"N25Q128A13", 0, false},        // chipdrv_m25pxx
    {u"IS25LP256D", k16MiB, true},    // chipdrv_nm25lxxx_large
};

double Share(double figure, double reference) { return reference > 0 ? figure / reference : 0; }

}  // namespace

int main()
{
    const fs::path root = PrivateFolders();
    kova::platform::VirtualTimeScope waitsOnVirtualTime;
    bool ok = true;
    {
        // FM25Q128 of the database (a plain family) as a 64 MiB part that powers up
        // in 4-byte address mode.
        auto chip = DatabaseChip(u"FM25Q128");
        if (!chip) return 1;
        chip->ChipSizeInByte = kSize;
        chip->AddrWidth = 4;
        Figures figures;
        ok = RunPart(root, {*chip, {{"four_byte", "yes", 0}, {"four_byte_power_up", "yes", 0}}, true, true}, figures);
    }

    Figures reference;
    if (ok) {
        auto chip = DatabaseChip(u"FM25Q128");
        ok = chip && RunPart(root, {*chip, {}, false, false}, reference);
    }
    std::vector<std::pair<std::string, Figures>> families;
    for (const FamilyPart& part : kFamilyParts) {
        if (!ok) break;
        auto chip = DatabaseChip(part.typeName);
        if (!chip) {
            ok = false;
            break;
        }
        if (part.size) chip->ChipSizeInByte = part.size;
        std::vector<kova::emu::BenchOption> options;
        if (part.fourByte) options.push_back({"four_byte", "yes", 0});
        Figures figures;
        ok = RunPart(root, {*chip, options, false, false}, figures);
        families.emplace_back(kova::platform::Utf16ToUtf8(chip->OperationDll), figures);
    }
    if (ok) {
        std::printf("\nshare of the plain template's figure (FM25Q128, 16 MiB; target 0.80):\n");
        for (const auto& [library, f] : families) {
            const double shares[] = {Share(f.program, reference.program), Share(f.verify, reference.verify),
                                     Share(f.read, reference.read)};
            const bool missed = *std::min_element(std::begin(shares), std::end(shares)) < 0.8;
            std::printf("%-24s program %4.2f  verify %4.2f  read %4.2f%s\n", library.c_str(), shares[0], shares[1],
                        shares[2], missed ? "  (missed)" : "");
        }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return ok ? 0 : 1;
}
