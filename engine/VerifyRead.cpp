// Verify and read bodies: the chip compared with the loaded image (and with the
// bytes a range update kept, where it kept them), the range of the read
// preferences, the whole chip, the hex editor's range and NAND reads. Serial-flash
// transfers run over whole 64 KiB units (VerifyReadRanges.h); the asked bytes are
// cut out of what comes back.
#include <algorithm>
#include <span>

#include "EngineLog.h"
#include "ProgramNandPlan.h"
#include "ProgramParameters.h"
#include "ProgramSteps.h"
#include "Project.h"
#include "VerifyReadRanges.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"

using kova::engine::ImageValue;
namespace engine = kova::engine;

namespace {

const std::u16string kNothingToCompare = u"Error: No loaded file to compare.";

engine::PageAddressing AddressingOf(const memory::memory_id& chip, const Context::CKovaContext& ctx, uint32_t pageSize)
{
    return engine::PageAddressing::For(chip.Class, ctx.chip.ChipSetting_TranslateAddr, pageSize);
}

// The memory of the last read, for a read into memory to land in: a read about as
// large takes it over instead of fresh pages (RangeRead). A read into a file leaves
// the last read as it is.
std::vector<uint8_t> LastReadMemory(std::vector<uint8_t>& last, bool toFile)
{
    std::vector<uint8_t> memory;
    if (!toFile) memory.swap(last);
    return memory;
}

// The asked bytes of a widened read, moved in place to the start of `data`.
void CutToAsked(std::vector<uint8_t>& data, uint32_t offset, uint32_t length)
{
    data.erase(data.begin(), data.begin() + std::min<size_t>(offset, data.size()));
    data.resize(std::min<size_t>(length, data.size()));
}

// The part of `range` inside `within` (empty when none).
address_util::CAddressRange Overlap(const address_util::CAddressRange& range, const address_util::CAddressRange& within)
{
    const uint32_t start = std::max(range.start, within.start), end = std::min(range.end, within.end);
    return start < end ? address_util::CAddressRange(start, end) : address_util::CAddressRange();
}

// Grows the three NAND range lists to hold element `index` and sets it.
void SetNandRange(Context::CRuntimeContext& runtime, size_t index, uint32_t start, uint32_t end)
{
    for (auto* list : {&runtime.nand_range_download_start, &runtime.nand_range_download_end,
                       &runtime.nand_range_download_length})
        if (list->size() <= index) list->resize(index + 1);
    runtime.nand_range_download_start[index] = start;
    runtime.nand_range_download_end[index] = end;
    runtime.nand_range_download_length[index] = end > start ? end - start : 0;
}

}  // namespace

bool CProject::threadCompareFileAndChip(int Index)
{
    log_level_add_ascii(0, "CProject::threadCompareFileAndChip(Index=%d)", Index);
    const uint64_t start = kova::platform::TickCountMs();
    bool R = true;
    engine::ShowLeds(m_context, engine::kLedBusy, Index);
    RefreshVccValue(Index);
    kova::platform::DelayMs(5);
    if (!IdentifyChipBeforeOperation(Index)) return false;
    SetIOMode(false, Index);

    if (nandChip(Index)) {
        const uint32_t count = engine::NandImageCount(nandFile(Index));
        if (count == 0) {
            ReportMessage(kNothingToCompare);
            R = false;
        }
        // After the first failure the later images are checked but not compared.
        for (uint32_t j = 0; j < count; ++j) {
            std::unique_lock ranges(m_nandRangeMutex);
            CheckFileOverBBcnt(j, Index);
            if (!ValidateNandProgramParameters(j, Index)) R = false;
            else if (R) R = VerifyNandChip(j, Index);
            ranges.unlock();
            ReportMessage(boost::format(R ? "Image %d Verify OK." : "Error: Image %d Verify Failed.") % (j + 1));
        }
    } else {
        if (m_context.file.size == 0) {
            ReportMessage(kNothingToCompare);
            R = false;
        } else {
            R = ValidateProgramParameters(Index);
        }
        // A run on several sites took the checksums once before its sites started.
        if (!planFixed()) ReCaculateChecksum();
        if (R) R = VerifyChip(runRange(Index), Index);
        ReportMessage(boost::format(sharedText(R ? engine::SharedText::VerifyOk : engine::SharedText::VerifyFailed)));
    }
    programmer(Index).resultCode = R ? engine::kResultPassed : engine::kResultVerifyFailed;
    CompleteOperation(Index, R, start);
    // A verify shows its outcome inside a batch sequence too.
    if (programmer(Index).inBatch.load()) engine::ShowLeds(m_context, R ? engine::kLedPass : engine::kLedFail, Index);
    return R;
}

