// Prints the throughput of chiplink's bulk transfers over a 64 MiB chip on an
// emulated programmer without busy time: TQ_bulkPipeProgram from the program
// buffer, TQ_bulkPipeVerify against the loaded image, TQ_bulkPipeRead into a read
// store and TQ_bulkPipeBlankCheck of an erased chip. Exits non-zero when a
// transfer fails or the chip does not hold the image.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "kova/KovaContext.h"
#include "kova/emu/Emulator.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"

namespace {

constexpr uint32_t kSize = 64u << 20;

bool Timed(const char* what, const std::function<bool()>& transfer)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = transfer();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%-28s %8.1f MB/s%s\n", what, kSize / seconds.count() / 1e6, ok ? "" : "  (failed)");
    return ok;
}

}  // namespace

int main()
{
    memory::memory_id chip;
    chip.TypeName = u"W25Q512JV";
    chip.UniqueID = 0xEF4020;
    chip.ChipSizeInByte = kSize;
    chip.SectorSizeInByte = 0x1000;
    chip.BlockSizeInByte = 0x10000;
    chip.PageSizeInByte = 256;
    kova::emu::Bench bench;
    bench.timeScale = 0;
    bench.programmers.push_back(kova::emu::ProgrammerSpec::Defaults(kova::emu::ProgrammerModel::Zell, 1));
    bench.programmers[0].chips.push_back({3, chip, "spi-nor", {}, {}, 0});
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return 1;
    }
    auto ctx = std::make_unique<Context::CKovaContext>();
    CUSB_InitialUSB(*ctx, Context::kProgrammerUsbInfo, false, 0);
    Dev_SetTargetVCCorVPP(9, 16, 0);
    Dev_SetTargetFlash(3, 0);
    TQ_InitTQCommunicationDll(ctx.get(), &chip, nullptr);

    // The read mode of 4-byte parts, as the engine sets it for a 64 MiB chip.
    const uint8_t modeRead = 4, readCom = 0x0C, addrLen = 4, dummy = 0, modeWrite = 9, writeCom = 0x12;
    ctx->serialFlash.SerialFlashCmdTable.AddrLen = addrLen;
    const uint64_t image = vm_alloc(kSize);
    ctx->chip.file_buff_ptr[0] = image;
    ctx->chip.nand_file_buff_ptr = {image};
    ctx->chip.file_read_buff_ptr[0] = vm_alloc(kSize);
    if (!image || !ctx->chip.file_read_buff_ptr[0]) {
        std::fprintf(stderr, "bench: no vmpool store\n");
        return 1;
    }
    std::vector<uint8_t> pattern(1 << 20);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + (i >> 11));
    for (uint32_t at = 0; at < kSize; at += uint32_t(pattern.size())) vm_write(image + at, pattern.data(), pattern.size());

    const address_util::CAddressRange whole(0, kSize);
    bool ok = Timed("blank check 64 MiB", [&] {
        return TQ_bulkPipeBlankCheck(ctx.get(), &whole, modeRead, readCom, addrLen, dummy, 0);
    });
    ok = Timed("program 64 MiB", [&] { return TQ_bulkPipeProgram(ctx.get(), &whole, modeWrite, writeCom, 0); }) && ok;
    ok = Timed("verify 64 MiB", [&] {
        return TQ_bulkPipeVerify(ctx.get(), &whole, modeRead, readCom, addrLen, dummy, &whole, 0);
    }) && ok;
    ok = Timed("read 64 MiB", [&] {
        return TQ_bulkPipeRead(ctx.get(), &whole, modeRead, readCom, addrLen, dummy, 0);
    }) && ok;
    vm_free(ctx->chip.file_read_buff_ptr[0]);
    vm_free(image);
    CUSB_CloseUSB();
    return ok ? 0 : 1;
}
