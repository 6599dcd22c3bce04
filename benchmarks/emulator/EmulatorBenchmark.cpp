// Prints the throughput of a 64 MiB bulk read (Dev_SendSetupPacketForBulkRead,
// 512-byte CUSB_BulkPipeRead packets, vm_write of each) and of a 64 MiB bulk program
// (Dev_SendSetupPacketForBulkWrite, vm_read and CUSB_BulkPipeWrite of each 256-byte
// page) on an emulated programmer without busy time. The read runs into a new
// store, as a read operation does, and again into the same store: the difference
// is the store's first touch of its backing file. For scale it also prints how fast
// this machine fills memory the process touches for the first time, the cost that
// dominates a read into a new store; the libraries' target (300 MB/s for the bulk
// read) is judged on the same-store read. Last, the emulated board's own pace: a
// bulk program of up to 4 MiB at time scale 1, its wall time against the datasheet
// time of its pages (target at most 1.01 times it). A size in MiB on the command
// line (up to 64) moves less; --enforce fails a missed target (BenchOptions.h).
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../BenchOptions.h"
#include "kova/KovaContext.h"
#include "kova/emu/Emulator.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"

namespace {

uint32_t g_size = 64u << 20;  // bytes per transfer
constexpr double kReadTarget = 300.0;  // MB/s
constexpr double kPaceTarget = 1.01;   // wall time over the datasheet time at time scale 1
constexpr uint32_t kPacedBytes = 4u << 20;

double MegabytesPerSecond(std::chrono::steady_clock::time_point start)
{
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return g_size / seconds.count() / 1e6;
}

bool BulkRead(uint64_t store)
{
    if (!Dev_SendSetupPacketForBulkRead({0, g_size}, 4, 0x0C, 4, 0, 0)) return false;
    std::vector<uint8_t> packet(512);
    for (uint32_t at = 0; at < g_size; at += 512) {
        if (!CUSB_BulkPipeRead(packet, 0)) return false;
        vm_write(store + at, packet.data(), packet.size());
    }
    return true;
}

bool BulkProgram(uint64_t image, uint32_t size)
{
    if (!Dev_SendSetupPacketForBulkWrite({0, size}, 9, 0x12, 256, 4, 0)) return false;
    std::vector<uint8_t> packet(256);
    for (uint32_t at = 0; at < size; at += 256) {
        vm_read(packet.data(), image + at, packet.size());
        if (!CUSB_BulkPipeWrite(packet, 0)) return false;
    }
    return true;
}

// 512-byte copies into memory never touched before, as much as a transfer moves.
double FreshMemoryMegabytesPerSecond()
{
    void* fresh = ::mmap(nullptr, g_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) return 0;
    const std::vector<uint8_t> packet(512, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t at = 0; at < g_size; at += 512) std::memcpy(static_cast<uint8_t*>(fresh) + at, packet.data(), 512);
    const double rate = MegabytesPerSecond(start);
    ::munmap(fresh, g_size);
    return rate;
}

// The bench's one programmer opened, with the chip in the socket supplied.
bool OpenProgrammer(const char* timeScale, Context::CKovaContext& ctx)
{
    kova::emu::BenchError error;
    const std::string bench =
        std::string("time_scale = ") + timeScale +
        "\n[programmer]\nmodel = Zell\n[chip socket]\ntype = W25Q512JV\nid = 0xEF4020\nsize = 64M\n";
    if (!kova::emu::Emulator::instance().loadText(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return false;
    }
    CUSB_InitialUSB(ctx, Context::kProgrammerUsbInfo, false, 0);
    Dev_InitProgBoard(&ctx, 0);
    Dev_InitTQDevice(&ctx, 0);
    Dev_SetTargetVCCorVPP(9, 16, 0);
    Dev_SetTargetFlash(3, 0);
    return true;
}

// The datasheet time the socket's chip has been charged so far.
std::chrono::microseconds ChargedBusyTime()
{
    std::chrono::microseconds charged{0};
    kova::emu::Emulator::instance().programmer(0).withChip(3, [&](kova::emu::MemoryChip* c) {
        if (c) charged = c->chargedBusyTime();
    });
    return charged;
}

// A bulk program at time scale 1: its wall time over the chip's datasheet time for
// it; 0 when it failed.
double PacedProgram(uint64_t image, uint32_t size, Context::CKovaContext& ctx)
{
    CUSB_CloseUSB();
    if (!OpenProgrammer("1", ctx)) return 0;
    const auto charged = ChargedBusyTime();
    const auto start = std::chrono::steady_clock::now();
    if (!BulkProgram(image, size)) return 0;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const std::chrono::duration<double> chip = ChargedBusyTime() - charged;
    return chip.count() > 0 ? wall.count() / chip.count() : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = kova::bench::ParseOptions(argc, argv, 64, 1, 64);
    if (!options) return 2;
    g_size = options->bytes();
    auto ctx = std::make_unique<Context::CKovaContext>();
    if (!OpenProgrammer("0", *ctx)) return 1;

    const uint64_t store = vm_alloc(g_size);
    const uint64_t image = vm_alloc(g_size);
    if (!store || !image) {
        std::fprintf(stderr, "bench: no vmpool store\n");
        return 1;
    }
    std::vector<uint8_t> pattern(1 << 20);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + (i >> 11));
    for (uint32_t at = 0; at < g_size; at += uint32_t(pattern.size())) vm_write(image + at, pattern.data(), pattern.size());

    auto start = std::chrono::steady_clock::now();
    if (!BulkRead(store)) return 1;
    std::printf("bulk read    %3u MiB, new store:  %8.1f MB/s\n", options->mib, MegabytesPerSecond(start));
    start = std::chrono::steady_clock::now();
    if (!BulkRead(store)) return 1;
    const double sameStore = MegabytesPerSecond(start);
    std::printf("bulk read    %3u MiB, same store: %8.1f MB/s\n", options->mib, sameStore);

    start = std::chrono::steady_clock::now();
    if (!BulkProgram(image, g_size)) return 1;
    std::printf("bulk program %3u MiB:            %8.1f MB/s\n", options->mib, MegabytesPerSecond(start));
    std::printf("first write of fresh memory:     %8.1f MB/s (first-touch cost of this machine)\n",
                FreshMemoryMegabytesPerSecond());
    std::printf("bulk read target %.0f MB/s: %s\n", kReadTarget, sameStore >= kReadTarget ? "met" : "NOT met");
    if (!options->passes(sameStore >= kReadTarget)) return 1;

    std::vector<uint8_t> first(4096), expected(pattern.begin(), pattern.begin() + 4096);
    if (!BulkRead(store) || (vm_read(first.data(), store, first.size()), first != expected)) {
        std::fprintf(stderr, "bench: the programmed content does not read back\n");
        return 1;
    }

    const uint32_t paced = std::min(g_size, kPacedBytes);
    const double pace = PacedProgram(image, paced, *ctx);
    if (pace <= 0) {
        std::fprintf(stderr, "bench: the program at time scale 1 failed\n");
        return 1;
    }
    const auto content = kova::emu::Emulator::instance().programmer(0).chipContent(3);
    if (!std::equal(pattern.begin(), pattern.begin() + std::min<uint32_t>(paced, uint32_t(pattern.size())),
                    content.begin())) {
        std::fprintf(stderr, "bench: the chip does not hold what was programmed at time scale 1\n");
        return 1;
    }
    std::printf("paced program %2u MiB at time scale 1: %6.4fx the datasheet time (target <= %.2fx%s)\n", paced >> 20,
                pace, kPaceTarget, pace <= kPaceTarget ? "" : ", missed");
    if (!options->passes(pace <= kPaceTarget)) return 1;
    vm_free(store);
    vm_free(image);
    CUSB_CloseUSB();
    return 0;
}
