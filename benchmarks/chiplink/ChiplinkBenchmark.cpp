// Prints the throughput of chiplink's bulk transfers over a 64 MiB chip on an
// emulated programmer without busy time: TQ_bulkPipeProgram from the program
// buffer, TQ_bulkPipeVerify against the loaded image, TQ_bulkPipeRead into a read
// store and TQ_bulkPipeBlankCheck of an erased chip. Exits non-zero when a
// transfer fails, the chip does not hold the image or a read does not give it.
// Then the same for the largest DataFlash (8 MiB in 1056-byte pages): its page
// write set-up with the data in page units, and reads and verify in the
// page-address form.
// Then a 64 MiB MT35X in octal I/O (programmer I/O mode 0x88): program, verify
// and read in the octal transfer modes (0x82); and the same for a 64 MiB MX25UM in
// octal DTR (I/O mode 0x89, transfer modes 0x81).
// Then the two 16 MiB dies of an S70FL256P on the two chip selects, read whole
// (mode 2 on the first, 6 on the second), and a 64 MiB S25FS512S programmed with
// 4-byte page programs.
// Then the stacked-die driver (chipdrv_w25mxx_large) on a W25M512JV: a program,
// verify and read of the run's size across its two dies through its exports, die
// selects and windows included, and the Micron plug-ins: a four-die read and a
// Skylane program.
// Last, the same for one part of each chip-driver family group (FamilyParts.h), each
// step with its ratio to the plain template's figure of this run.
// A size in MiB on the command line (16, 32 or 48) makes the 64 MiB chips smaller
// (16 MiB: the plain part is a 3-byte one) and the stacked-die run shorter.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../BenchOptions.h"
#include "FamilyParts.h"
#include "kova/ChipExports.h"
#include "kova/KovaContext.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/DataFlashChip.h"
#include "kova/emu/Emulator.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Loader.h"
#include "kova/platform/TextCodec.h"

namespace {

// The size of the plain, octal and S25FS-S chips (the command line's MiB).
uint32_t g_size = 64u << 20;

// "64 MiB" for the size of this run.
std::string MiB() { return std::to_string(g_size >> 20) + " MiB"; }

// The plain template's program, verify and read figures of this run (MB/s).
struct PlainFigures {
    double program = 0, verify = 0, read = 0;
};

// Times a transfer and prints its rate; with a plain figure, also the ratio to it.
// `rate` receives the figure.
bool Timed(const std::string& what, const std::function<bool()>& transfer, uint32_t size = g_size, double plain = 0,
           double* rate = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = transfer();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const double mbs = size / seconds.count() / 1e6;
    if (rate) *rate = mbs;
    std::printf("%-38s %8.1f MB/s%s%s\n", what.c_str(), mbs, kova::bench::RatioText(mbs, plain).c_str(),
                ok ? "" : "  (failed)");
    return ok;
}

// `bytes` of a vmpool store written a MiB at a time, byte i of each MiB being
// pattern(i).
template <class Pattern>
void FillStore(uint64_t store, uint32_t bytes, Pattern pattern)
{
    std::vector<uint8_t> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = pattern(i);
    for (uint32_t at = 0; store && at < bytes; at += uint32_t(block.size()))
        vm_write(store + at, block.data(), std::min<size_t>(block.size(), bytes - at));
}

// A read store with every page touched: a timed read then shows the transfer, not
// the kernel's first touch of fresh memory (which varies many times over with the
// huge pages the machine has free).
uint64_t ReadStore(uint32_t bytes)
{
    const uint64_t store = vm_alloc(bytes);
    FillStore(store, bytes, [](size_t) { return uint8_t(0); });
    return store;
}

// Whether the read store holds the image's first `bytes`; false with a message
// naming `what` when it does not.
bool ReadGivesImage(const std::string& what, uint64_t readStore, uint64_t image, uint32_t bytes)
{
    std::vector<uint8_t> read(1 << 20), expected(read.size());
    for (uint32_t at = 0; at < bytes; at += uint32_t(read.size())) {
        const size_t n = std::min<size_t>(read.size(), bytes - at);
        if (vm_read(read.data(), readStore + at, n) != VM_OK || vm_read(expected.data(), image + at, n) != VM_OK ||
            !std::equal(read.begin(), read.begin() + long(n), expected.begin())) {
            std::fprintf(stderr, "bench: the %s read does not give the image\n", what.c_str());
            return false;
        }
    }
    return true;
}

// One Zell with the chip in its socket (or at `slot`) at 3.3 V (or the Vcc code
// `vcc`), opened, and a context registered with the command library; null with a
// message when the bench does not load.
std::unique_ptr<Context::CKovaContext> OpenBench(memory::memory_id& chip, const char* model, int slot = 3,
                                                 uint16_t vcc = 16)
{
    kova::emu::Bench bench;
    bench.timeScale = 0;
    bench.programmers.push_back(kova::emu::ProgrammerSpec::Defaults(kova::emu::ProgrammerModel::Zell, 1));
    bench.programmers[0].chips.push_back({slot, chip, model, {}, {}, 0});
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return nullptr;
    }
    auto ctx = std::make_unique<Context::CKovaContext>();
    CUSB_InitialUSB(*ctx, Context::kProgrammerUsbInfo, false, 0);
    Dev_SetTargetVCCorVPP(9, vcc, 0);
    Dev_SetTargetFlash(uint16_t(slot), 0);
    TQ_InitTQCommunicationDll(ctx.get(), &chip, nullptr);
    return ctx;
}

