// Chip-driver binding, the Chip_ call wrappers and the engine's messages.
#include <algorithm>

#include "ChipClasses.h"
#include "EngineLog.h"
#include "LoadingStores.h"
#include "MessageLineQueue.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "SiteServices.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Folders.h"

using kova::engine::BoolText;
using kova::engine::Narrow;
namespace exports = kova::chip::exports;

void ChipMessageCallback(const std::u16string& line)
{
    kova::engine::DriverLineCapture::seen(line);
    kova::PushMessageLines(line);
}

namespace kova::engine {

namespace {
thread_local DriverLineCapture* t_driverLines = nullptr;
}  // namespace

DriverLineCapture::DriverLineCapture() : outer_(t_driverLines) { t_driverLines = this; }
DriverLineCapture::~DriverLineCapture() { t_driverLines = outer_; }

void DriverLineCapture::seen(const std::u16string& line)
{
    if (t_driverLines) t_driverLines->last_ = line;
}

}  // namespace kova::engine

namespace {

const std::u16string kLoadFailed = u"Error: Failed to load chip library!";

uint32_t lengthOf(const address_util::CAddressRange& range)
{
    return range.end > range.start ? range.end - range.start : 0;
}

template <class T>
T elementOr(const std::vector<T>& values, size_t index, T fallback = T())
{
    return index < values.size() ? values[index] : fallback;
}

// Frees the read store of a programmer and allocates a new one of `length`
// bytes. False when a non-empty store cannot be made.
bool renewReadStore(uint64_t& handle, uint32_t length)
{
    if (handle != 0) vm_free(handle);
    handle = length ? vm_alloc(length) : 0;
    return length == 0 || handle != 0;
}

// A read into memory lands straight in vData (in its memory when the read is about
// as large, otherwise the bytes it replaces let go first, so that they and the
// read are never held at once); a read into a file goes through a store of its
// own and leaves vData as it is. False when the memory cannot be had.
bool readStoreFor(bool toFile, uint64_t& store, uint32_t length, std::vector<uint8_t>& vData, bool& reused)
{
    reused = false;
    return toFile ? renewReadStore(store, length) : kova::engine::AttachReadStore(store, length, vData, &reused);
}

// The end of a read: a read into memory is in vData already (its store only let
// the driver reach it); a failed one hands over what the store holds, but no
// bytes of the earlier read whose memory it took.
void EndRead(bool ok, bool toFile, bool reused, uint64_t& store, std::vector<uint8_t>& vData)
{
    if (toFile) return;
    kova::engine::FreeStore(store);
    if (!ok && reused) kova::engine::ClearFailedRead(vData);
}

boost::format NoReadStoreText(uint32_t length)
{
    return boost::format("Error: Not enough memory to hold a read of %1% bytes.") % length;
}

}  // namespace

bool CProject::CreateChipInstance(int index)
{
    log_level_add_ascii(0, "CProject::CreateChipInstance()");
    log_level_add_ascii(0, "\t\tIndex=%d", index);
    kova::engine::ProgrammerSlot& slot = programmer(index);
    // The chip is supplied while its driver binds, and never left on afterwards,
    // whether the binding works or not.
    power::CAutoVccPower vcc(index, VccCode(index), this);
    Dev_SetSPIClock(static_cast<uint16_t>(m_context.chip.SPIClock), index);

    const std::u16string& name = getChipId(index).OperationDll;
    log_level_add_ascii(0, "\t\tDllPath=%s", Narrow(name).c_str());
    m_context.chipDllPath[index].clear();
    std::string error;
    if (!slot.library.load(m_libraries, name, &error)) {
        log_level_add_ascii(0, "\t\t%s", error.c_str());
        ReportMessage(kLoadFailed);
        return false;
    }
    m_context.chipDllPath[index] = kova::platform::TextFromPath(slot.library.path());
    auto getClassName = slot.library.lookup(exports::getClassName);
    if (!getClassName) {
        ReportMessage(kLoadFailed);
        slot.library.free();
        m_context.chipDllPath[index].clear();
        return false;
    }
    // The driver reads the record of the programmer it is bound for: the start of
    // the records in the main program (programmer 0), that programmer's own record
    // when several programmers are served.
    getClassName(&m_context, &getChipId(index), ChipMessageCallback, index);
    slot.driverCmdTable = m_context.bus(index).SerialFlashCmdTable;

    prepareChipFamily(index);
    // Each programmer's NAND chip keeps the sizes its own driver gives. A library
    // without them is not unbound here: the operation that needs them says so.
    slot.nandChipSize = slot.nandBlockSize = slot.nandPageSize = 0;
    if (serving().everyProgrammer() && kova::engine::IsNandRecord(getChipId(index)) && slot.library.isBound() &&
        slot.library.lookup(exports::GetSpareAreaSizeInBytes) && slot.library.lookup(exports::GetChipSizeInBytes)) {
        const NandSizes sizes = nandSizesFromDriver(getChipId(index), index);
        slot.nandChipSize = sizes.chip;
        slot.nandBlockSize = sizes.block;
        slot.nandPageSize = sizes.page;
    }
    log_level_add_ascii(0, "Load library finished!");
    // A preparation that met a missing export has unbound the plug-in.
    return slot.library.isBound();
}

