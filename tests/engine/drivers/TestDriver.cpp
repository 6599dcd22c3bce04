// A chip-driver plug-in for the engine's binding tests: it exports the common
// contract (built without Chip_RangeBlankCheck or without Chip_getClassName for
// the missing-export cases), records every call, and offers a few TestDriver_
// exports through which a test reads what it saw.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "kova/ChipExports.h"
#include "kova/lib/vmpool.h"

using namespace kova::chip;

namespace {

struct Binding {
    CKovaContext* ctx = nullptr;
    memory_id* chip = nullptr;
    MessageCallback callback = nullptr;
};

std::mutex g_mutex;
Binding g_binding;
std::map<uintptr_t, memory_id*> g_chipOfSite;  // the record each programmer index was bound with
std::map<std::string, int> g_calls;
bool g_rangeReadResult = true;
bool g_beforeReadResult = true;
std::string g_readSteps;  // "b", "r", "a" per Chip_beforeRead, Chip_RangeRead, Chip_afterRead
bool g_startOfOperationResult = true;

void record(const char* name)
{
    std::lock_guard lock(g_mutex);
    ++g_calls[name];
}

void say(const std::u16string& line)
{
    if (g_binding.callback) g_binding.callback(line);
}

}  // namespace

// The family's command bytes, written into the command table of the programmer
// the driver is bound for.
KOVA_CHIP_EXPORT void TestDriver_WriteFamilyBytes(CKovaContext* ctx, int usbIndex)
{
    auto& table = ctx->bus(usbIndex).SerialFlashCmdTable;
    table.chipErase = 0x60;
    table.blockErase = 0x20;
    table.modeWrite = 0x0C;
    table.modeRead = 0x07;
    table.WriteCom = 0x12;
    table.ReadCom = 0x0C;
    table.AddrLen = 0x04;
}

#ifndef KOVA_TESTDRV_NO_CLASSNAME
KOVA_CHIP_EXPORT uintptr_t Chip_getClassName(CKovaContext* ctx, memory_id* chip, MessageCallback callback,
                                             uintptr_t site)
{
    record("Chip_getClassName");
    g_binding = {ctx, chip, callback};
    {
        std::lock_guard lock(g_mutex);
        g_chipOfSite[site] = chip;
    }
    TestDriver_WriteFamilyBytes(ctx, int(site));
    return 1;
}
KOVA_CHECK_CHIP_EXPORT(Chip_getClassName, Chip_getClassName_t);
#endif

KOVA_CHIP_EXPORT void Chip_Exit() { record("Chip_Exit"); }

KOVA_CHIP_EXPORT bool Chip_StartofOperation(int usbIndex)
{
    record("Chip_StartofOperation");
    say(u"Test driver: start of operation");
    return g_startOfOperationResult;
}
KOVA_CHECK_CHIP_EXPORT(Chip_StartofOperation, Chip_StartofOperation_t);

KOVA_CHIP_EXPORT bool Chip_EndofOperation() { return true; }

KOVA_CHIP_EXPORT bool Chip_beforeRead(CKovaContext* ctx, int usbIndex)
{
    record("Chip_beforeRead");
    std::lock_guard lock(g_mutex);
    g_readSteps += 'b';
    return g_beforeReadResult;
}

KOVA_CHIP_EXPORT bool Chip_afterRead(CKovaContext* ctx, int usbIndex)
{
    record("Chip_afterRead");
    std::lock_guard lock(g_mutex);
    g_readSteps += 'a';
    return true;
}

// Fills the read store with the low address bytes of the range.
KOVA_CHIP_EXPORT bool Chip_RangeRead(CKovaContext* ctx, CAddressRange* range, int usbIndex)
{
    record("Chip_RangeRead");
    {
        std::lock_guard lock(g_mutex);
        g_readSteps += 'r';
    }
    std::string bytes;
    for (uint32_t a = range->start; a < range->end; ++a) bytes.push_back(static_cast<char>(a & 0xFF));
    if (!bytes.empty())
        vm_write(ctx->chip.file_read_buff_ptr[usbIndex], reinterpret_cast<const uint8_t*>(bytes.data()),
                 bytes.size());
    return g_rangeReadResult;
}
KOVA_CHECK_CHIP_EXPORT(Chip_RangeRead, Chip_RangeRead_t);

KOVA_CHIP_EXPORT bool Chip_RangeVerify(CKovaContext* ctx, CAddressRange* range, CAddressRange* verifyRange,
                                       int usbIndex)
{
    record("Chip_RangeVerify");
    return true;
}
KOVA_CHECK_CHIP_EXPORT(Chip_RangeVerify, Chip_RangeVerify_t);