// The DataFlash part: AT45DB642D with 1056-byte pages, 8192 of them.
bool DataFlash()
{
    constexpr uint32_t kPages = 8192, kPage = 1056, kBytes = kPages * kPage;
    memory::memory_id chip;
    chip.TypeName = u"AT45DB642D";
    chip.Class = u"AT45DBxxxD";
    chip.UniqueID = 0x1F2800;
    chip.ChipSizeInByte = 0x800000;
    chip.PageSizeInByte = 1024;
    chip.SectorSizeInByte = 0x2000;
    chip.BlockSizeInByte = 0x40000;
    chip.Voltage = u"3.3";
    auto ctx = OpenBench(chip, "dataflash");
    if (!ctx) return false;
    std::vector<uint8_t> data(kBytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 11));
    const uint64_t image = vm_alloc(kBytes);
    ctx->chip.nand_file_buff_ptr = {image};
    ctx->chip.file_read_buff_ptr[0] = ReadStore(kBytes);
    if (!image || !ctx->chip.file_read_buff_ptr[0]) return false;
    vm_write(image, data.data(), data.size());

    const address_util::CAddressRange whole(0, kBytes);
    const uint8_t modeRead = 3, readCom = 0x0B, addrLen = 3, dummy = 0, modeWrite = 6;
    bool ok = Timed("DataFlash program 8.25 MiB", [&] {
        std::vector<uint8_t> all = data;
        if (!Dev_SendSetupPacketForAT45DBBulkWrite(whole, all, modeWrite, 0xFF, 0)) return false;
        // The programmer buffers one page: the DataFlash driver sends a standard-size
        // page mode's data in 264-byte units, never more than a page a transfer.
        constexpr size_t kUnit = 264;
        std::vector<uint8_t> packet;
        for (size_t done = 0; done < all.size(); done += packet.size()) {
            packet.assign(all.begin() + long(done), all.begin() + long(std::min(all.size(), done + kUnit)));
            if (!CUSB_BulkPipeWrite(packet, 0)) return false;
        }
        return true;
    }, kBytes);
    ok = Timed("DataFlash verify 8.25 MiB", [&] {
        return TQ_bulkPipeVerify(ctx.get(), &whole, modeRead, readCom, addrLen, dummy, &whole, 0);
    }, kBytes) && ok;
    ok = Timed("DataFlash read 8.25 MiB", [&] {
        return TQ_bulkPipeRead(ctx.get(), &whole, modeRead, readCom, addrLen, dummy, 0);
    }, kBytes) && ok;
    ok = ReadGivesImage("DataFlash", ctx->chip.file_read_buff_ptr[0], image, kBytes) && ok;
    std::vector<uint8_t> content;
    kova::emu::Emulator::instance().programmer(0).withChip(3, [&](kova::emu::MemoryChip* c) {
        content = dynamic_cast<kova::emu::DataFlashChip&>(*c).addressedContent();
    });
    if (content != data) {
        std::fprintf(stderr, "bench: the DataFlash does not hold the image\n");
        ok = false;
    }
    vm_free(ctx->chip.file_read_buff_ptr[0]);
    vm_free(image);
    CUSB_CloseUSB();
    return ok;
}

// An octal part on application memory 1 (the socket has no octal wiring): `enter`
// puts the chip and the programmer into its octal mode the way its drivers do it;
// then a 64 MiB program, verify and read in the transfer modes of that mode.
struct OctalRun {
    const char* label;
    const char16_t* typeName;
    const char16_t* chipClass;
    uint32_t id;
    uint32_t blockSize;
    const char* model;
    uint16_t vcc;  // the programmer's Vcc code
    std::function<bool()> enter;
    uint8_t mode, writeCom, readCom;
};

