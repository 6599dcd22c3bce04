// Programming parameters and the program bodies: the range a program writes, its
// checks and summary, the download buffer the driver programs from, and the
// bodies for serial flash and for every image of an SPI-NAND set.
//
// A download buffer lives only while the driver programs from it: it is built in
// a memory store straight from the image store, in pieces, and freed afterwards;
// one that would equal the image is the image store itself.
#include <algorithm>

#include "ChipClasses.h"
#include "EngineLog.h"
#include "LoadingStores.h"
#include "ProgramDownload.h"
#include "ProgramNandPlan.h"
#include "ProgramParameters.h"
#include "ProgramSteps.h"
#include "ProgramText.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "SiteServices.h"
#include "VerifyReadRanges.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"

using kova::engine::FreeStore;
using kova::engine::ImageValue;
using kova::engine::Narrow;
using kova::engine::StoreWriter;
namespace engine = kova::engine;

namespace {

const std::u16string kNoFileLoaded = u"Error: No file loaded, operation aborted!";

// The range of the program worked out into OperationRange and shown to the user.
engine::ProgramRangePlan PrepareRange(CProject& project, int Index)
{
    // A run on several sites planned every site's range before its sites started.
    if (project.planFixed()) {
        project.PrintProgramParameters();
        return project.runs().plan()->range.at(Index);
    }
    const engine::ProgramRangePlan plan = project.PlanRange(Index);
    project.setRunRange(plan.range);
    project.PrintProgramParameters();
    return plan;
}

// A new store holding `length` bytes of an image store from `offset`; bytes the
// image does not hold are 0xFF. 0 when it cannot be made.
uint64_t StoreOfImagePart(uint64_t image, uint64_t offset, uint64_t length)
{
    uint64_t store = length ? vm_alloc(length) : 0;
    if (store != 0 && !StoreWriter(store).copy(image + offset, length)) FreeStore(store);
    return store;
}

}  // namespace

int CProject::is_readyToDownload(kova::engine::RunReadiness* why)
{
    log_level_add_ascii(0, "CProject::is_readyToDownload()");
    using kova::engine::RunReadiness;
    if (why) *why = RunReadiness::Ready;
    if (!CUSB_IsOpen(false) && !CUSB_IsOpen(false)) {
        ReportMessage(u"Error: USB communication failed.");
        if (why) *why = RunReadiness::NoProgrammer;
        return 0;
    }
    const Context::CFileContext& file = m_context.file;
    bool tooLarge = false;
    if (m_context.is_NandChip) {
        for (uint32_t size : file.nand_size) tooLarge |= m_chipSize != 0 && size > m_chipSize;
    } else {
        const uint32_t chipSize = getChipId(0).ChipSizeInByte;
        tooLarge = chipSize != 0 && file.size > chipSize && !file.TruncateToFit;
    }
    if (tooLarge) {
        ReportMessage(u"File size larger than chip size.");
        if (why) *why = RunReadiness::ImageTooLarge;
        return 0;
    }
    return 1;
}

kova::engine::ProgramRangePlan CProject::PlanRange(int Index)
{
    const uint32_t chipSize = getChipId(Index).ChipSizeInByte;
    return engine::PlanProgramRange(m_context, chipSize, chipSize, m_fileBuffer.size());
}

void CProject::setProgressSpan(int32_t base, int32_t span)
{
    Context::CChipContext& chip = m_context.chip;
    // Every site of a run sets the same span: written once, before its sites start.
    if (planFixed()) return;
    chip.progressBase = base;
    chip.progressSpan = span;
}

void CProject::PrintProgramParameters()
{
    for (const std::u16string& line :
         engine::ProgramSummary(m_context, getImageFileInfo(0), runFill(), serving().everyProgrammer()))
        ReportMessage(line);
}