bool CProject::VerifyChip(const CAddressRange& range, int Index)
{
    log_level_add_ascii(0, "CProject::VerifyChip(range.start=0x%x,range.end=0x%x,Index=%d)", range.start, range.end,
                        Index);
    ReportMessage(boost::format("Reading From Address [%1$#x, %2$#x] ...") % range.start % range.end);
    // The image's bytes are compared; a fill after the image is not part of it.
    const uint32_t chipSize = getChipId(Index).ChipSizeInByte;
    const uint32_t imageBytes = engine::ImageBytesInRange(range, m_context.file.size, chipSize);
    const CAddressRange compared(range.start, range.start + imageBytes);
    const auto widened = engine::WidenTo64K(compared.start, compared.end, chipSize,
                                            AddressingOf(getChipId(Index), m_context, at45PageSize(Index)));
    const engine::KeptBytes* kept = keptBytes(Index);
    const bool R = kept && Overlap(kept->range, compared).length() != 0
                       ? compareWithKeptBytes(widened, compared, *kept, Index)
                       : RangeVerify(widened.transfer, widened.asked, Index);
    programmer(Index).resultCode = R ? engine::kResultPassed : engine::kResultReadFailed;
    return R;
}

bool CProject::compareWithKeptBytes(const engine::WidenedTransfer& widened, const CAddressRange& compared,
                                    const engine::KeptBytes& kept, int Index)
{
    const CAddressRange part = Overlap(kept.range, compared);
    log_level_add_ascii(0, "\t\tthe bytes [0x%x, 0x%x) are compared with the bytes the update kept", part.start,
                        part.end);
    // The driver's verify compares a whole span with the image from its start: the
    // chip is read and compared here, with the image around the kept bytes.
    const uint64_t image = ImageValue(m_context.chip.nand_file_buff_ptr, 0);
    std::vector<uint8_t> chipBytes;
    if (image == 0 || !RangeRead(widened.transfer, chipBytes, Index)) return false;
    const uint32_t length = compared.end - compared.start;
    CutToAsked(chipBytes, widened.offset, length);
    if (chipBytes.size() != length) return false;
    // Image byte 0 belongs to the compared span's start.
    auto sameAsImage = [&](uint32_t from, uint32_t to) {
        return from >= to || vm_compare(image + from, chipBytes.data() + from, to - from, nullptr) == VM_OK;
    };
    const uint32_t keptFrom = part.start - compared.start, keptTo = part.end - compared.start;
    const auto keptPart = std::span(kept.bytes).subspan(part.start - kept.range.start, part.length());
    return sameAsImage(0, keptFrom) && sameAsImage(keptTo, length) &&
           std::equal(keptPart.begin(), keptPart.end(), chipBytes.begin() + keptFrom);
}

bool CProject::VerifyNandChip(unsigned imgCnt, int Index)
{
    log_level_add_ascii(0, "CProject::VerifyNandChip(imgCnt=%d,Index=%d)", imgCnt, Index);
    const Context::CRuntimeContext& runtime = m_context.runtime;
    const uint32_t start = ImageValue(runtime.nand_range_download_start, imgCnt);
    ReportMessage(boost::format(sharedText(engine::SharedText::ImageReadingFrom)) % start %
                  (start + ImageValue(runtime.nand_range_download_length, imgCnt)));
    const bool R = RangeNandVerify(Index, int(imgCnt));
    programmer(Index).resultCode = R ? engine::kResultPassed : engine::kResultReadFailed;
    return R;
}