bool OctalRows(const OctalRun& run)
{
    memory::memory_id chip;
    chip.TypeName = run.typeName;
    chip.Class = run.chipClass;
    chip.Voltage = run.vcc == 18 ? u"1.8" : u"3.3";
    chip.UniqueID = run.id;
    chip.IDNumber = 3;
    chip.ChipSizeInByte = g_size;
    chip.SectorSizeInByte = 0x1000;
    chip.BlockSizeInByte = run.blockSize;
    chip.PageSizeInByte = 256;
    auto ctx = OpenBench(chip, run.model, 0, run.vcc);
    if (!ctx) return false;
    ctx->serialFlash.SerialFlashCmdTable.AddrLen = 4;
    bool ok = run.enter();
    const uint64_t image = vm_alloc(g_size);
    ctx->chip.file_buff_ptr[0] = image;
    ctx->chip.nand_file_buff_ptr = {image};
    ctx->chip.file_read_buff_ptr[0] = ReadStore(g_size);
    if (ok && image && ctx->chip.file_read_buff_ptr[0]) {
        FillStore(image, g_size, [](size_t i) { return uint8_t(i * 5 + (i >> 9)); });
        const address_util::CAddressRange whole(0, g_size);
        const std::string label(run.label);
        ok = Timed(label + " program " + MiB(),
                   [&] { return TQ_bulkPipeProgram(ctx.get(), &whole, run.mode, run.writeCom, 0); });
        ok = Timed(label + " verify " + MiB(), [&] {
            return TQ_bulkPipeVerify(ctx.get(), &whole, run.mode, run.readCom, 4, 8, &whole, 0);
        }) && ok;
        ok = Timed(label + " read " + MiB(),
                   [&] { return TQ_bulkPipeRead(ctx.get(), &whole, run.mode, run.readCom, 4, 8, 0); }) && ok;
        ok = ReadGivesImage(label, ctx->chip.file_read_buff_ptr[0], image, g_size) && ok;
    } else {
        std::fprintf(stderr, "bench: %s set-up failed\n", run.label);
        ok = false;
    }
    vm_free(ctx->chip.file_read_buff_ptr[0]);
    vm_free(image);
    CUSB_CloseUSB();
    return ok;
}

// The MT35X in octal with 8 dummy cycles (programmer I/O mode 0x88, modes 0x82).
bool Octal()
{
    return OctalRows({"octal", u"MT35XL512ABA", u"MT35X_Large", 0x2C5A1A, 0x20000, "mt35x", 16,
                      [] {
                          return TQ_waitForWEL(0) && Dev_SendOutOnlyInstruction({0x81, 0, 0, 1, 8}, 0) &&
                                 TQ_waitForWEL(0) && Dev_SendOutOnlyInstruction({0x81, 0, 0, 0, 0xC7}, 0) &&
                                 Dev_SetIOMode(0x88, 0);
                      },
                      0x82, 0x84, 0x7C});
}

// The MX25UM51245G in octal DTR (DOPI): configuration register 2 written in SPI,
// 8 dummy cycles at 0x300, then DOPI at 0; the programmer in I/O mode 0x89, the
// engine's octal row (modes 0x81, 0x12 and 0xEE).
bool OctalDtr()
{
    return OctalRows({"DOPI", u"MX25UM51245G", u"MX66UM_Octal", 0xC2803A, 0x10000, "mx66um", 18,
                      [] {
                          return TQ_waitForWEL(0) && Dev_SendOutOnlyInstruction({0x72, 0, 0, 3, 0, 0x06}, 0) &&
                                 TQ_waitForWEL(0) && Dev_SendOutOnlyInstruction({0x72, 0, 0, 0, 0, 0x02}, 0) &&
                                 Dev_SetIOMode(0x89, 0);
                      },
                      0x81, 0x12, 0xEE});
}

// A chip-driver plug-in from the ChipDll folder beside this program, with the
// exports the rows call (null where the library or the export is missing).
struct Driver {
    kova::platform::DynamicLibrary library;
    std::string error;  // why the library did not open
    kova::chip::Chip_getClassName_t bind = nullptr;
    kova::chip::Chip_RangeProgram_t program = nullptr;
    kova::chip::Chip_RangeVerify_t verify = nullptr;
    kova::chip::Chip_RangeRead_t read = nullptr;
};

