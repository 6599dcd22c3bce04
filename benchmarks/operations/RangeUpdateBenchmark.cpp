// The range update (batch option 3) of a 16 MiB serial flash on an emulated Zell,
// against a whole-chip erase and program of the same image: how many erase and
// program commands each sends (from the emulator's command trace) and how long the
// chip is busy for them at time scale 1 (the datasheet times the emulator charges).
// Exits non-zero when an unchanged image costs any erase or program, when a
// one-byte change costs more than one erase unit and its pages, or when that
// update's chip time exceeds 0.05 of the full erase and program.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../BenchOptions.h"
#include "ChipInfoDb.h"
#include "EngineBenchSupport.h"
#include "MessageLineQueue.h"
#include "Project.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/Emulator.h"
#include "kova/platform/Delay.h"
#include "kova/platform/TextCodec.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSize = 16u << 20;
constexpr int kSocket = 3;
constexpr double kTargetRatio = 0.05;

fs::path PrivateFolders()
{
    const fs::path root = fs::temp_directory_path() / ("kova-bench-rangeupdate-" + std::to_string(::getpid()));
    for (const char* sub : {"user", "stores", "locks"}) fs::create_directories(root / sub);
    ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    ::setenv("KOVATRON_VMPOOL_DIR", (root / "stores").c_str(), 0);
    ::setenv("KOVATRON_RUNTIME_DIR", (root / "locks").c_str(), 1);
    return root;
}

bool WaitIdle(CProject& engine, bool started)
{
    const bool ok = kova::bench::WaitIdle(engine, started);
    while (!kova::PopMessageLine().empty()) {}
    return ok;
}

struct Cost {
    size_t erases = 0, programs = 0;
    double chipSeconds = 0, hostSeconds = 0;
    bool ok = false;
};

bool IsErase(uint8_t op) { return op == 0x20 || op == 0x21 || op == 0x52 || op == 0xD8 || op == 0xDC || op == 0xC7 || op == 0x60; }
bool IsProgram(uint8_t op) { return op == 0x02 || op == 0x12 || op == 0x32 || op == 0x34 || op == 0x38 || op == 0x3E; }

// Runs `job` and counts what it cost the chip.
template <class Job>
Cost Measure(Job job)
{
    auto& programmer = kova::emu::Emulator::instance().programmer(0);
    programmer.clearTrace();
    const auto busyBefore = programmer.chip(kSocket)->chargedBusyTime();
    const auto start = std::chrono::steady_clock::now();
    Cost cost;
    cost.ok = job();
    cost.hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.chipSeconds = double((programmer.chip(kSocket)->chargedBusyTime() - busyBefore).count()) / 1e6;
    for (uint8_t op : programmer.chipOpcodes(kSocket)) {
        cost.erases += IsErase(op);
        cost.programs += IsProgram(op);
    }
    return cost;
}

void Show(const char* name, const Cost& c)
{
    std::printf("%-28s %6zu erases %7zu programs  chip %8.3f s  host %6.3f s%s\n", name, c.erases, c.programs,
                c.chipSeconds, c.hostSeconds, c.ok ? "" : "  FAILED");
}

}  // namespace

int main(int argc, char** argv)
{
    // Chip time on the emulator's model: the figures are the same on every machine,
    // so each one is a check.
    if (!kova::bench::ParseOptions(argc, argv, 16, 16, 16)) return 2;
    const fs::path root = PrivateFolders();
    kova::platform::VirtualTimeScope waitsOnVirtualTime;
    std::optional<memory::memory_id> chip;
    for (const auto& c : kova::CChipInfoDb::GetChipList(true, u"Zell"))
        if (c.TypeName == u"FM25Q128") chip = c;
    if (!chip) {
        std::fprintf(stderr, "bench: FM25Q128 is not in the chip database\n");
        return 1;
    }
    kova::emu::Bench bench;
    bench.timeScale = 0;  // no waiting; the chip time is counted at scale 1 all the same
    bench.programmers.push_back(kova::emu::ProgrammerSpec::Defaults(kova::emu::ProgrammerModel::Zell, 1));
    bench.programmers[0].firmware = "7.2.8";
    bench.programmers[0].chips.push_back({kSocket, *chip, kova::emu::DefaultChipModel(*chip), {}, {}, 0});
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return 1;
    }
    kova::emu::Emulator::instance().programmer(0).setTraceCapacity(1u << 20);

    std::vector<uint8_t> image(kSize);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + (i >> 9));
    const fs::path file = root / "image.bin";
    auto writeImage = [&] { std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), kSize); };
    writeImage();

    bool ok = true;
    {
        CProject engine(USER_GROUP_ENGINEER, Context::STARTUP_SOCKET);
        Context::CKovaContext& ctx = engine.get_context();
        if (!engine.Init(*chip, 0)) {
            std::fprintf(stderr, "bench: the chip driver did not bind\n");
            return 1;
        }
        engine.setWorkingSizes(kSize, engine.blockSize(), engine.pageSize());
        ctx.runtime.InvokeFrom = 2;
        ctx.Batch_SelectedOption = 3;
        ctx.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
        const uint32_t unit = chip->EraseUnitInByte ? chip->EraseUnitInByte : chip->BlockSizeInByte;
        std::printf("16 MiB %s, erase unit %u KiB, on an emulated Zell\n",
                    kova::platform::Utf16ToUtf8(chip->OperationDll).c_str(), unit / 1024);

        ok = WaitIdle(engine, engine.LoadFile(file.u16string()));
        const Cost full = Measure([&] {
            return WaitIdle(engine, engine.Run(CProject::ERASE_WHOLE_CHIP)) &&
                   WaitIdle(engine, engine.Run(CProject::PROGRAM_CHIP));
        });
        Show("full erase + program", full);
        const Cost same = Measure([&] { return WaitIdle(engine, engine.Run(CProject::AUTO)); });
        Show("update, image unchanged", same);
        image[0x812345] ^= 0x01;
        writeImage();
        ok = ok && WaitIdle(engine, engine.LoadFile(file.u16string()));
        const Cost one = Measure([&] { return WaitIdle(engine, engine.Run(CProject::AUTO)); });
        Show("update, one byte changed", one);

        const double ratio = full.chipSeconds > 0 ? one.chipSeconds / full.chipSeconds : 1.0;
        std::printf("one-byte update / full: %.4f of the chip time (target <= %.2f)\n", ratio, kTargetRatio);
        const size_t unitPages = unit / chip->PageSizeInByte;
        ok = ok && full.ok && same.ok && one.ok;
        if (same.erases || same.programs) {
            std::fprintf(stderr, "bench: an unchanged image was erased or programmed\n");
            ok = false;
        }
        if (one.erases != 1 || one.programs != unitPages) {
            std::fprintf(stderr, "bench: one byte cost %zu erases and %zu programs, not 1 and %zu\n", one.erases,
                         one.programs, unitPages);
            ok = false;
        }
        if (ratio > kTargetRatio) ok = false;
        if (kova::emu::Emulator::instance().programmer(0).chipContent(kSocket) != image) {
            std::fprintf(stderr, "bench: the chip does not hold the changed image\n");
            ok = false;
        }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return ok ? 0 : 1;
}
