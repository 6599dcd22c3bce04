// Whole-chip blank check and erase, the sequences that replace the chip content,
// and the predefined batch sequences behind AUTO (serial flash, SPI NAND), with
// the update of application memory chip 2.
//
// Blank check and erase are one body each for both programs: what a site shows
// besides (its panel text, its wording, its LEDs inside a batch) follows the
// engine's serving mode and goes through the site layer's report sink.
//
// A batch sequence marks its programmer's slot (inBatch): the single-step
// bodies it calls then leave the completion (result, elapsed time, LEDs) to it.
// Each step runs only while every step before it has passed, so a failed batch
// never goes on to erase or write the chip.
#include <functional>
#include <utility>

#include "ChipClasses.h"
#include "EngineLog.h"
#include "LoadingStores.h"
#include "ProgramSteps.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "SiteServices.h"
#include "kova/platform/Delay.h"

using kova::engine::BoolText;
using kova::engine::FreeStore;
using kova::engine::ShowLeds;
namespace engine = kova::engine;
namespace exports = kova::chip::exports;

namespace {

const std::u16string kNoFileLoaded = u"Error: No file loaded, operation aborted!";
const std::u16string kUndefinedOperation = u"Error: Undefined operation!";
const std::u16string kWithoutErase = u"Warning: Batch without erase.";
const std::u16string kNoBatchStep = u"Warning: No batch step is selected.";
const std::u16string kMemory2OnSeveralProgrammers =
    u"Error: Memory chip 2 is updated on one programmer only: the programmers share the loaded image.";

enum BatchOption : int32_t {
    kNoChipStep = 0,
    kEraseProgramBlankCheck = 1,
    kEraseProgram = 2,
    kRangeUpdateFirst = 3,
    kRangeUpdateLast = 5,
};
enum NandBatchOption : int32_t { kNandWithBlankCheck = 0, kNandWithoutBlankCheck = 1 };

// Families that need a moment between the set-up steps and the chip step.
bool NeedsSettleBeforeChipStep(const std::u16string& chipClass)
{
    return kova::ChipClassOf(chipClass).has(kova::kSettleBeforeChipStep);
}

// The fill byte of batch options 1 and 2.
void SetBatchFillByte(CProject& project)
{
    const Context::CKovaContext& ctx = project.get_context();
    if (ctx.Batch_SelectedOption == kEraseProgramBlankCheck)
        project.setRunFill(ctx.Batch_PaddingCharacterWhenDownloadWithBlankCheck);
    else if (ctx.Batch_SelectedOption == kEraseProgram)
        project.setRunFill(ctx.Batch_PaddingCharacterWhenDownloadWithNoBlankCheck);
}

// The chip step of a batch option; `rangeUpdate` runs options 3 to 5.
bool RunChipStep(CProject& project, int32_t option, int Index, const std::function<bool()>& rangeUpdate)
{
    if (option == kEraseProgramBlankCheck || option == kEraseProgram)
        return project.ReplaceChipContentThruChipErase(option == kEraseProgramBlankCheck, Index);
    if (option >= kRangeUpdateFirst && option <= kRangeUpdateLast) return rangeUpdate();
    if (option == kNoChipStep) return true;
    project.ReportMessage(kUndefinedOperation);
    return false;
}

// The loaded image as the file part and the stores hold it, set aside while the
// second memory's image takes its place.
struct LoadedImage {
    uint64_t image = 0, edit = 0;
    uint32_t size = 0, checksum = 0, crc32 = 0, checksumChipSize = 0, crc32ChipSize = 0, dataLength = 0;
    std::u16string path, format;