#ifndef KOVA_TESTDRV_NO_BLANKCHECK
KOVA_CHIP_EXPORT bool Chip_RangeBlankCheck(CKovaContext* ctx, CAddressRange* range, int usbIndex)
{
    record("Chip_RangeBlankCheck");
    return true;
}
KOVA_CHECK_CHIP_EXPORT(Chip_RangeBlankCheck, Chip_RangeBlankCheck_t);
#endif

// Records whether it finds the read command a test left in the table (0x03) or a
// table the engine has reset.
KOVA_CHIP_EXPORT bool Chip_ChipErase(CKovaContext* ctx, int usbIndex)
{
    record("Chip_ChipErase");
    record(ctx->serialFlash.SerialFlashCmdTable.ReadCom == 0x03 ? "ChipErase with leftover bytes"
                                                                 : "ChipErase with reset bytes");
    return true;
}
KOVA_CHECK_CHIP_EXPORT(Chip_ChipErase, Chip_ChipErase_t);

KOVA_CHIP_EXPORT bool Chip_RangeProgram(CKovaContext* ctx, CAddressRange* range, int usbIndex)
{
    record("Chip_RangeProgram");
    return true;
}
KOVA_CHECK_CHIP_EXPORT(Chip_RangeProgram, Chip_RangeProgram_t);

KOVA_CHIP_EXPORT bool Chip_BatchErase(CKovaContext* ctx, std::vector<uint32_t>* sectorStarts, int usbIndex)
{
    record("Chip_BatchErase");
    return true;
}
KOVA_CHECK_CHIP_EXPORT(Chip_BatchErase, Chip_BatchErase_t);

KOVA_CHIP_EXPORT bool Chip_ReadSR(uint8_t* value, int usbIndex) { return true; }
KOVA_CHIP_EXPORT bool Chip_ReadSR2(uint8_t* value, int usbIndex) { return true; }
KOVA_CHIP_EXPORT bool Chip_WriteSR(uint8_t value, int usbIndex) { return true; }
KOVA_CHIP_EXPORT bool Chip_WriteSR2(uint16_t value, int usbIndex) { return true; }
KOVA_CHECK_CHIP_EXPORT(Chip_WriteSR2, Chip_WriteSR2_t);

// Family exports looked up at binding.
KOVA_CHIP_EXPORT void Chip_PrependWPModeInfo(int usbIndex) { record("Chip_PrependWPModeInfo"); }
KOVA_CHECK_CHIP_EXPORT(Chip_PrependWPModeInfo, Chip_PrependWPModeInfo_t);
KOVA_CHIP_EXPORT bool Chip_ExitXIPmode(int usbIndex)
{
    record("Chip_ExitXIPmode");
    return true;
}
KOVA_CHIP_EXPORT int32_t Chip_GetChipSizeInBytes()
{
    record("Chip_GetChipSizeInBytes");
    return 0x420000;
}
KOVA_CHIP_EXPORT int32_t Chip_GetPageSizeInBytes()
{
    record("Chip_GetPageSizeInBytes");
    return 528;
}
KOVA_CHIP_EXPORT void Chip_PrependPageModeInfo(int usbIndex) { record("Chip_PrependPageModeInfo"); }
KOVA_CHECK_CHIP_EXPORT(Chip_PrependPageModeInfo, Chip_PrependPageModeInfo_t);

// ---- what the tests read ----
KOVA_CHIP_EXPORT int TestDriver_CallCount(const char* name)
{
    std::lock_guard lock(g_mutex);
    auto it = g_calls.find(name);
    return it == g_calls.end() ? 0 : it->second;
}

KOVA_CHIP_EXPORT CKovaContext* TestDriver_Context() { return g_binding.ctx; }
KOVA_CHIP_EXPORT memory_id* TestDriver_Chip() { return g_binding.chip; }
KOVA_CHIP_EXPORT memory_id* TestDriver_ChipOfSite(int site)
{
    std::lock_guard lock(g_mutex);
    auto it = g_chipOfSite.find(uintptr_t(site));
    return it == g_chipOfSite.end() ? nullptr : it->second;
}
KOVA_CHIP_EXPORT void TestDriver_SetRangeReadResult(bool ok) { g_rangeReadResult = ok; }
KOVA_CHIP_EXPORT void TestDriver_SetStartOfOperationResult(bool ok) { g_startOfOperationResult = ok; }
KOVA_CHIP_EXPORT void TestDriver_SetBeforeReadResult(bool ok) { g_beforeReadResult = ok; }
// The read exports called since the last call, in order ("bra": before, read, after).
KOVA_CHIP_EXPORT void TestDriver_TakeReadSteps(char* out, size_t size)
{
    std::lock_guard lock(g_mutex);
    const size_t n = std::min(size - 1, g_readSteps.size());
    g_readSteps.copy(out, n);
    out[n] = 0;
    g_readSteps.clear();
}