Driver OpenDriver(std::u16string_view library)
{
    namespace ex = kova::chip::exports;
    Driver d;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ChipDll";
    d.library = kova::platform::DynamicLibrary::open(folder, library, nullptr, &d.error);
    d.bind = d.library.function<kova::chip::Chip_getClassName_t>(ex::getClassName.name);
    d.program = d.library.function<kova::chip::Chip_RangeProgram_t>(ex::RangeProgram.name);
    d.verify = d.library.function<kova::chip::Chip_RangeVerify_t>(ex::RangeVerify.name);
    d.read = d.library.function<kova::chip::Chip_RangeRead_t>(ex::RangeRead.name);
    return d;
}

// A part through its chip-driver plug-in (the record's library, from the ChipDll
// folder beside this program) on the emulator's model of it: a whole-chip program,
// verify and read through the exports, in the driver's bytes (a DataFlash's page
// mode), or only over `part` of it. A row gives its ratio to the plain figure of the
// same step where there is one.
bool ThroughDriver(memory::memory_id chip, const std::string& model, const PlainFigures& plain = {},
                   std::optional<address_util::CAddressRange> part = std::nullopt)
{
    const std::string name = kova::platform::Utf16ToUtf8(chip.TypeName);
    const auto [library, error, bind, program, verify, read] = OpenDriver(chip.OperationDll);
    if (!bind || !program || !verify || !read) {
        std::fprintf(stderr, "bench: %s: %s\n", kova::platform::Utf16ToUtf8(chip.OperationDll).c_str(), error.c_str());
        return false;
    }
    auto ctx = OpenBench(chip, model.c_str());
    if (!ctx) return false;
    // Protection the chip powers up with is lifted as the engine's default settings allow.
    ctx->chip.ApplyUnProtectBlock = ctx->serialFlash.ApplyUnProtectBlock = true;
    if (!bind(ctx.get(), &chip, nullptr, 0)) {
        std::fprintf(stderr, "bench: %s: the driver did not bind\n", name.c_str());
        CUSB_CloseUSB();
        return false;
    }
    auto pageModeSize =
        library.function<kova::chip::Chip_GetChipSizeInBytes_t>(kova::chip::exports::GetChipSizeInBytes.name);
    const uint32_t chipBytes = pageModeSize && pageModeSize() > 0 ? uint32_t(pageModeSize()) : chip.ChipSizeInByte;
    address_util::CAddressRange range = part.value_or(address_util::CAddressRange(0, chipBytes));
    const uint32_t bytes = range.end - range.start;
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + (i >> 12));
    const uint64_t image = vm_alloc(bytes);
    ctx->chip.file_buff_ptr[0] = image;
    ctx->chip.nand_file_buff_ptr = {image};
    ctx->chip.file_read_buff_ptr[0] = ReadStore(bytes);
    bool ok = image && ctx->chip.file_read_buff_ptr[0];
    if (ok) {
        vm_write(image, data.data(), data.size());
        ctx->runtime.OperationRange = range;
        char size[24];
        std::snprintf(size, sizeof size, "%g MiB", bytes / double(1 << 20));
        ok = Timed(name + " program " + size, [&] { return program(ctx.get(), &range, 0); }, bytes, plain.program);
        ok = Timed(name + " verify " + size, [&] { return verify(ctx.get(), &range, &range, 0); }, bytes,
                   plain.verify) && ok;
        ok = Timed(name + " read " + size, [&] { return read(ctx.get(), &range, 0); }, bytes, plain.read) && ok;
        ok = ReadGivesImage(name, ctx->chip.file_read_buff_ptr[0], image, bytes) && ok;
    }
    vm_free(ctx->chip.file_read_buff_ptr[0]);
    vm_free(image);
    CUSB_CloseUSB();
    return ok;
}

// The stacked-die driver on a W25M512JV: always its two 32 MiB dies (smaller dies
// would have no 4-byte instructions); a smaller run moves the middle of the chip,
// across the die boundary.
bool StackedDie()
{
    constexpr uint32_t kChip = 64u << 20;
    memory::memory_id chip;
    chip.TypeName = u"W25M512JV";
    chip.Class = u"W25Mxx_Large";
    chip.OperationDll = u"chipdrv_w25mxx_large";
    chip.UniqueID = 0xEF7119;
    chip.ChipSizeInByte = kChip;
    chip.SectorSizeInByte = 0x1000;
    chip.BlockSizeInByte = 0x10000;
    chip.PageSizeInByte = 256;
    chip.AddrWidth = 4;
    chip.Timeout = 5;
    chip.Voltage = u"3.3";
    const uint32_t start = (kChip - g_size) / 2;
    return ThroughDriver(chip, "w25m-stack", {}, address_util::CAddressRange(start, start + g_size));
}

