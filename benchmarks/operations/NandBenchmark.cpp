// The SPI NAND road through the engine, timed: a 1 Gbit MT29F part (2048 + 128-byte
// pages) with 20 factory bad blocks, an image with spare areas as large as the
// chip's good blocks loaded from a file, then programmed around the bad blocks,
// verified and read back, each with CProject::Run (or LoadNandFile), nanddrv_mt29f
// and an emulated Quor without busy time. The memory stores are where users get
// them: in memory, unless KOVATRON_VMPOOL_DIR names a folder. Prints MB/s (image
// bytes) per step against its target (half of the serial-NOR figures per byte) and
// the memory growth in image sizes; exits non-zero when a step fails, holds more
// than two copies of the image, or the chip or the read-back does not hold it.
// The read runs twice: the first takes memory the process never had (on a virtual
// machine the system's fresh pages cost what they cost: its target is shown, not
// enforced); the second lands in the memory of the read it replaces, as a
// production line's next chip does.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChipInfoDb.h"
#include "MessageLineQueue.h"
#include "../BenchOptions.h"
#include "EngineBenchSupport.h"
#include "Project.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/Emulator.h"
#include "kova/emu/SpiNandChip.h"
#include "kova/platform/Delay.h"
#include "kova/platform/TextCodec.h"

namespace fs = std::filesystem;

namespace {

using kova::bench::ShowLastMessages;
using kova::bench::StatusKiB;
using kova::bench::WaitIdle;

constexpr uint32_t kBadBlocks = 20;

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckMemory = false;
#else
constexpr bool kCheckMemory = true;
#endif

struct Step {
    const char* name;
    double targetMBs;
    std::function<bool()> run;
    bool enforced = true;  // false: a missed target is shown, never fails the run
};

kova::bench::Options g_options;

// Runs a step; a missed speed target fails it only when enforced.
bool Timed(const Step& step, double imageBytes)
{
    ResetPeak();
    const long before = StatusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = step.run();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const double grown = double(StatusKiB("VmHWM") - before) * 1024.0;
    const double rate = imageBytes / seconds.count() / 1e6;
    const bool bounded = !kCheckMemory || grown <= 2.0 * imageBytes + (16 << 20);
    char target[80] = "";
    const bool met = step.targetMBs <= 0 || rate >= step.targetMBs;
    if (step.targetMBs > 0)
        std::snprintf(target, sizeof target, "  (target %.0f MB/s%s)", step.targetMBs,
                      met             ? ""
                      : step.enforced ? ", missed"
                                      : ", missed; fresh memory, not enforced");
    std::printf("%-10s %8.1f MB/s  %6.3f s  memory +%6.1f MiB (%.2f image sizes)%s%s%s\n", step.name, rate,
                seconds.count(), grown / (1 << 20), grown / imageBytes, target, bounded ? "" : "  MORE THAN TWO COPIES",
                ok ? "" : "  FAILED");
    return ok && bounded && g_options.passes(met || !step.enforced);
}

fs::path PrivateFolders()
{
    const fs::path root = fs::temp_directory_path() / ("kova-bench-nand-" + std::to_string(::getpid()));
    for (const char* sub : {"user", "locks"}) fs::create_directories(root / sub);
    ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    ::setenv("KOVATRON_RUNTIME_DIR", (root / "locks").c_str(), 1);
    return root;
}

}  // namespace