void CProject::prepareChipFamily(int index)
{
    memory::memory_id& chip = getChipId(index);
    const kova::ChipClassView family = kova::ChipClassOf(chip.Class);

    if (family.has(kova::kExitXipAtBinding) && chip.Micron_XIPmode) {
        if (auto exitXip = FindChipExport(exports::ExitXIPmode, index)) exitXip(index);
    }
    if (family.has(kova::kWpModeAtBinding) && chip.MXIC_WPmode) {
        if (auto prepend = FindChipExport(exports::PrependWPModeInfo, index)) prepend(index);
        else log_level_add_ascii(0, "GetProcAddress(m_hLibrary,\"Chip_PrependWPModeInfo\") failed");
    }

    using Preparation = kova::FamilyPreparation;
    switch (family.preparation()) {
    case Preparation::ApplyVpp: m_context.power.Misc_ApplyVpp = true; break;
    case Preparation::S25FL128Sectors:
        if (IsS25FL128Chip(index)) chip.EraseUnitInByte = 0x40000;
        break;
    case Preparation::DataFlashPages:
        if (auto chipSize = FindChipExport(exports::GetChipSizeInBytes, index))
            chip.ChipSizeInByte = programmer(index).at45ChipSize = static_cast<uint32_t>(chipSize());
        if (auto pageSize = FindChipExport(exports::GetPageSizeInBytes, index))
            chip.PageSizeInByte = programmer(index).at45PageSize = static_cast<uint32_t>(pageSize());
        if (auto pageMode = FindChipExport(exports::PrependPageModeInfo, index)) pageMode(index);
        break;
    case Preparation::VuRoduHint: {
        // The sites are told the config register they will program with.
        boost::format hint(sharedText(kova::engine::SharedText::VuRoduBinding));
        hint.exceptions(boost::io::all_error_bits ^ boost::io::too_many_args_bit);
        ReportMessage(hint % m_context.chip.MCF_CR);
        break;
    }
    case Preparation::NandSpareSize:
        chip.SpareSizeInByte = static_cast<uint32_t>(NandGetSpareAreaSizeInBytes(index));
        break;
    case Preparation::DriverPageSize:
        if (auto pageSize = FindChipExport(exports::GetPageSizeInBytes, index))
            chip.PageSizeInByte = static_cast<uint32_t>(pageSize());
        break;
    case Preparation::None: break;
    }
}

template <class Fn>
Fn CProject::requireChipExport(const kova::chip::Export<Fn>& e, int index)
{
    kova::engine::ChipLibrary& library = programmer(index).library;
    Fn fn = library.lookup(e);
    if (!fn) {
        // The log names what is missing; the user gets the system's own text.
        if (library.isBound())
            log_level_add_ascii(0, "\t\tchip library %s has no export %s",
                                library.path().filename().string().c_str(), e.name);
        // No half-usable plug-in stays bound: every later call on this programmer
        // reports the same (the others keep their binding).
        library.free();
        ReportMessage(kLoadFailed);
    }
    return fn;
}