bool CProject::threadConfiguredReadChip(int Index)
{
    log_level_add_ascii(0, "CProject::threadConfiguredReadChip(Index=%d)", Index);
    const uint64_t start = kova::platform::TickCountMs();
    // Start and length are linear byte addresses, checked against the chip as such.
    const uint32_t chipSize = getChipId(Index).ChipSizeInByte;
    const uint32_t S = m_context.Read_CustomizedAddrFrom;
    uint32_t L = m_context.Read_CustomizedDataLength;
    if (L == 0 && chipSize > S) L = chipSize - S;
    if (S >= chipSize) {
        ReportMessage(u"Error: Starting address exceeding memory size, operation aborted.");
        programmer(Index).resultCode = engine::kResultReadFailed;
        return CompleteOperation(Index, false, start, false);
    }
    const uint32_t E = uint32_t(std::min<uint64_t>(uint64_t(S) + L, UINT32_MAX));
    bool R;
    if (nandChip(Index)) {
        R = threadReadNandChip(CAddressRange(S, E), Index);
    } else if (S == 0) {
        R = threadReadChip(Index);
    } else {
        if (uint64_t(S) + L > chipSize)
            ReportMessage(u"Warning: End address exceeding memory size,\n    - operation aborted when reaching memory "
                          u"capacity.");
        R = threadReadChip(CAddressRange(S, E), Index);
    }
    programmer(Index).resultCode = R ? engine::kResultPassed : engine::kResultReadFailed;
    return R;
}

bool CProject::threadReadChip(const CAddressRange& range, int Index)
{
    log_level_add_ascii(0, "CProject::threadReadChip( range.start=0x%x,range.end=0x%x,Index=%d)", range.start,
                        range.end, Index);
    const uint64_t start = kova::platform::TickCountMs();
    // The hex editor's search for the next difference reads without LEDs.
    const bool showLeds = !m_context.is_EditNextDiff;
    if (showLeds) engine::ShowLeds(m_context, engine::kLedBusy, Index);
    SetIOMode(false, Index);
    ReportMessage(boost::format(sharedText(engine::SharedText::RangeReadingFrom)) % range.start % range.end);

    // A read into a file holds exactly the asked bytes; a read into memory runs over
    // whole 64 KiB units and is cut afterwards.
    const bool toFile = m_context.is_EditSaveChipMem;
    const auto addressing = AddressingOf(getChipId(Index), m_context, at45PageSize(Index));
    const uint32_t length = range.end > range.start ? range.end - range.start : 0;
    engine::WidenedTransfer read;
    if (toFile) read.transfer = addressing.transfer(range.start, length);
    else read = engine::WidenTo64K(range.start, range.end, getChipId(Index).ChipSizeInByte, addressing);
    std::vector<uint8_t> data = LastReadMemory(programmer(Index).readData, toFile);
    bool R = RangeRead(read.transfer, data, Index);
    ReportMessage(boost::format(sharedText(engine::SharedText::FinishedReading)));
    if (!toFile) {
        if (data.empty()) {
            R = false;
        } else {
            CutToAsked(data, read.offset, length);
            programmer(Index).readData = std::move(data);
            m_context.runtime.readRange = range;
        }
    }
    programmer(Index).resultCode = R ? engine::kResultPassed : engine::kResultReadFailed;
    return CompleteOperation(Index, R, start, showLeds);
}