    static LoadedImage TakeFrom(Context::CKovaContext& ctx)
    {
        auto& chip = ctx.chip;
        const auto& f = ctx.file;
        LoadedImage saved{chip.nand_file_buff_ptr.empty() ? 0 : chip.nand_file_buff_ptr[0], chip.edit_buff_ptr,
                          f.size, f.checksum, f.crc32, f.checksumChipSize, f.crc32ChipSize,
                          ctx.Batch_CustomizedDataLength, f.CurrentFileInBuffer, f.CurrentFileInBufferFormat};
        if (!chip.nand_file_buff_ptr.empty()) chip.nand_file_buff_ptr[0] = 0;
        chip.edit_buff_ptr = 0;
        return saved;
    }
    // Frees whatever image is loaded now and puts this one back.
    void PutBack(Context::CKovaContext& ctx) const
    {
        auto& chip = ctx.chip;
        chip.nand_file_buff_ptr.resize(std::max<size_t>(chip.nand_file_buff_ptr.size(), 1));
        FreeStore(chip.nand_file_buff_ptr[0]);
        FreeStore(chip.edit_buff_ptr);
        chip.nand_file_buff_ptr[0] = image;
        chip.edit_buff_ptr = edit;
        auto& f = ctx.file;
        f.size = size;
        f.checksum = checksum;
        f.crc32 = crc32;
        f.checksumChipSize = checksumChipSize;
        f.crc32ChipSize = crc32ChipSize;
        f.CurrentFileInBuffer = path;
        f.CurrentFileInBufferFormat = format;
        ctx.Batch_CustomizedDataLength = dataLength;
    }
};

}  // namespace

void CProject::ReportWriteProtectMode(int Index)
{
    const memory::memory_id& current = getChipId(Index);
    if (!current.MXIC_WPmode || !kova::ChipClassOf(current.Class).has(kova::kWpModeAtProgram)) return;
    const Context::CChipContext& chip = m_context.chip;
    if (auto enable = FindChipExport(exports::EnableUnprotectWPMode, Index)) enable(chip.Enable_WP);
    if (auto isIndividual = FindChipExport(exports::IsIndividualWPMode, Index))
        ReportMessage(isIndividual(Index) ? u"Currently Write Protect Mode is Individaul Mode"
                                          : u"Currently Write Protect Mode is Normal Mode");
    ReportMessage(chip.Enable_WP ? u"Enable automatically unprotect Individual WP mode"
                                 : u"Disable automatically unprotect Individual WP mode.");
}

namespace {

// A site panel's texts of the whole-chip steps: while one runs, and when it fails
// inside a batch.
const std::u16string kBlankCheckingPanel = u"Blank Checking ...";
const std::u16string kBlankCheckFailedInBatch = u"Blank Checking...";
const std::u16string kErasingPanel = u"Erasing a whole chip ...";
const std::u16string kEraseFailedInBatch = u"Erasing a whole chip...";

}  // namespace

uint64_t CProject::enterWholeChipStep(const char* body, int Index, const std::u16string& siteText)
{
    if (!serving().everyProgrammer()) {
        log_level_add_ascii(0, "CProject::%s(Index=%d)", body, Index);
        return kova::platform::TickCountMs();
    }
    // A site's step waits 5 ms before it starts its clock.
    log_level_add_ascii(0, "CProject::%s(SiteIndex=%d)", body, programmer(Index).site());
    kova::platform::DelayMs(5);
    const uint64_t start = kova::platform::TickCountMs();
    if (m_sites) m_sites->siteStatus(Index, siteText, engine::SiteState::Busy);
    return start;
}

bool CProject::endWholeChipStep(int Index, bool R, uint64_t startTickMs, const std::u16string& siteTextInBatch)
{
    if (!programmer(Index).inBatch.load()) return CompleteOperation(Index, R, startTickMs);
    // The batch ends the run; a site shows its failed step at once.
    if (!R && m_sites) {
        m_sites->siteStatus(Index, siteTextInBatch, engine::SiteState::Error);
        ShowLeds(m_context, engine::kLedFail, Index);
    }
    return R;
}

bool CProject::threadBlankCheck(int Index)
{
    const uint64_t start = enterWholeChipStep("threadBlankCheck", Index, kBlankCheckingPanel);
    const bool sites = serving().everyProgrammer();
    ReportMessage(boost::format(sharedText(engine::SharedText::BlankChecking)));
    // A site's blank check inside a batch leaves the LEDs to the batch.
    if (!sites || !programmer(Index).inBatch.load()) ShowLeds(m_context, engine::kLedBusy, Index);
    // Only the main program names the bus width.
    SetIOMode(false, Index, !sites);
    // The working size (raw for SPI NAND); the record's size when none is set.
    const uint32_t chipSize = chipSizeOf(Index);
    const bool R = chipSize != 0 && RangeBlankCheck(CAddressRange(0, chipSize), Index);
    ReportMessage(boost::format(sharedText(R ? engine::SharedText::ChipIsBlank : engine::SharedText::ChipIsNotBlank)));
    programmer(Index).resultCode = R ? engine::kResultPassed : engine::kResultBlankCheckFailed;
    return endWholeChipStep(Index, R, start, kBlankCheckFailedInBatch);
}