// One part of each family group beside the plain template (FamilyParts.h).
bool Families(const PlainFigures& plain)
{
    std::printf("families through their drivers, ratio to the plain template's step above:\n");
    bool ok = true;
    for (const auto& part : kova::bench::kFamilyParts) {
        const auto chip = kova::bench::DatabaseChip(part.typeName);
        if (!chip) {
            ok = false;
            continue;
        }
        std::printf("  %s stands for %s\n", kova::platform::Utf16ToUtf8(part.typeName).c_str(), part.standsFor);
        ok = ThroughDriver(*chip, kova::emu::DefaultChipModel(*chip), plain) && ok;
    }
    return ok;
}

// A Spansion record of `size` bytes.
memory::memory_id SpansionRecord(std::u16string type, std::u16string chipClass, uint32_t id, uint32_t size,
                                 uint32_t sector)
{
    memory::memory_id chip;
    chip.TypeName = std::move(type);
    chip.Class = std::move(chipClass);
    chip.Voltage = u"3.3";
    chip.UniqueID = id;
    chip.IDNumber = 3;
    chip.ChipSizeInByte = size;
    chip.SectorSizeInByte = sector;
    chip.BlockSizeInByte = sector;
    chip.PageSizeInByte = 256;
    return chip;
}

bool Spansion()
{
    constexpr uint32_t kDie = 16u << 20;
    memory::memory_id s70 = SpansionRecord(u"S70FL256P", u"S70FLxxx", 0x012018, 2 * kDie, 0x10000);
    auto ctx = OpenBench(s70, "s70flp", 0);
    if (!ctx) return false;
    ctx->chip.file_read_buff_ptr[0] = ReadStore(kDie);
    const address_util::CAddressRange die(0, kDie);
    bool ok = ctx->chip.file_read_buff_ptr[0] && Timed("S70FL read 32 MiB (2 dies)", [&] {
        return TQ_bulkPipeRead(ctx.get(), &die, 2, 0x0B, 3, 0, 0) && TQ_bulkPipeRead(ctx.get(), &die, 6, 0x0B, 3, 0, 0);
    }, 2 * kDie);
    vm_free(ctx->chip.file_read_buff_ptr[0]);
    CUSB_CloseUSB();

    memory::memory_id fs = SpansionRecord(u"S25FS512S", u"S25FSxxxS_Large", 0x010220, g_size, 0x40000);
    ctx = OpenBench(fs, "s25fs");
    if (!ctx) return false;
    const uint64_t image = vm_alloc(g_size);
    ctx->chip.file_buff_ptr[0] = image;
    if (!image) return false;
    FillStore(image, g_size, [](size_t i) { return uint8_t(i * 3 + (i >> 10)); });
    const address_util::CAddressRange whole(0, g_size);
    ok = Timed("S25FS-S program " + MiB(), [&] { return TQ_bulkPipeProgram(ctx.get(), &whole, 9, 0x12, 0); }) && ok;
    vm_free(image);
    CUSB_CloseUSB();
    return ok;
}