bool CProject::ValidateProgramParameters(int Index)
{
    log_level_add_ascii(0, "ValidateProgramParameters(Index=%d)", Index);
    log_level_add_ascii(0, "CProject::PrepareProgramParameters(Index=%d)", Index);
    const engine::ProgramRangePlan plan = PrepareRange(*this, Index);
    // A site's DataFlash in page-address form starts only where its driver says a
    // page and an offset inside it are.
    if (serving().everyProgrammer() && kova::IsDataFlashClass(getChipId(Index).Class)) {
        auto validate = FindChipExport(kova::chip::exports::ValidateAddr, Index);
        if (validate && !validate(plan.range.start)) {
            ReportMessage(boost::format("Error: Starting Address %1$#x is invalid, possibly page address exceeding "
                                        "page size.\nOperation aborted!") %
                          plan.range.start);
            return false;
        }
    }
    const std::u16string refusal =
        engine::CheckProgramRange(m_context, plan, getChipId(Index).ChipSizeInByte, runFill());
    if (refusal.empty()) return true;
    ReportMessage(refusal);
    return false;
}

engine::NandImageRange CProject::PrepareNandProgramParameters(unsigned imgCnt, int Index)
{
    log_level_add_ascii(0, "CProject::PrepareNandProgramParameters(imgCnt=0x%x,Index=%d)", imgCnt, Index);
    const Context::CFileContext& file = nandFile(Index);
    const engine::NandImageRange range =
        engine::PlanNandImageRange(file, imgCnt, programmer(Index).skippedBlockCount, blockSizeOf(Index));
    Context::CRuntimeContext& runtime = m_context.runtime;
    const size_t count = std::max<size_t>(engine::NandImageCount(file), imgCnt + 1);
    for (auto* list : {&runtime.nand_range_download_start, &runtime.nand_range_download_end,
                       &runtime.nand_range_download_length})
        list->resize(count);
    // The record holds 32 bits; the check below judges the whole range.
    runtime.nand_range_download_start[imgCnt] = uint32_t(range.start);
    runtime.nand_range_download_end[imgCnt] = uint32_t(range.end);
    runtime.nand_range_download_length[imgCnt] = uint32_t(range.length);
    PrintNandProgramParameters(imgCnt);
    return range;
}

void CProject::PrintNandProgramParameters(unsigned imgCnt)
{
    const Context::CRuntimeContext& runtime = m_context.runtime;
    ReportMessage(u"Programming parameters:");
    ReportMessage(boost::format("Source File: %1%(%2$#x bytes)") % Narrow(getImageFileInfo(0)) %
                  ImageValue(m_context.file.nand_size, imgCnt));
    ReportMessage(boost::format(sharedText(engine::SharedText::AteRegion)) %
                  ImageValue(runtime.nand_range_download_start, imgCnt) %
                  ImageValue(runtime.nand_range_download_end, imgCnt));
}

bool CProject::ValidateNandProgramParameters(unsigned imgCnt, int Index)
{
    log_level_add_ascii(0, "ValidateNandProgramParameters(imgCnt=%d,Index=%d)", imgCnt, Index);
    const engine::NandImageRange range = PrepareNandProgramParameters(imgCnt, Index);
    // Starts and ends are raw, so the raw chip size bounds both.
    const uint32_t chipSize = chipSizeOf(Index);
    const auto& list = m_context.serialFlash.badBlockList[Index];
    const size_t badCount = std::min<size_t>(std::max(0, m_context.serialFlash.badBlockCount[Index]), list.size());
    const std::u16string refusal =
        engine::CheckNandImageRange(nandFile(Index), imgCnt, range, std::span(list.data(), badCount),
                                    programmer(Index).skippedBlockCount, blockSizeOf(Index), chipSize);
    if (refusal.empty()) return true;
    ReportMessage(refusal);
    return false;
}