bool CProject::threadEraseWholeChip(int Index)
{
    const uint64_t start = enterWholeChipStep("threadEraseWholeChip", Index, kErasingPanel);
    ShowLeds(m_context, engine::kLedBusy, Index);  // inside a batch too
    if (kova::ChipClassOf(getChipId(Index).Class).has(kova::kIoModeBeforeErase)) SetIOMode(true, Index);
    // The main program announces the erase before the write-protect lines, a site
    // just before it erases.
    const bool sites = serving().everyProgrammer();
    const boost::format erasing(sharedText(engine::SharedText::ErasingWholeChip));
    if (!sites) ReportMessage(erasing);
    ReportWriteProtectMode(Index);
    if (m_context.chip.ApplyUnProtectBlock) ReportMessage(u"Auto unprotect block is enabled");
    if (sites) ReportMessage(erasing);
    const bool R = ChipErase(Index);
    ReportMessage(
        boost::format(sharedText(R ? engine::SharedText::WholeChipErased : engine::SharedText::WholeChipEraseFailed)));
    programmer(Index).resultCode = R ? engine::kResultPassed : engine::kResultEraseFailed;
    return endWholeChipStep(Index, R, start, kEraseFailedInBatch);
}

namespace {

// OperationRange for the replace sequences: the image, or with a zero fill in a
// batch the whole chip.
void SetReplaceProgramRange(CProject& project, uint32_t chipSize)
{
    const Context::CKovaContext& ctx = project.get_context();
    uint32_t end = std::min(ctx.file.size, chipSize);
    if (ctx.runtime.InvokeFrom == engine::kBatchCommand && ctx.file.is_ZeroBlank) end = chipSize;
    project.setRunRange(address_util::CAddressRange(0, end));
}

}  // namespace

bool CProject::ReplaceChipContentThruChipErase(bool bCheckBlank, int Index)
{
    log_level_add_ascii(0, "CProject::ReplaceChipContentThruChipErase(bCheckBlank=%s,Index=%d)", BoolText(bCheckBlank),
                        Index);
    bool erase = true;
    if (bCheckBlank) {
        if (threadBlankCheck(Index)) {
            erase = false;
        } else if (m_context.Batch_EngbleWithoutErase) {
            ReportMessage(kWithoutErase);
            ReportMessage(u"Error: Chip is not blank.");
            return false;
        }
    } else if (m_context.Batch_EngbleWithoutErase) {
        ReportMessage(kWithoutErase);
        erase = false;
    }
    if (erase && !threadEraseWholeChip(Index)) return false;
    kova::platform::DelayMs(500);
    SetReplaceProgramRange(*this, getChipId(Index).ChipSizeInByte);
    ReportMessage(u"Programming ...");
    return threadProgram(Index);
}

bool CProject::ReplaceNandChipContentWithoutChipErase(int Index)
{
    log_level_add_ascii(0, "CProject::ReplaceNandChipContentWithoutChipErase(Index=%d)", Index);
    kova::platform::DelayMs(500);
    SetReplaceProgramRange(*this, getChipId(Index).ChipSizeInByte);
    ReportMessage(u"Programming ...");
    return threadNandProgram(Index);
}

bool CProject::is_FileBufferEmpty()
{
    log_level_add_ascii(0, "CProject::is_FileBufferEmpty()");
    if (m_context.file.size != 0) return false;
    ReportMessage(kNoFileLoaded);
    return true;
}

bool CProject::is_NandFileBufferEmpty(int Index)
{
    log_level_add_ascii(0, "CProject::is_NandFileBufferEmpty()");
    const Context::CFileContext& file = nandFile(Index);
    if ((file.nand_UsePartitionFile ? file.nand_partitionCount : file.nand_imageCount) != 0) return false;
    ReportMessage(kNoFileLoaded);
    return true;
}