int main(int argc, char** argv)
{
    // The chip is the 1 Gbit part as the database has it: its size is fixed.
    const auto options = kova::bench::ParseOptions(argc, argv, 128, 128, 128);
    if (!options) return 2;
    g_options = *options;
    const fs::path root = PrivateFolders();
    kova::platform::VirtualTimeScope waitsOnVirtualTime;
    std::optional<memory::memory_id> chip;
    for (auto& c : kova::CChipInfoDb::GetChipList(false, u"Quor"))
        if (c.TypeName == u"MT29F1G01ABAFD") chip = c;
    if (!chip) {
        std::fprintf(stderr, "bench: MT29F1G01ABAFD is not in the chip database\n");
        return 1;
    }
    const uint32_t realPage = chip->PageSizeInByte + chip->SpareSizeInByte;
    const uint32_t pages = chip->BlockSizeInByte / chip->PageSizeInByte;
    const uint32_t realBlock = realPage * pages;
    const uint32_t blocks = chip->ChipSizeInByte / realBlock;
    // Bad blocks spread over the chip, never block 0.
    std::string bad;
    std::vector<uint16_t> badList;
    for (uint32_t k = 0; k < kBadBlocks; ++k) {
        badList.push_back(uint16_t(7 + k * (blocks / kBadBlocks)));
        bad += (k ? "," : "") + std::to_string(badList.back());
    }

    kova::emu::Bench bench;
    bench.timeScale = 0;
    bench.programmers.push_back(kova::emu::ProgrammerSpec::Defaults(kova::emu::ProgrammerModel::Quor, 1));
    bench.programmers[0].chips.push_back({3, *chip, "spi-nand", {{"bad_blocks", bad, 0}}, {}, 0});
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return 1;
    }

    // The image: every good block, spare areas included (their bad-block mark
    // column erased, as a real image keeps it).
    const uint32_t goodBlocks = blocks - kBadBlocks;
    std::vector<uint8_t> image(size_t(goodBlocks) * realBlock);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + (i >> 11) + (i >> 19));
    for (size_t page = 0; page < image.size() / realPage; ++page) image[page * realPage + chip->BBMark] = 0xFF;
    const fs::path file = root / "image.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    // The chip's content is the programmer's, not the host's: in place (the
    // emulator erases it at its first use) before any step is measured.
    kova::emu::Emulator::instance().programmer(0).withChip(3, [](kova::emu::MemoryChip* c) { (void)c->content(); });
    bool ok = true;
    {
        CProject engine(USER_GROUP_ENGINEER, Context::STARTUP_SOCKET);
        Context::CKovaContext& ctx = engine.get_context();
        if (!engine.Init(*chip, 0)) {
            std::fprintf(stderr, "bench: the chip driver did not bind\n");
            ShowLastMessages();
            return 1;
        }
        ctx.is_NandChip = true;
        engine.setWorkingSizes(chip->ChipSizeInByte, realBlock, realPage);
        ctx.runtime.InvokeFrom = 1;
        ctx.chip.ApplyUnProtectBlock = true;  // the parts power up locked
        ctx.BatchNand_InternalECC = false;    // the image's spare areas go in as they are
        auto& f = ctx.file;
        f.nand_UsePartitionFile = false;
        f.nand_imageCount = 1;
        f.nand_imageNames = {file.u16string()};
        f.nand_startBlock = {0};
        f.nand_blockCount = {goodBlocks};
        f.nand_SpareAreaUseFile = {true};
        f.nand_imageOverBadBlocks = {true};
        f.nand_skipBadBlocks = true;
        ctx.Read_CustomizedAddrFrom = 0;
        ctx.Read_CustomizedDataLength = chip->ChipSizeInByte;

        std::printf("%.0f MiB image with spare areas, 1 Gbit %s with %u bad blocks on an emulated Quor "
                    "(time scale 0)\n",
                    image.size() / double(1 << 20), kova::platform::Utf16ToUtf8(chip->TypeName).c_str(), kBadBlocks);
        const double bytes = double(image.size());
        // Half of what serial NOR reaches per byte, or better.
        const Step steps[] = {
            {"load", 0, [&] { return WaitIdle(engine, engine.LoadNandFile()); }},
            {"program", 300, [&] { return WaitIdle(engine, engine.Run(CProject::PROGRAM_CHIP)); }},
            {"verify", 500, [&] { return WaitIdle(engine, engine.Run(CProject::VERIFY)); }},
            {"read", 500, [&] { return WaitIdle(engine, engine.Run(CProject::READ_ANY_BY_PREFERENCE_CONFIGURATION)); },
             false},
            {"read again", 500,
             [&] { return WaitIdle(engine, engine.Run(CProject::READ_ANY_BY_PREFERENCE_CONFIGURATION)); }},
        };
        for (const Step& step : steps) {
            if (!Timed(step, bytes)) {
                ShowLastMessages();
                ok = false;
                break;
            }
            if (std::getenv("KOVA_BENCH_SHOW")) ShowLastMessages();
            while (!kova::PopMessageLine().empty()) {}
        }
        // The chip's good blocks hold the image in order; the read-back leaves the bad ones out.
        if (ok) {
            const auto content = kova::emu::Emulator::instance().programmer(0).chipContent(3);
            size_t at = 0;
            for (uint32_t b = 0; b < blocks && ok; ++b) {
                if (std::find(badList.begin(), badList.end(), b) != badList.end()) continue;
                ok = std::equal(image.begin() + long(at), image.begin() + long(at + realBlock),
                                content.begin() + long(size_t(b) * realBlock));
                at += realBlock;
            }
            if (!ok) std::fprintf(stderr, "bench: the chip does not hold the image\n");
        }
        // The read leaves the bad blocks out: the image, then what the read store held.
        const auto& back = engine.programmer(0).readData;
        if (ok && (back.size() < image.size() || !std::equal(image.begin(), image.end(), back.begin()))) {
            std::fprintf(stderr, "bench: the read-back differs from the image (%zu bytes read)\n",
                         engine.programmer(0).readData.size());
            ok = false;
        }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return ok ? 0 : 1;
}
