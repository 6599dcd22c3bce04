// The main road through the engine, timed: a 64 MiB image loaded from a file,
// programmed into a 64 MiB chip, verified and read back, each with CProject::Run
// (or LoadFile) and a plain chip driver against an emulated programmer without
// busy time; then the same for the largest DataFlash (8 MiB in 1056-byte pages). Supply and settle waits run on virtual time, so the figures are what
// the host needs. Prints MB/s per step against its target and how far the
// process's memory grew in the step (in image sizes), and exits non-zero when a
// step fails or holds more than two copies of the image, or the chip or the
// read-back does not hold the image.
#include <unistd.h>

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
#include "kova/emu/DataFlashChip.h"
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
double MemoryLimit(uint32_t size) { return 2.0 * size + (16 << 20); }
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckMemory = false;
#else
constexpr bool kCheckMemory = true;
#endif

// Runs a step; false when it failed or held more than two copies of the image. A
// missed speed target is shown, not failed: the figures depend on the machine.
bool Timed(const Step& step, uint32_t size)
{
    ResetPeak();
    const long before = StatusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = step.run();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const double grown = double(StatusKiB("VmHWM") - before) * 1024.0;
    const double rate = size / seconds.count() / 1e6;
    char target[48] = "";
    if (step.targetMBs > 0)
        std::snprintf(target, sizeof target, "  (target %.0f MB/s%s)", step.targetMBs,
                      rate < step.targetMBs ? ", missed" : "");
    const bool bounded = !kCheckMemory || grown <= MemoryLimit(size);
    std::printf("%-8s %8.1f MB/s  %6.3f s  memory +%6.1f MiB (%.2f image sizes)%s%s%s\n", step.name, rate,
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

// One part through the engine: load, program, verify and read of an image as
// large as the chip, twice. fourByte: the part powers up in 4-byte address mode.
bool RunPart(const fs::path& root, const memory::memory_id& chip, std::vector<kova::emu::BenchOption> options,
             bool fourByte)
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
    const uint32_t size = engine.m_at45ChipSize ? engine.m_at45ChipSize : chip.ChipSizeInByte;
    engine.m_chipSize = size;
    engine.m_blockSize = chip.BlockSizeInByte;
    engine.m_pageSize = chip.PageSizeInByte;
    ctx.runtime.InvokeFrom = 1;
    ctx.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
    ctx.Read_CustomizedAddrFrom = 0;

    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + (i >> 11) + (i >> 19));
    const fs::path file = root / "image.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), size);

    std::printf("%.1f MiB image, %s %s on an emulated Zell (time scale 0)\n", size / double(1 << 20),
                kova::platform::Utf16ToUtf8(chip.TypeName).c_str(),
                kova::platform::Utf16ToUtf8(chip.OperationDll).c_str());
    const Step steps[] = {
        {"load", 0, [&] { return WaitIdle(engine, engine.LoadFile(file.u16string())); }},
        {"program", 100, [&] { return WaitIdle(engine, engine.Run(CProject::PROGRAM_CHIP)); }},
        {"verify", 200, [&] { return WaitIdle(engine, engine.Run(CProject::VERIFY)); }},
        {"read", 200, [&] { return WaitIdle(engine, engine.Run(CProject::READ_ANY_BY_PREFERENCE_CONFIGURATION)); }},
    };
    auto runSteps = [&](std::span<const Step> round) {
        for (const Step& step : round) {
            if (!Timed(step, size)) {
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
    ok = runSteps(steps);
    if (ok) {
        std::printf("the same chip again:\n");
        ok = runSteps(std::span(steps).subspan(1));
    }
    std::vector<uint8_t> content;
    kova::emu::Emulator::instance().programmer(0).withChip(3, [&](kova::emu::MemoryChip* c) {
        auto* dataFlash = dynamic_cast<kova::emu::DataFlashChip*>(c);
        content = dataFlash ? dataFlash->addressedContent() : std::vector<uint8_t>(c->content().begin(), c->content().end());
    });
    if (ok && content != image) {
        std::fprintf(stderr, "bench: the chip does not hold the image\n");
        ok = false;
    }
    if (ok && engine.m_readData[0] != image) {
        std::fprintf(stderr, "bench: the read-back differs from the image\n");
        ok = false;
    }
    return ok;
}

// A part of the database; nullopt with a message when it is missing.
std::optional<memory::memory_id> DatabaseChip(const std::u16string& typeName)
{
    for (const auto& chip : kova::CChipInfoDb::GetChipList(true, u"Zell"))
        if (chip.TypeName == typeName) return chip;
    std::fprintf(stderr, "bench: %s is not in the chip database\n", kova::platform::Utf16ToUtf8(typeName).c_str());
    return std::nullopt;
}

}  // namespace

int main()
{
    const fs::path root = PrivateFolders();
    kova::platform::VirtualTimeScope waitsOnVirtualTime;
    // FM25Q128 (a plain family) as a 64 MiB part that powers up in 4-byte address
    // mode; then the largest DataFlash, in its 1056-byte pages.
    auto plain = DatabaseChip(u"FM25Q128");
    const auto dataFlash = DatabaseChip(u"AT45DB642D");
    if (!plain || !dataFlash) return 1;
    plain->ChipSizeInByte = kSize;
    plain->AddrWidth = 4;
    bool ok = RunPart(root, *plain, {{"four_byte", "yes", 0}, {"four_byte_power_up", "yes", 0}}, true);
    ok = ok && RunPart(root, *dataFlash, {}, false);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return ok ? 0 : 1;
}