template <class Fn, class... Args>
bool CProject::callChipExport(const kova::chip::Export<Fn>& e, int index, const char* resultName, Args... args)
{
    auto fn = requireChipExport(e, index);
    if (!fn) return false;
    const bool ok = fn(args...);
    log_level_add_ascii(0, "%s=%s", resultName, BoolText(ok));
    return ok;
}

void CProject::resetBus(int USBIndex)
{
    Dev_SetIOMode(0, USBIndex);
    SetProgramReadCom(0, USBIndex);
}

bool CProject::EditBeforeRead()
{
    log_level_add_ascii(0, "CProject::EditBeforeRead");
    return callChipExport(exports::beforeRead, 0, "boEditBeforeRead", &m_context, 0);
}

bool CProject::EditAfterRead()
{
    log_level_add_ascii(0, "CProject::EditAfterRead");
    return callChipExport(exports::afterRead, 0, "boEditAfterRead", &m_context, 0);
}

namespace {

// Chip_beforeRead and Chip_afterRead are a library's own: one without them (the
// W25M02GV's) has no read mode to switch into, and reads without. A missing library
// is left to the read's own export lookup, which reports it.
template <class Fn>
bool CallReadBracket(const kova::engine::ChipLibrary& library, const kova::chip::Export<Fn>& e,
                     Context::CKovaContext& ctx, int index, const char* resultName)
{
    Fn fn = library.lookup(e);
    if (!fn) return true;
    const bool ok = fn(&ctx, index);
    log_level_add_ascii(0, "%s=%s", resultName, BoolText(ok));
    return ok;
}

}  // namespace

bool CProject::BeforeRangeRead(int USBIndex)
{
    return CallReadBracket(programmer(USBIndex).library, exports::beforeRead, m_context, USBIndex, "boBeforeRangeRead");
}

bool CProject::AfterRangeRead(int USBIndex)
{
    return CallReadBracket(programmer(USBIndex).library, exports::afterRead, m_context, USBIndex, "boAfterRangeRead");
}

template <class Read>
bool CProject::bracketedRead(int USBIndex, const Read& read)
{
    // A family that reads in a mode of its own (quad, octal, a die's address mode)
    // switches into it in Chip_beforeRead and back in Chip_afterRead; its
    // Chip_RangeRead relies on both.
    // A chip that did not get into its read mode is not read (its bytes would not be
    // the chip's); it is taken back whatever happened.
    const bool ok = BeforeRangeRead(USBIndex) && read();
    if (IsChipLibraryBound(USBIndex)) AfterRangeRead(USBIndex);
    return ok;
}

bool CProject::RangeRead(const CAddressRange& AddrRange, std::vector<uint8_t>& vData, int USBIndex)
{
    log_level_add_ascii(0, "CProject::RangeRead(AddrRange.start=0x%x,AddrRange,end=0x%x)", AddrRange.start,
                        AddrRange.end);
    return bracketedRead(USBIndex, [&] { return rangeReadBetween(AddrRange, vData, USBIndex); });
}

bool CProject::rangeReadBetween(const CAddressRange& AddrRange, std::vector<uint8_t>& vData, int USBIndex)
{
    auto fn = requireChipExport(exports::RangeRead, USBIndex);
    if (!fn) return false;
    const uint32_t length = lengthOf(AddrRange);
    uint64_t& store = m_context.chip.file_read_buff_ptr[USBIndex];
    log_level_add_ascii(
        0, "\t\tm_context.chip.file_read_buff_ptr[USBIndex]=vm_alloc(AddrRange.length()),AddrRange.length()=0x%x",
        length);
    bool reused = false;
    if (!readStoreFor(m_context.is_EditSaveChipMem, store, length, vData, reused)) {
        log_level_add_ascii(0, "\t\tvm_alloc failed");
        ReportMessage(NoReadStoreText(length));
        return false;
    }
    log_level_add_ascii(0,
                        "\t\tboRangeRead=DoRangeRead(&m_context, AddrRange.start=0x%x,AddrRange,end=0x%x,USBIndex=%d)",
                        AddrRange.start, AddrRange.end, USBIndex);
    CAddressRange range = AddrRange;
    const bool ok = fn(&m_context, &range, USBIndex);
    EndRead(ok, m_context.is_EditSaveChipMem, reused, store, vData);
    log_level_add_ascii(0, "boRangeRead=%s", BoolText(ok));
    return ok;
}