bool CProject::PrepareBatchPlan()
{
    Context::CKovaContext& ctx = m_context;
    const bool reloaded = !ctx.Batch_ReloadFile || ReloadLastFileFromPreferenceProfile();
    SetBatchFillByte(*this);
    const int32_t r = ctx.Batch_RegionOption;
    if (ctx.Batch_SelectedOption == kRangeUpdateLast && r >= 0 && r < int32_t(ctx.regionLength.size()))
        ctx.regionLength[r] = ctx.Batch_RegionAddrEnd[r] - ctx.Batch_RegionAddrFrom[r] + 1;  // the end is inclusive
    return reloaded;
}

bool CProject::threadPredefinedBatchSequences(int Index)
{
    log_level_add_ascii(0, "CProject::threadPredefinedBatchSequences(Index=%d)", Index);
    const uint64_t start = kova::platform::TickCountMs();
    Context::CKovaContext& ctx = m_context;
    bool ok = true;
    ShowLeds(ctx, engine::kLedBusy, Index);
    if (is_FileBufferEmpty()) ok = false;
    // Without a chip step the batch would touch nothing yet end as if it had run:
    // it fails with its reason before any step.
    if (ok && ctx.Batch_SelectedOption == kNoChipStep) {
        ReportMessage(kNoBatchStep);
        ok = false;
    }
    programmer(Index).inBatch.store(true);

    // A run on several sites reloaded the file and set the fill and region once,
    // before its sites started.
    if (!planFixed()) ok = PrepareBatchPlan() && ok;

    if (ctx.Batch_SendSpecificData && ok) {
        ok = SendSpecificData(Index);
        programmer(Index).resultCode = ok ? engine::kResultPassed : engine::kResultSpecificDataFailed;
        memory::memory_id& chip = getChipId(Index);
        if (ctx.chip.ChipSetting_TranslateAddr && kova::IsDataFlashClass(chip.Class)) {
            // The data may have switched the DataFlash's page size.
            if (auto chipSize = FindChipExport(exports::GetChipSizeInBytes, Index))
                chip.ChipSizeInByte = uint32_t(chipSize());
            if (auto pageSize = FindChipExport(exports::GetPageSizeInBytes, Index))
                chip.PageSizeInByte = uint32_t(pageSize());
        }
    }
    if (ok) ok = ValidateProgramParameters(Index);

    programmer(Index).inBatch.store(true);
    if (ctx.Batch_EnableVuRodu && ok) {
        ok = EnableVuRoduAndSendDIV(Index);
        programmer(Index).resultCode = ok ? engine::kResultPassed : engine::kResultVuRoduFailed;
    }
    if (ctx.Batch_IdentifyBeforeOperation && ok) ok = IdentifyChip(Index);
    if (NeedsSettleBeforeChipStep(getChipId(Index).Class)) kova::platform::DelayMs(10);

    if (ok) ok = RunChipStep(*this, ctx.Batch_SelectedOption, Index, [&] { return RangeUpdate(Index); });
    if (ctx.Batch_VerifyAfterCompletion && ok) {
        if (ctx.Batch_EnableVuRodu) {
            ok = EnableVuRoduAndSendDIV(Index);
            programmer(Index).resultCode = ok ? engine::kResultPassed : engine::kResultVuRoduFailed;
        }
        if (ok) ok = threadCompareFileAndChip(Index);
    }
    if (ctx.Batch_EnableUpdateMemory2 && ctx.targetFlash[Index] == Context::STARTUP_APPLI_TQ_1 && ok)
        ok = UpdateMemery2(Index);

    programmer(Index).inBatch.store(false);
    return CompleteOperation(Index, ok, start);
}

