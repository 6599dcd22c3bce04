// Prints the throughput of chiplink's bulk transfers on an emulated programmer
// without busy time: TQ_bulkPipeProgram from the program buffer, TQ_bulkPipeVerify
// against the loaded image, TQ_bulkPipeRead into a read store and
// TQ_bulkPipeBlankCheck of an erased chip. First a 64 MiB chip with the plain
// template's 4-byte modes, then a 16 MiB plain chip and one part of each family
// with transfer modes of its own (the family's largest part where it has none of
// 16 MiB), each with its driver's modes. Exits non-zero when a transfer fails or a
// chip does not hold the image.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kova/KovaContext.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/Emulator.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"

namespace {

struct Part {
    const char* label;
    const char16_t* typeName;
    const char16_t* chipClass;
    uint32_t id;
    uint32_t size;
    uint8_t modeRead, readCom, addrLen, modeWrite, writeCom;
    std::vector<std::vector<uint8_t>> unlock = {};  // instructions sent before the program
};

bool Timed(const std::string& what, uint32_t size, const std::function<bool()>& transfer)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = transfer();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%-44s %8.1f MB/s%s\n", what.c_str(), size / seconds.count() / 1e6, ok ? "" : "  (failed)");
    return ok;
}

bool Run(const Part& part)
{
    memory::memory_id chip;
    chip.TypeName = part.typeName;
    chip.Class = part.chipClass;
    chip.UniqueID = part.id;
    chip.IDNumber = 3;
    chip.ChipSizeInByte = part.size;
    chip.SectorSizeInByte = 0x1000;
    chip.BlockSizeInByte = 0x10000;
    chip.PageSizeInByte = 256;
    chip.Timeout = 60;
    kova::emu::Bench bench;
    bench.timeScale = 0;
    bench.programmers.push_back(kova::emu::ProgrammerSpec::Defaults(kova::emu::ProgrammerModel::Zell, 1));
    bench.programmers[0].chips.push_back({3, chip, kova::emu::DefaultChipModel(chip), {}, {}, 0});
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return false;
    }
    auto ctx = std::make_unique<Context::CKovaContext>();
    CUSB_InitialUSB(*ctx, Context::kProgrammerUsbInfo, false, 0);
    Dev_SetTargetVCCorVPP(9, 16, 0);
    Dev_SetTargetFlash(3, 0);
    TQ_InitTQCommunicationDll(ctx.get(), &chip, nullptr);
    ctx->serialFlash.SerialFlashCmdTable.AddrLen = part.addrLen;
    const uint32_t size = part.size;
    const uint64_t image = vm_alloc(size);
    ctx->chip.file_buff_ptr[0] = image;
    ctx->chip.nand_file_buff_ptr = {image};
    ctx->chip.file_read_buff_ptr[0] = vm_alloc(size);
    if (!image || !ctx->chip.file_read_buff_ptr[0]) {
        std::fprintf(stderr, "bench: no vmpool store\n");
        return false;
    }
    std::vector<uint8_t> pattern(std::min<uint32_t>(size, 1 << 20));
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + (i >> 11));
    for (uint32_t at = 0; at < size; at += uint32_t(pattern.size())) vm_write(image + at, pattern.data(), pattern.size());
    for (const auto& instruction : part.unlock) Dev_SendOutOnlyInstruction(instruction, 0);

    const std::string label = part.label;
    const address_util::CAddressRange whole(0, size);
    const uint8_t r = part.modeRead, rc = part.readCom, al = part.addrLen;
    bool ok = Timed(label + " blank check", size, [&] {
        return TQ_bulkPipeBlankCheck(ctx.get(), &whole, r, rc, al, 0, 0);
    });
    ok = Timed(label + " program", size, [&] {
        return TQ_bulkPipeProgram(ctx.get(), &whole, part.modeWrite, part.writeCom, 0);
    }) && ok;
    ok = Timed(label + " verify", size, [&] { return TQ_bulkPipeVerify(ctx.get(), &whole, r, rc, al, 0, &whole, 0); }) &&
         ok;
    ok = Timed(label + " read", size, [&] { return TQ_bulkPipeRead(ctx.get(), &whole, r, rc, al, 0, 0); }) && ok;
    vm_free(ctx->chip.file_read_buff_ptr[0]);
    vm_free(image);
    CUSB_CloseUSB();
    return ok;
}

}  // namespace

int main()
{
    const std::vector<uint8_t> writeEnable{0x06}, globalUnlock{0x98};
    const Part parts[] = {
        // The read and program modes of 4-byte parts, as the engine sets them for a 64 MiB chip.
        {"plain 64 MiB (4-byte modes)", u"W25Q512JV", u"W25Qxx", 0xEF4020, 64u << 20, 4, 0x0C, 4, 9, 0x12},
        {"plain 16 MiB", u"W25Q128JV", u"W25Qxx", 0xEF4018, 16u << 20, 2, 0x0B, 3, 1, 0x02},
        {"MX25Lxxx 16 MiB", u"MX25L12835F", u"MX25Lxxx", 0xC22018, 16u << 20, 2, 0x0B, 3, 1, 0x02},
        {"S25FLxxx 16 MiB", u"S25FL128S", u"S25FLxxx", 0x012018, 16u << 20, 2, 0xFF, 3, 1, 0x02},
        {"S25Hxxx_Large 16 MiB (4-byte modes)", u"S25HL512T", u"S25Hxxx_Large", 0x342A1A, 16u << 20, 4, 0x0C, 3, 9, 0x12},
        {"26VFxxC 8 MiB", u"SST26VF064B", u"26VFxxC", 0xBF2643, 8u << 20, 1, 0xFF, 3, 1, 0x02,
         {writeEnable, globalUnlock}},
        {"25xFxxC 8 MiB", u"SST25VF064C", u"25xFxxC", 0xBF254B, 8u << 20, 1, 0xFF, 3, 1, 0x02},
        {"25xFxxB 4 MiB (word AAI)", u"SST25VF032B", u"25xFxxB", 0xBF254A, 4u << 20, 1, 0xFF, 3, 4, 0xFF},
        {"25xFxxA 512 KiB (byte AAI)", u"SST25LF040A", u"25xFxxA", 0xBF44, 512u << 10, 1, 0xFF, 3, 3, 0xFF},
    };
    bool ok = true;
    for (const auto& part : parts) ok = Run(part) && ok;
    return ok ? 0 : 1;
}