bool CProject::ProgramChip(int Index)
{
    log_level_add_ascii(0, "CProject::ProgramChip(Index=%d)", Index);
    Context::CChipContext& chip = m_context.chip;
    uint64_t& buffer = chip.file_buff_ptr[Index];
    FreeStore(buffer);

    const memory::memory_id& current = getChipId(Index);
    ReportWriteProtectMode(Index);
    if (chip.ApplyUnProtectBlock) ReportMessage(u"Auto unprotect block is enabled");

    const CAddressRange operation = runRange(Index);
    const auto addressing = engine::PageAddressing::For(current.Class, chip.ChipSetting_TranslateAddr, at45PageSize(Index));
    const engine::DownloadPlan plan = engine::PlanDownload(
        operation, engine::ImageBytesInRange(operation, m_context.file.size, getChipId(Index).ChipSizeInByte),
        addressing);
    if (kova::IsDataFlashClass(current.Class))
        ReportMessage(boost::format("Translate address %1$#x to page+offset %2$#x.") % operation.start %
                      addressing.deviceAddress(operation.start));

    // A buffer that would hold just the image's first bytes is the image store
    // itself (the whole-image program needs no copy of the image); any other is
    // built: the fill, the image's bytes at their place, the fill again. Either
    // way the slot is empty again when the program ends.
    const uint64_t image = ImageValue(chip.nand_file_buff_ptr, 0);
    const bool imageItself = image != 0 && plan.size != 0 && plan.imageOffset == 0 && plan.imageBytes == plan.size;
    struct Release {
        uint64_t& slot;
        bool borrowed;
        ~Release() { borrowed ? void(slot = 0) : FreeStore(slot); }
    } release{buffer, imageItself};
    if (imageItself) {
        buffer = image;
    } else {
        const uint8_t pad = runFill();
        buffer = plan.size ? vm_alloc(plan.size) : 0;
        StoreWriter writer(buffer);
        if (buffer == 0 || !writer.fill(pad, plan.imageOffset) || !writer.copy(image, plan.imageBytes) ||
            !writer.fill(pad, plan.size - writer.position())) {
            log_level_add_ascii(0, "\t\tno download buffer of 0x%x bytes", plan.size);
            programmer(Index).resultCode = engine::kResultProgramFailed;
            return false;
        }
    }
    setProgressSpan(0, 100);
    const bool programmed = RangeProgram(plan.range, Index);
    chip.setProgress(100, Index);
    programmer(Index).resultCode = programmed ? engine::kResultPassed : engine::kResultProgramFailed;
    return programmed;
}

bool CProject::ProgramNandChip(unsigned imgCnt, int Index)
{
    log_level_add_ascii(0, "CProject::ProgramNandChip(imgCnt=%d,Index=%d)", imgCnt, Index);
    Context::CChipContext& chip = m_context.chip;
    Context::CRuntimeContext& runtime = m_context.runtime;
    if (chip.ApplyUnProtectBlock) ReportMessage(u"Auto unprotect block is enabled");
    // The driver programs from the programmer's own buffer.
    uint64_t& buffer = chip.file_buff_ptr[Index];
    FreeStore(buffer);

    const Context::CFileContext& file = nandFile(Index);
    const uint64_t image = ImageValue(chip.nand_file_buff_ptr, imgCnt);
    const bool withSpare = ImageValue(file.nand_SpareAreaUseFile, imgCnt);
    const uint32_t dataBlock = getChipId(Index).BlockSizeInByte;
    const uint32_t rawBlock = blockSizeOf(Index);
    // An image without spare bytes holds data blocks only.
    auto imageBytes = [&](uint32_t raw) {
        return withSpare || rawBlock == 0 ? raw : uint32_t(uint64_t(raw) / rawBlock * dataBlock);
    };
    if (imgCnt >= runtime.nand_range_download_length.size()) return false;  // no range prepared
    uint32_t& length = runtime.nand_range_download_length[imgCnt];
    length = imageBytes(length);

    // One program per run of good blocks, or one for the whole range.
    std::vector<CAddressRange> runs;
    std::vector<uint32_t> runBytes;
    const bool runWise = ImageValue(file.nand_imageOverBadBlocks, imgCnt) &&
                         m_context.serialFlash.badBlockCount[Index] > 0 && programmer(Index).skippedBlockCount > 0;
    if (runWise) {
        const auto& skipAddr = programmer(Index).skipAddr;
        const auto& fileBBDis = programmer(Index).fileBBDis;
        for (size_t i = 0; i < skipAddr.size() && i < fileBBDis.size(); ++i) {
            // The range check passed: every run lies on the chip, inside 32 bits.
            runs.emplace_back(uint32_t(skipAddr[i]), uint32_t(skipAddr[i] + fileBBDis[i]));
            runBytes.push_back(imageBytes(uint32_t(fileBBDis[i])));
        }
    } else {
        runs.emplace_back(runtime.nand_range_download_start[imgCnt], runtime.nand_range_download_end[imgCnt]);
        runBytes.push_back(length);
    }
    bool programmed = true;
    uint64_t offset = 0;
    for (size_t i = 0; i < runs.size() && programmed; ++i) {
        // The driver reads a run the image holds whole straight from the image
        // store; only a run reaching past the image's end gets a padded copy.
        const bool inImage = kova::engine::StoreHolds(image, offset, runBytes[i]);
        buffer = inImage ? image + offset : StoreOfImagePart(image, offset, runBytes[i]);
        offset += runBytes[i];
        // A site names each run of good blocks it programs.
        if (runWise && serving().everyProgrammer())
            ReportMessage(boost::format("Update Sector %1%, starting from %2$#x ... ") % (i + 1) % runs[i].start);
        programmed = (buffer != 0 || runBytes[i] == 0) && RangeNandProgram(runs[i], int(imgCnt), Index);
        if (inImage)
            buffer = 0;  // the image's own bytes: not freed here
        else
            FreeStore(buffer);
    }
    programmer(Index).resultCode = programmed ? engine::kResultPassed : engine::kResultProgramFailed;
    return programmed;
}