bool CProject::RangeNandRead(std::vector<uint8_t>& vData, int USBIndex)
{
    log_level_add_ascii(0, "CProject::RangeNandRead");
    return bracketedRead(USBIndex, [&] { return rangeNandReadBetween(vData, USBIndex); });
}

bool CProject::rangeNandReadBetween(std::vector<uint8_t>& vData, int USBIndex)
{
    const auto& runtime = m_context.runtime;
    log_level_add_ascii(0, "\tm_context.runtime.nand_range_download_start[0]=0x%x",
                        elementOr(runtime.nand_range_download_start, 0));
    log_level_add_ascii(0, "\tm_context.runtime.nand_range_download_end[0]=0x%x",
                        elementOr(runtime.nand_range_download_end, 0));
    auto fn = requireChipExport(exports::RangeRead_Nand, USBIndex);
    if (!fn) return false;
    // The driver reads the range of image 0 (it is handed no range): the store is
    // sized by that range, whichever programmer reads.
    const uint32_t length = elementOr(runtime.nand_range_download_length, size_t(0));
    uint64_t& store = m_context.chip.file_read_buff_ptr[USBIndex];
    bool reused = false;
    if (!readStoreFor(m_context.is_EditSaveChipMem, store, length, vData, reused)) {
        log_level_add_ascii(0, "\t\tvm_alloc failed");
        ReportMessage(NoReadStoreText(length));
        return false;
    }
    const bool ok = fn(&m_context, 0, USBIndex);
    EndRead(ok, m_context.is_EditSaveChipMem, reused, store, vData);
    log_level_add_ascii(0, "boRangeRead=%s", BoolText(ok));
    return ok;
}

bool CProject::RangeVerify(const CAddressRange& AddrRange, const CAddressRange& VerifyRange, int USBIndex)
{
    log_level_add_ascii(
        0, "CProject::RangeVerify(AddrRange.start=0x%x,AddrRange.end=0x%x,VerifyRange.start=0x%x,VerifyRange.end=0x%x)",
        AddrRange.start, AddrRange.end, VerifyRange.start, VerifyRange.end);
    CAddressRange range = AddrRange, verifyRange = VerifyRange;
    return callChipExport(exports::RangeVerify, USBIndex, "boChipVerify", &m_context, &range, &verifyRange, USBIndex);
}

bool CProject::RangeNandVerify(int USBIndex, int imgCnt)
{
    const auto& runtime = m_context.runtime;
    log_level_add_ascii(0, "CProject::RangeNandVerify(imgCnt=%d,USBIndex=%d)", imgCnt, USBIndex);
    log_level_add_ascii(0, "m_context.runtime.nand_range_download_start[imgCnt=%d]=0x%x", imgCnt,
                        elementOr(runtime.nand_range_download_start, size_t(imgCnt)));
    log_level_add_ascii(0, "m_context.runtime.nand_range_download_end[imgCnt=%d]=0x%x", imgCnt,
                        elementOr(runtime.nand_range_download_end, size_t(imgCnt)));
    return callChipExport(exports::RangeVerify_Nand, USBIndex, "boChipVerify", &m_context, static_cast<uint32_t>(imgCnt),
                          USBIndex);
}

bool CProject::ChipErase(int USBIndex)
{
    log_level_add_ascii(0, "CProject::ChipErase(USBIndex=%d)", USBIndex);
    // A plug-in without the export leaves the bus as it is.
    auto fn = requireChipExport(exports::ChipErase, USBIndex);
    if (!fn) return false;
    resetBus(USBIndex);
    const bool ok = fn(&m_context, USBIndex);
    log_level_add_ascii(0, "boChipErase=%s", BoolText(ok));
    return ok;
}

bool CProject::RangeProgram(const CAddressRange& AddrRange, int USBIndex)
{
    log_level_add_ascii(0, "CProject::RangeProgram(AddrRange.start=0x%x,AddrRange.end=0x%x,USBIndex=%d)",
                        AddrRange.start, AddrRange.end, USBIndex);
    CAddressRange range = AddrRange;
    return callChipExport(exports::RangeProgram, USBIndex, "boRangeProgram", &m_context, &range, USBIndex);
}