bool CProject::UpdateMemery2(int Index)
{
    log_level_add_ascii(0, "CProject::UpdateMemery2(Index=%d)", Index);
    Context::CKovaContext& ctx = m_context;
    // The update swaps chip 2's image into the one image store: never while other
    // programmers may be reading it.
    if (WorkerCount() > 1) {
        ReportMessage(kMemory2OnSeveralProgrammers);
        return false;
    }
    ReportMessage(u"Starting update memory chip 2 ...");

    // Chip 2 is programmed and verified with its own image, loaded into the image
    // store in place of chip 1's, which comes back unchanged afterwards, and with
    // what its own update keeps: chip 1's kept bytes come back with its image.
    const LoadedImage firstImage = LoadedImage::TakeFrom(ctx);
    engine::KeptBytes firstKept = std::exchange(programmer(Index).kept, {});
    bool ok = ReadFileContents(ctx.LastSecondFile, {});  // chosen with no format: by its extension
    log_level_add_ascii(0, "CProject::setTargetFlash(mode,Index=%d)", Index);
    Dev_SetTargetFlash(Context::STARTUP_APPLI_TQ_2, Index);

    SetBatchFillByte(*this);
    if (ok) ok = ValidateProgramParameters(Index);
    if (ctx.Batch_IdentifyBeforeOperation && ok) ok = IdentifyChip(Index);
    memory::memory_id& chip = getChipId(Index);
    if (NeedsSettleBeforeChipStep(chip.Class)) kova::platform::DelayMs(10);

    // The update reads the whole chip: its waits get the time of every sector.
    auto scaledRangeUpdate = [&] {
        const uint32_t saved = chip.Timeout;
        const uint64_t factor =
            std::max<uint64_t>(chip.SectorSizeInByte ? uint64_t(chip.ChipSizeInByte) / chip.SectorSizeInByte * 10 : 1, 1);
        chip.Timeout = uint32_t(std::min<uint64_t>(uint64_t(saved) * factor, UINT32_MAX));
        log_level_add_ascii(0,
                            "\t\tgetChipId(%d).Timeout*((getChipId(Index).ChipSizeInByte/"
                            "getChipId(Index).SectorSizeInByte*10)=%d",
                            Index, chip.Timeout);
        const bool updated = RangeUpdate(Index);
        chip.Timeout = saved;
        log_level_add_ascii(0, "\t\tgetChipId(%d).Timeout=%d", Index, chip.Timeout);
        return updated;
    };
    if (ok) ok = RunChipStep(*this, ctx.Batch_SelectedOption, Index, scaledRangeUpdate);
    if (ctx.Batch_VerifyAfterCompletion && ok) ok = threadCompareFileAndChip(Index);

    log_level_add_ascii(0, "CProject::setTargetFlash(mode,Index=%d)", Index);
    Dev_SetTargetFlash(Context::STARTUP_APPLI_TQ_1, Index);
    firstImage.PutBack(ctx);
    programmer(Index).kept = std::move(firstKept);
    return ok;
}

bool CProject::threadPredefinedNandBatchSequences(int Index)
{
    log_level_add_ascii(0, "CProject::threadPredefinedNandBatchSequences(Index=%d)", Index);
    const uint64_t start = kova::platform::TickCountMs();
    Context::CKovaContext& ctx = m_context;
    bool ok = true;
    ShowLeds(ctx, engine::kLedBusy, Index);
    if (is_NandFileBufferEmpty(Index)) ok = false;
    programmer(Index).inBatch.store(true);

    // An option without a sequence is refused before the chip is touched.
    const int32_t option = ctx.BatchNand_SelectedOption;
    if (ok && option != kNandWithBlankCheck && option != kNandWithoutBlankCheck) {
        ReportMessage(kUndefinedOperation);
        ok = false;
    }
    if (ok && ctx.BatchNand_IdentifyBeforeOperation) ok = IdentifyChip(Index);

    if (ok) {
        bool erase = false;
        if (option == kNandWithBlankCheck) {
            ok = NandScanBadBlock(0, Index);
            erase = ok && !threadBlankCheck(Index);
        } else if (ctx.BatchNand_Erase) {
            erase = true;
        } else {
            ReportMessage(kWithoutErase);
        }
        if (erase) ok = threadEraseWholeChip(Index) && NandScanBadBlock(0, Index);
    }
    if (ok) ok = ReplaceNandChipContentWithoutChipErase(Index);
    if (ctx.BatchNand_VerifyAfterCompletion && ok) ok = threadCompareFileAndChip(Index);
    if (ctx.Batch_EnableUpdateMemory2 && ctx.targetFlash[Index] == Context::STARTUP_APPLI_TQ_1 && ok)
        ok = UpdateMemery2(Index);

    programmer(Index).inBatch.store(false);
    return CompleteOperation(Index, ok, start);
}
