// A chip-driver plug-in over a chip held in memory, for the engine's operation
// tests: it programs (clearing bits only), reads and compares the way the
// contract says a driver does, from and into the host's memory stores, and
// records every transfer it was asked for, erases (whole chip and erase units),
// blank checks and, for SPI NAND, a bad-block scan that writes a table the test
// sets. Built twice: with the serial-flash
// exports and, with KOVA_MEMDRV_NAND, with the SPI-NAND ones.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "kova/ChipExports.h"
#include "kova/lib/vmpool.h"

using namespace kova::chip;

namespace {

struct Transfer {
    char kind;               // 'P' program, 'R' read, 'V' verify, 'E' chip erase, 'B' unit erase,
                             // 'K' blank check, 'S' bad-block scan
    CAddressRange range;
    CAddressRange compared;  // verify: the compared span
    uint32_t image;          // NAND: the image number
    std::vector<uint8_t> bytes;  // program: the bytes the host handed over
};

std::mutex g_mutex;
CKovaContext* g_ctx = nullptr;
memory_id* g_chip = nullptr;
std::vector<uint8_t> g_memory;
std::vector<Transfer> g_transfers;
uint64_t g_lastProgramBuffer = 0;  // the store the last program read from
bool g_fail = false;
std::vector<uint8_t> g_badBlockTable(512, 0xFF);  // what a scan writes

bool readStore(uint64_t address, std::vector<uint8_t>& out, size_t n)
{
    out.assign(n, 0);
    return n == 0 || vm_read(out.data(), address, n) == VM_OK;
}

bool program(const CAddressRange& range, uint64_t buffer, size_t bytes, uint32_t image)
{
    Transfer t{'P', range, {}, image, {}};
    g_lastProgramBuffer = buffer;
    if (!readStore(buffer, t.bytes, bytes)) return false;
    for (size_t k = 0; k < bytes && range.start + k < g_memory.size(); ++k) g_memory[range.start + k] &= t.bytes[k];
    g_transfers.push_back(std::move(t));
    return !g_fail;
}

// Chip bytes of [start, end) (0xFF beyond the chip) into the read store or the file.
bool read(CKovaContext* ctx, uint32_t start, uint32_t end, int usbIndex, uint32_t image)
{
    g_transfers.push_back({'R', {start, end}, {}, image, {}});
    std::vector<uint8_t> bytes(end > start ? end - start : 0, 0xFF);
    for (size_t k = 0; k < bytes.size() && start + k < g_memory.size(); ++k) bytes[k] = g_memory[start + k];
    if (ctx->is_EditSaveChipMem) {
        std::ofstream file(std::filesystem::path(ctx->readToFilePath[usbIndex]), std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file.good() && !g_fail;
    }
    if (!bytes.empty() && vm_write(ctx->chip.file_read_buff_ptr[usbIndex], bytes.data(), bytes.size()) != VM_OK)
        return false;
    return !g_fail;
}

}  // namespace

KOVA_CHIP_EXPORT uintptr_t Chip_getClassName(CKovaContext* ctx, memory_id* chip, MessageCallback, uintptr_t)
{
    std::lock_guard lock(g_mutex);
    g_ctx = ctx;
    g_chip = chip;
    return 1;
}
KOVA_CHIP_EXPORT void Chip_Exit() {}

KOVA_CHIP_EXPORT bool Chip_ChipErase(CKovaContext*, int)
{
    std::lock_guard lock(g_mutex);
    g_transfers.push_back({'E', {0, uint32_t(g_memory.size())}, {}, 0, {}});
    if (g_fail) return false;
    std::fill(g_memory.begin(), g_memory.end(), 0xFF);
    return true;
}
KOVA_CHECK_CHIP_EXPORT(Chip_ChipErase, Chip_ChipErase_t);

KOVA_CHIP_EXPORT bool Chip_RangeBlankCheck(CKovaContext*, CAddressRange* range, int)
{
    std::lock_guard lock(g_mutex);
    g_transfers.push_back({'K', *range, {}, 0, {}});
    const size_t end = std::min<size_t>(range->end, g_memory.size());
    const size_t start = std::min<size_t>(range->start, end);
    return !g_fail && std::all_of(g_memory.begin() + start, g_memory.begin() + end, [](uint8_t b) { return b == 0xFF; });
}
KOVA_CHECK_CHIP_EXPORT(Chip_RangeBlankCheck, Chip_RangeBlankCheck_t);
KOVA_CHIP_EXPORT bool Chip_StartofOperation(int) { return true; }
KOVA_CHIP_EXPORT bool Chip_EndofOperation() { return true; }
KOVA_CHIP_EXPORT bool Chip_beforeRead(CKovaContext*, int) { return true; }
KOVA_CHIP_EXPORT bool Chip_afterRead(CKovaContext*, int) { return true; }

#ifndef KOVA_MEMDRV_NAND
KOVA_CHIP_EXPORT bool Chip_RangeProgram(CKovaContext* ctx, CAddressRange* range, int usbIndex)
{
    std::lock_guard lock(g_mutex);
    return program(*range, ctx->chip.file_buff_ptr[usbIndex], range->end - range->start, 0);
}
KOVA_CHECK_CHIP_EXPORT(Chip_RangeProgram, Chip_RangeProgram_t);

KOVA_CHIP_EXPORT bool Chip_RangeRead(CKovaContext* ctx, CAddressRange* range, int usbIndex)
{
    std::lock_guard lock(g_mutex);
    return read(ctx, range->start, range->end, usbIndex, 0);
}
KOVA_CHECK_CHIP_EXPORT(Chip_RangeRead, Chip_RangeRead_t);

// Compares the chip's bytes of verifyRange with the loaded image, whose byte 0
// belongs to verifyRange's start.
KOVA_CHIP_EXPORT bool Chip_RangeVerify(CKovaContext* ctx, CAddressRange* range, CAddressRange* verifyRange,
                                       int usbIndex)
{
    std::lock_guard lock(g_mutex);
    g_transfers.push_back({'V', *range, *verifyRange, 0, {}});
    std::vector<uint8_t> image;
    const size_t n = verifyRange->end - verifyRange->start;
    if (ctx->chip.nand_file_buff_ptr.empty() || !readStore(ctx->chip.nand_file_buff_ptr[0], image, n)) return false;
    if (verifyRange->start + n > g_memory.size()) return false;
    return !g_fail && std::equal(image.begin(), image.end(), g_memory.begin() + verifyRange->start);
}
KOVA_CHECK_CHIP_EXPORT(Chip_RangeVerify, Chip_RangeVerify_t);

// Erases the chip record's erase unit at each address.
KOVA_CHIP_EXPORT bool Chip_BatchErase(CKovaContext*, std::vector<uint32_t>* starts, int)
{
    std::lock_guard lock(g_mutex);
    const uint32_t unit = g_chip->EraseUnitInByte;
    for (uint32_t start : *starts) {
        g_transfers.push_back({'B', {start, start + unit}, {}, 0, {}});
        if (g_fail) return false;
        const size_t end = std::min<size_t>(size_t(start) + unit, g_memory.size());
        if (start < end) std::fill(g_memory.begin() + start, g_memory.begin() + ptrdiff_t(end), 0xFF);
    }
    return true;
}
KOVA_CHECK_CHIP_EXPORT(Chip_BatchErase, Chip_BatchErase_t);
#else
// The host's buffer holds the range's raw bytes, or only its data bytes for an
// image without spare bytes.
KOVA_CHIP_EXPORT bool Chip_RangeProgram(CKovaContext* ctx, CAddressRange* range, uint32_t imgCnt, int usbIndex)
{
    std::lock_guard lock(g_mutex);
    const uint32_t raw = g_chip->BlockSizeInByte / g_chip->PageSizeInByte * (g_chip->PageSizeInByte + g_chip->SpareSizeInByte);
    const bool withSpare = imgCnt < ctx->file.nand_SpareAreaUseFile.size() && ctx->file.nand_SpareAreaUseFile[imgCnt];
    const size_t length = range->end - range->start;
    return program(*range, ctx->chip.file_buff_ptr[usbIndex], withSpare ? length : length / raw * g_chip->BlockSizeInByte,
                   imgCnt);
}
KOVA_CHECK_CHIP_EXPORT(Chip_RangeProgram, Chip_RangeProgram_Nand_t);

KOVA_CHIP_EXPORT bool Chip_RangeRead(CKovaContext* ctx, uint32_t imgCnt, int usbIndex)
{
    std::lock_guard lock(g_mutex);
    const auto& runtime = ctx->runtime;
    return read(ctx, runtime.nand_range_download_start.at(0), runtime.nand_range_download_end.at(0), usbIndex, imgCnt);
}
KOVA_CHECK_CHIP_EXPORT(Chip_RangeRead, Chip_RangeRead_Nand_t);

KOVA_CHIP_EXPORT bool Chip_RangeVerify(CKovaContext* ctx, uint32_t imgCnt, int)
{
    std::lock_guard lock(g_mutex);
    const auto& runtime = ctx->runtime;
    g_transfers.push_back(
        {'V', {runtime.nand_range_download_start.at(imgCnt), runtime.nand_range_download_end.at(imgCnt)}, {}, imgCnt, {}});
    return !g_fail;
}
KOVA_CHECK_CHIP_EXPORT(Chip_RangeVerify, Chip_RangeVerify_Nand_t);

// Writes the table the test set into the programmer's bad-block store.
KOVA_CHIP_EXPORT bool Chip_ScanBadBlock(CKovaContext* ctx, uint32_t imgCnt, int usbIndex)
{
    std::lock_guard lock(g_mutex);
    g_transfers.push_back({'S', {}, {}, imgCnt, {}});
    if (g_fail) return false;
    return vm_write(ctx->serialFlash.nand_bbt_buff_ptr[usbIndex], g_badBlockTable.data(), g_badBlockTable.size()) ==
           VM_OK;
}
KOVA_CHECK_CHIP_EXPORT(Chip_ScanBadBlock, Chip_ScanBadBlock_t);
#endif

// ---- what the tests set and read ----
KOVA_CHIP_EXPORT void MemoryChip_Reset(uint32_t size, uint8_t value)
{
    std::lock_guard lock(g_mutex);
    g_memory.assign(size, value);
    g_transfers.clear();
    g_lastProgramBuffer = 0;
    g_fail = false;
    g_badBlockTable.assign(512, 0xFF);
}
// The bad-block table the next scans write: the 16-bit words in little-endian
// order, the rest of the 512 bytes 0xFF.
KOVA_CHIP_EXPORT void MemoryChip_SetBadBlockTable(const uint16_t* words, size_t count)
{
    std::lock_guard lock(g_mutex);
    g_badBlockTable.assign(512, 0xFF);
    for (size_t i = 0; i < count && 2 * i + 1 < g_badBlockTable.size(); ++i) {
        g_badBlockTable[2 * i] = uint8_t(words[i]);
        g_badBlockTable[2 * i + 1] = uint8_t(words[i] >> 8);
    }
}
KOVA_CHIP_EXPORT void MemoryChip_FailTransfers(bool fail)
{
    std::lock_guard lock(g_mutex);
    g_fail = fail;
}
KOVA_CHIP_EXPORT uint8_t* MemoryChip_Content() { return g_memory.data(); }
KOVA_CHIP_EXPORT uint64_t MemoryChip_LastProgramBuffer() { return g_lastProgramBuffer; }
KOVA_CHIP_EXPORT size_t MemoryChip_TransferCount() { return g_transfers.size(); }
// Transfer i: its kind, range, compared span, image number and handed-over bytes.
KOVA_CHIP_EXPORT char MemoryChip_Transfer(size_t i, CAddressRange* range, CAddressRange* compared, uint32_t* image,
                                          const std::vector<uint8_t>** bytes)
{
    const Transfer& t = g_transfers.at(i);
    *range = t.range;
    *compared = t.compared;
    *image = t.image;
    *bytes = &t.bytes;
    return t.kind;
}