bool CProject::threadProgram(int Index)
{
    log_level_add_ascii(0, "CProject::threadProgram(Index=%d)", Index);
    const uint64_t start = kova::platform::TickCountMs();
    engine::ShowLeds(m_context, engine::kLedBusy, Index);
    SetIOMode(true, Index);
    bool R = false;
    if (m_context.file.size == 0) {
        ReportMessage(kNoFileLoaded);
    } else if (ValidateProgramParameters(Index)) {
        R = ProgramChip(Index);
        ReportMessage(
            boost::format(sharedText(R ? engine::SharedText::ProgrammingOk : engine::SharedText::ProgrammingFailed)));
        if (R && m_sites) m_sites->chipProgrammed(Index);
    }
    programmer(Index).resultCode = R ? engine::kResultPassed : engine::kResultProgramFailed;
    return CompleteOperation(Index, R, start);
}

bool CProject::threadNandProgram(int Index)
{
    log_level_add_ascii(0, "CProject::ProgramNandChip(Index=%d)", Index);
    const uint64_t start = kova::platform::TickCountMs();
    engine::ShowLeds(m_context, engine::kLedBusy, Index);
    SetIOMode(true, Index);
    const Context::CFileContext& file = nandFile(Index);
    const uint32_t count = engine::NandImageCount(file);
    bool R = true;
    if (count == 0) {
        ReportMessage(kNoFileLoaded);
        R = false;
    }
    for (uint32_t j = 0; j < count; ++j) {
        if (ImageValue(file.nand_size, j) != 0) continue;
        ReportMessage(kNoFileLoaded);
        R = false;
    }
    // Every image is attempted; the body fails when one does.
    const bool imagesLoaded = R;
    for (uint32_t j = 0; imagesLoaded && j < count; ++j) {
        std::lock_guard ranges(m_nandRangeMutex);
        CheckFileOverBBcnt(j, Index);
        if (!ValidateNandProgramParameters(j, Index)) {
            R = false;
            continue;
        }
        const bool programmed = ProgramNandChip(j, Index);
        ReportMessage(boost::format(programmed ? "Image %d Programming OK." : "Error: Image %d Programming Failed.") %
                      (j + 1));
        R = R && programmed;
    }
    programmer(Index).resultCode = R ? engine::kResultPassed : engine::kResultProgramFailed;
    return CompleteOperation(Index, R, start);
}