// The Micron plug-ins from the ChipDll folder: a 128 MiB four-die N25Q00AA read
// through the extended-address windows, and a 64 MiB MT25QL512ABB programmed in
// 64 KiB pieces, each after its sector's lock clearing (chipdrv_n25qxxx_large_skylane).
bool MicronPlugins()
{
    struct Row {
        const char16_t* library;
        const char16_t* type;
        const char16_t* chipClass;
        uint32_t id, size;
        bool program;
        const char* what;
    };
    const Row rows[] = {
        {u"chipdrv_n25qxxx_large_4die", u"N25Q00AA13", u"N25Qxxx_Large_4Die", 0x20BA21, 128u << 20, false,
         "N25Q00AA read 128 MiB (4 dies)"},
        {u"chipdrv_n25qxxx_large_skylane", u"MT25QL512ABB", u"N25Qxxx_Large_Skylane", 0x20BA20, 64u << 20, true,
         "MT25QL512ABB program 64 MiB"},
    };
    bool ok = true;
    for (const Row& row : rows) {
        memory::memory_id chip = SpansionRecord(row.type, row.chipClass, row.id, row.size, 0x1000);
        chip.BlockSizeInByte = 0x10000;
        chip.AddrWidth = 4;
        chip.Timeout = 5;
        const Driver driver = OpenDriver(row.library);
        auto ctx = driver.bind && driver.program && driver.read ? OpenBench(chip, "n25q") : nullptr;
        if (!ctx || !driver.bind(ctx.get(), &chip, nullptr, 0)) {
            std::fprintf(stderr, "bench: %s: %s\n", row.what, driver.error.c_str());
            return false;
        }
        const uint64_t store = vm_alloc(row.size);
        (row.program ? ctx->chip.file_buff_ptr[0] : ctx->chip.file_read_buff_ptr[0]) = store;
        FillStore(store, row.size, [](size_t i) { return uint8_t(i * 11 + (i >> 10)); });
        address_util::CAddressRange whole(0, row.size);
        ok = store && Timed(row.what, [&] {
                 return row.program ? driver.program(ctx.get(), &whole, 0) : driver.read(ctx.get(), &whole, 0);
             }, row.size) && ok;
        vm_free(store);
        CUSB_CloseUSB();
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = kova::bench::ParseOptions(argc, argv, 64, 16, 64, 16);
    if (!options) return 2;
    g_size = options->bytes();
    // The plain part: a W25Q512JV in the modes of 4-byte parts, as the engine sets
    // them for a 64 MiB chip; a 16 MiB run takes a W25Q128JV, which has no 4-byte
    // instructions, in the 3-byte modes.
    const bool fourByte = g_size > (16u << 20);
    memory::memory_id chip;
    chip.TypeName = fourByte ? u"W25Q512JV" : u"W25Q128JV";
    chip.UniqueID = fourByte ? 0xEF4020 : 0xEF4018;
    chip.ChipSizeInByte = g_size;
    chip.SectorSizeInByte = 0x1000;
    chip.BlockSizeInByte = 0x10000;
    chip.PageSizeInByte = 256;
    auto ctx = OpenBench(chip, "spi-nor");
    if (!ctx) return 1;

    const uint8_t modeRead = fourByte ? 4 : 2, readCom = fourByte ? 0x0C : 0x0B, addrLen = fourByte ? 4 : 3,
                  dummy = 0, modeWrite = fourByte ? 9 : 1, writeCom = fourByte ? 0x12 : 0x02;
    ctx->serialFlash.SerialFlashCmdTable.AddrLen = addrLen;
    const uint64_t image = vm_alloc(g_size);
    ctx->chip.file_buff_ptr[0] = image;
    ctx->chip.nand_file_buff_ptr = {image};
    ctx->chip.file_read_buff_ptr[0] = ReadStore(g_size);
    if (!image || !ctx->chip.file_read_buff_ptr[0]) {
        std::fprintf(stderr, "bench: no vmpool store\n");
        return 1;
    }
    FillStore(image, g_size, [](size_t i) { return uint8_t(i * 7 + (i >> 11)); });

    const address_util::CAddressRange whole(0, g_size);
    PlainFigures plain;
    bool ok = Timed("blank check " + MiB(), [&] {
        return TQ_bulkPipeBlankCheck(ctx.get(), &whole, modeRead, readCom, addrLen, dummy, 0);
    });
    ok = Timed("program " + MiB(), [&] { return TQ_bulkPipeProgram(ctx.get(), &whole, modeWrite, writeCom, 0); },
               g_size, 0, &plain.program) && ok;
    ok = Timed("verify " + MiB(), [&] {
        return TQ_bulkPipeVerify(ctx.get(), &whole, modeRead, readCom, addrLen, dummy, &whole, 0);
    }, g_size, 0, &plain.verify) && ok;
    ok = Timed("read " + MiB(), [&] {
        return TQ_bulkPipeRead(ctx.get(), &whole, modeRead, readCom, addrLen, dummy, 0);
    }, g_size, 0, &plain.read) && ok;
    ok = ReadGivesImage("plain", ctx->chip.file_read_buff_ptr[0], image, g_size) && ok;
    vm_free(ctx->chip.file_read_buff_ptr[0]);
    vm_free(image);
    CUSB_CloseUSB();
    ok = DataFlash() && ok;
    ok = Octal() && ok;
    ok = OctalDtr() && ok;
    ok = Spansion() && ok;
    ok = StackedDie() && ok;
    ok = MicronPlugins() && ok;
    ok = Families(plain) && ok;
    return ok ? 0 : 1;
}