bool CProject::RangeNandProgram(const CAddressRange& AddrRange, int imgCnt, int USBIndex)
{
    log_level_add_ascii(0, "CProject::RangeNandProgram(AddrRange.start=0x%x,AddrRange.end=0x%x,imgCnt=%d,USBIndex=%d)",
                        AddrRange.start, AddrRange.end, imgCnt, USBIndex);
    CAddressRange range = AddrRange;
    return callChipExport(exports::RangeProgram_Nand, USBIndex, "boRangeProgram", &m_context, &range,
                          static_cast<uint32_t>(imgCnt), USBIndex);
}

bool CProject::RangeBlankCheck(const CAddressRange& AddrRange, int USBIndex)
{
    // A driver without a blank check (the FM25F family's) is a chip that cannot say
    // it is blank, not a broken library: the step fails and the binding stays.
    if (IsChipLibraryBound(USBIndex) && !FindChipExport(exports::RangeBlankCheck, USBIndex)) {
        log_level_add_ascii(0, "!DoBlankCheck, return false");
        return false;
    }
    CAddressRange range = AddrRange;
    return callChipExport(exports::RangeBlankCheck, USBIndex, "boBlankCheck", &m_context, &range, USBIndex);
}

bool CProject::BatchErase(std::vector<uint32_t>& vAddrs, int USBIndex)
{
    log_level_add_ascii(0, "CProject::BatchErase(vAddrs,USBIndex=%d)", USBIndex);
    auto fn = requireChipExport(exports::BatchErase, USBIndex);
    if (!fn) return false;
    resetBus(USBIndex);
    const bool ok = fn(&m_context, &vAddrs, USBIndex);
    log_level_add_ascii(0, "boBatchErase=%s", BoolText(ok));
    return ok;
}

bool CProject::ChipStartofOperation(int Index)
{
    log_level_add_ascii(0, "CProject::ChipStartofOperation(Index=%d)", Index);
    return callChipExport(exports::StartofOperation, Index, "boStartofOperation", Index);
}

bool CProject::ChipDisableOctalIO(int USBIndex)
{
    log_level_add_ascii(0, "CProject::ChipDisableOctalIO(USBIndex=%d)", USBIndex);
    return callChipExport(exports::DisableOctalIO, USBIndex, "boDisableOctalIO", USBIndex);
}

int32_t CProject::NandGetSpareAreaSizeInBytes(int index)
{
    log_level_add_ascii(0, "CProject::NandGetSpareAreaSizeInBytes");
    auto fn = requireChipExport(exports::GetSpareAreaSizeInBytes, index);
    return fn ? fn() : 0;
}

int32_t CProject::NandGetChipSizeInBytes(int index)
{
    log_level_add_ascii(0, "CProject::NandGetChipSizeInBytes");
    auto fn = requireChipExport(exports::GetChipSizeInBytes, index);
    return fn ? fn() : 0;
}

void CProject::ReportMessage(const std::u16string& raw)
{
    // A site's messages carry its name.
    publishMessage(m_sites ? m_sites->decorate(raw) : raw);
}

void CProject::ReportUnnamedMessage(const boost::format& text)
{
    publishMessage(kova::platform::Utf8ToUtf16(text.str()));
}

void CProject::publishMessage(const std::u16string& text)
{
    log_level_add_ascii(0, "\t\t%s", Narrow(text).c_str());
    // A hex-editor read in the background only logs.
    const bool quiet = m_context.is_EditRead && !m_context.is_EditSaveChipMem && !m_context.is_EditShowMessages;
    if (quiet) return;
    {
        std::lock_guard lock(m_statusMutex);
        m_context.runtime.status = text;
    }
    kova::PushMessageLines(text);
}

void CProject::ReportMessage(const boost::format& text) { ReportMessage(kova::platform::Utf8ToUtf16(text.str())); }

std::u16string CProject::getStatus() const
{
    std::lock_guard lock(m_statusMutex);
    return m_context.runtime.status;
}