bool CProject::threadReadChip(int Index)
{
    log_level_add_ascii(0, "CProject::threadReadChip(Index=%d)", Index);
    if (nandChip(Index)) {
        log_level_add_ascii(0, "\t\tm_context.is_NandChip==true");
        return false;
    }
    const uint64_t start = kova::platform::TickCountMs();
    engine::ShowLeds(m_context, engine::kLedBusy, Index);
    SetIOMode(false, Index);
    const uint32_t chipSize = getChipId(Index).ChipSizeInByte;
    ReportMessage(boost::format("Reading a whole memory of %1$#x bytes...") % chipSize);
    const bool R = RangeRead(CAddressRange(0, chipSize), programmer(Index).readData, Index);
    ReportMessage(u"Finish reading a whole memory");
    if (R && !m_context.is_EditSaveChipMem) m_context.runtime.readRange = CAddressRange(0, chipSize);
    programmer(Index).resultCode = R ? engine::kResultPassed : engine::kResultReadFailed;
    return CompleteOperation(Index, R, start);
}

bool CProject::threadReadNandChip(const CAddressRange& range, int Index)
{
    log_level_add_ascii(0, "CProject::threadReadNandChip(range.start=0x%x,range.end=0x%x,Index=%d)", range.start,
                        range.end, Index);
    const uint64_t start = kova::platform::TickCountMs();
    engine::ShowLeds(m_context, engine::kLedBusy, Index);
    SetIOMode(false, Index);
    ReportMessage(boost::format(sharedText(engine::SharedText::RangeReadingFrom)) % range.start % range.end);
    // Into the last read's memory, as a serial-flash chip's whole read.
    std::vector<uint8_t>& data = programmer(Index).readData;
    const bool toFile = m_context.is_EditSaveChipMem;
    std::unique_lock ranges(m_nandRangeMutex);
    SetNandRange(m_context.runtime, 0, range.start, range.end);  // the range the driver reads
    engine::DriverLineCapture driverLines;
    bool R = RangeNandRead(data, Index);
    ranges.unlock();
    // A read into a file that failed: the driver's word is why (the file's, when it
    // could not be written).
    if (toFile) programmer(Index).setFileFailure(R ? std::u16string() : driverLines.last());
    ReportMessage(boost::format(sharedText(engine::SharedText::FinishedReading)));
    if (!toFile) {
        // The driver puts the range's first byte at offset 0.
        if (data.empty())
            R = false;
        else
            m_context.runtime.readRange = range;
    }
    programmer(Index).resultCode = R ? engine::kResultPassed : engine::kResultReadFailed;
    return CompleteOperation(Index, R, start);
}

std::pair<uint32_t, uint32_t> CProject::preparedNandArea()
{
    std::lock_guard ranges(m_nandRangeMutex);
    const Context::CRuntimeContext& runtime = m_context.runtime;
    if (runtime.nand_range_download_start.empty() || runtime.nand_range_download_length.empty()) return {0, 0};
    return {runtime.nand_range_download_start[0], runtime.nand_range_download_length[0]};
}

bool CProject::CallThreadReadNandChip(const CAddressRange& range)
{
    log_level_add_ascii(0, "CallThreadReadNandChip(range.start=0x%x,range.end=0x%x,Index=%d)", range.start, range.end,
                        0);
    Context::CRuntimeContext& runtime = m_context.runtime;
    std::unique_lock ranges(m_nandRangeMutex);
    for (auto* list : {&runtime.nand_range_download_start, &runtime.nand_range_download_end,
                       &runtime.nand_range_download_length})
        list->resize(1);
    SetNandRange(runtime, 0, range.start, range.end);
    engine::ShowLeds(m_context, engine::kLedBusy, 0);
    std::vector<uint8_t> data = LastReadMemory(programmer(0).readData, m_context.is_EditSaveChipMem);
    const bool read = RangeNandRead(data, 0);
    ranges.unlock();
    programmer(0).resultCode = read ? engine::kResultPassed : engine::kResultReadFailed;
    bool result = false;
    if (!data.empty()) {
        programmer(0).readData = std::move(data);
        runtime.readRange = range;
        result = read;
    }
    engine::ShowLeds(m_context, result ? engine::kLedPass : engine::kLedFail, 0);
    return result;
}

std::u16string CProject::GetChipTypeText() const { return getChipId(0).TypeName; }
