// Project files on engine workers (save, load, stand-alone download), and the
// NAND bad blocks: the scan into the context, its report and the guarded-area
// check before a NAND program.
#include <array>

#include "CSPIProj.h"
#include "EngineLog.h"
#include "MessageLineQueue.h"
#include "ProgrammerLibraries.h"
#include "ProjectFileReader.h"
#include "Project.h"
#include "UserPrompt.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"
#include "kova/platform/Folders.h"

using kova::PushMessageLines;
using kova::engine::Narrow;
namespace exports = kova::chip::exports;

namespace {

constexpr size_t kBadBlockTableBytes = 512;
constexpr uint16_t kTableEnd = 0xFFFF;
// The table has room for 256 two-byte entries, so 255 blocks and the end mark just fit. A larger
// count can only come from a table without an end mark.
constexpr int32_t kMostBadBlocks = 255;

std::u16string Wide(const boost::format& text) { return kova::platform::Utf8ToUtf16(text.str()); }

}  // namespace

bool CProject::SaveProjectFile(const std::u16string& path)
{
    log_level_add_ascii(0, "CProject::SaveProjectFile(path=%s)", Narrow(path).c_str());
    // The worker gets its own copy of the path. The value returned here comes from StartWorkers;
    // how the save itself went is left in the runtime result.
    return StartWorkers(1, [this, path](int) { threadSaveProjectFile(path); });
}

bool CProject::LoadProjectFile(const std::u16string& path)
{
    log_level_add_ascii(0, "CProject::LoadProjectFile(path=%s)", Narrow(path).c_str());
    return StartWorkers(1, [this, path](int) { threadLoadProjectFile(path); });
}

bool CProject::DownloadProjectFile(int Index)
{
    log_level_add_ascii(0, "CProject::DownloadProjectFile(path=%s,Index=%d)", Narrow(m_projectPath).c_str(), Index);
    // The index is checked before any worker starts, because the download addresses the programmer
    // with it directly.
    if (Index < 0 || Index >= kMaxProgrammers) return false;
    if (!hasDownloadProject()) {
        log_level_add_ascii(0, "\t\tno project to download");
        return false;
    }
    return StartWorkers(1, [this, Index](int) { threadDownloadProjectFile(Index); });
}

bool CProject::threadSaveProjectFile(std::u16string path)
{
    log_level_add_ascii(0, "CProject::threadSaveProjectFile(path=%s)", Narrow(path).c_str());
    const uint64_t start = kova::platform::TickCountMs();
    Context::CRuntimeContext& runtime = m_context.runtime;
    const Context::CFileContext& file = m_context.file;
    // For NAND only the first size entry decides: an empty list or a leading 0 counts as nothing
    // loaded, whatever the later entries hold.
    const bool nothingLoaded =
        m_context.is_NandChip ? file.nand_size.empty() || file.nand_size.front() == 0 : file.size == 0;
    if (nothingLoaded) {
        ReportMessage(u"Error:: Please load a file!");
        runtime.setResult(false);
        return false;
    }
    CSPIProj project(m_projectFileAccess);
    const bool saved =
        (m_context.is_NandChip ? project.SaveNandProject(path) : project.SaveProject(path)) != 0;
    runtime.elapsedSeconds = SecondsSince(start);
    ReportMessage(boost::format("Operation completed. \n%1% seconds elapsed.") % runtime.elapsedSeconds);
    runtime.setResult(saved);
    return saved;
}

bool CProject::threadLoadProjectFile(std::u16string path)
{
    log_level_add_ascii(0, "CProject::threadLoadProjectFile(path=%s)", Narrow(path).c_str());
    const uint64_t start = kova::platform::TickCountMs();
    Context::CRuntimeContext& runtime = m_context.runtime;
    CSPIProj project(m_projectFileAccess);
    const bool loaded = project.LoadProject(path);
    // Kept bytes are matched only by option and lock range. A loaded project with the same
    // settings would otherwise have its verify use bytes kept before the load. A failed load
    // leaves them alone.
    if (loaded) forgetKeptBytes();
    runtime.elapsedSeconds = SecondsSince(start);
    ReportMessage(boost::format("Operation completed. \n%1% seconds elapsed.") % runtime.elapsedSeconds);
    runtime.setResult(loaded);
    return loaded;
}

bool CProject::setDownloadProject(const std::u16string& path, std::vector<uint8_t> bytes)
{
    // A running download reads these bytes through a bare pointer, so they are not replaced while
    // the engine is busy. Empty or oversized input is refused too, and the earlier project then
    // stays as it was.
    if (m_context.runtime.isBusy() || bytes.empty() || bytes.size() > kova::project::kMostProjectBytes) return false;
    m_projectPath = path;
    m_projectData = std::move(bytes);
    // The size is taken from the member, since the parameter has been moved from by now.
    m_projectSize = m_projectData.size();
    return true;
}

bool CProject::threadDownloadProjectFile(int Index)
{
    // The bytes were handed over before the run began and stay while it runs; the
    // file itself is never opened here.
    const std::u16string path = m_projectPath;
    log_level_add_ascii(0, "CProject::threadDownloadProjectFile(path=%s,Index=%d)", Narrow(path).c_str(), Index);
    const uint64_t start = kova::platform::TickCountMs();
    Context::CRuntimeContext& runtime = m_context.runtime;
    CSPIProj project(m_projectFileAccess);
    PushMessageLines(u"Downloading project...");

    // The order matters: the chip information goes first, and a failure there skips the project
    // itself. The comparison below runs only when both steps succeeded.
    bool ok = project.DownloadICInfoBeforeDLPrj(path, Index) != 0 && project.DownloadProject(path, Index);
    if (ok) {
        PushMessageLines(u"Reading downloaded project and comparing project...");
        ok = project.CompareProject(Index) != 0;
    }
    if (ok) {
        PushMessageLines(Wide(boost::format("%s download OK...") % Narrow(path)));
        const std::vector<uint8_t>& name = Dev_GetProjectName(Index);
        // Each byte of the name becomes one UTF-16 unit, with no decoding.
        PushMessageLines(u"Current Standalone Project: " + std::u16string(name.begin(), name.end()));
    } else {
        PushMessageLines(Wide(boost::format("Error: %s downloaded FAIL...") % Narrow(path)));
    }
    runtime.elapsedSeconds = SecondsSince(start);
    ReportMessage(boost::format("Operation completed. \n%1% seconds elapsed.") % runtime.elapsedSeconds);
    runtime.setResult(ok);
    // Reached after success and failure alike, since no step above returns early.
    Dev_LeaveZellStandalone(true, Index);
    return ok;
}

// Scans one programmer's chip and leaves the block list, its count and the scanned flag in the
// context, where the report and the guarded-area check find them. The result is that of the
// report, so a completed scan still fails when it finds too many blocks. The image count is only
// logged.
bool CProject::NandScanBadBlock(unsigned imgCnt, int Index)
{
    log_level_add_ascii(0, "CProject::NandScanBadBlock(imgCnt=%d,USBIndex=%d)", imgCnt, Index);
    // A site's scan starts its chip afresh: Vcc off, then on again (and on it stays).
    const bool site = serving().everyProgrammer();
    if (site) {
        // A chip that is not NAND passes without a scan, and the list, count and flag keep their
        // former values.
        if (!nandChip(Index)) return true;
        power::CVppVccPower supply(Index, this);
        supply.SetVcc(0);
        supply.SetVcc(VccCode(Index));
    } else {
        ReportMessage(u"Skipping Bad Block...");
    }
    auto scan = FindChipExport(exports::ScanBadBlock, Index);
    if (!IsChipLibraryBound(Index) || !scan) return false;

    Context::CSerialFlashContext& flash = m_context.serialFlash;
    uint64_t& store = flash.nand_bbt_buff_ptr[Index];
    // The store is allocated once for each programmer and reused by later scans; 0 means there is
    // none yet, or that the allocation failed.
    if (store == 0) store = vm_alloc(kBadBlockTableBytes);
    std::array<uint8_t, kBadBlockTableBytes> table{};
    // Only a scan the driver completed gives a table; a failed one leaves none
    // behind that a later program could take as valid.
    const bool scanned = store != 0 && scan(&m_context, 0, Index) &&
                         vm_read(table.data(), store, table.size()) == VM_OK;
    std::vector<uint16_t>& list = flash.badBlockList[Index];
    // The old result goes before the outcome is looked at, so a failed scan leaves an empty list,
    // a count of 0 and a cleared flag.
    list.clear();
    flash.badBlockCount[Index] = 0;
    m_context.nand_BBTScanned[Index] = scanned;
    if (!scanned) return NnandShowBBTInfo(Index);

    int32_t count = 0;
    for (size_t k = 0; 2 * k < table.size(); ++k) {
        // Entries are stored low byte first: the bytes 0x2C 0x01 give block 300.
        const uint16_t block = uint16_t(table[2 * k] | table[2 * k + 1] << 8);
        // The end mark is put in the list but not counted. Entries 5, 300, 0xFFFF give a list of
        // three and a count of 2, so readers must go by the count and not by the list's length.
        list.push_back(block);
        if (block == kTableEnd) break;
        ++count;
    }
    flash.badBlockCount[Index] = count;
    if (!site) ReportMessage(u"End Skip Bad Block");
    return NnandShowBBTInfo(Index);
}

bool CProject::threadScanBadBlocks(int Index)
{
    log_level_add_ascii(0, "CProject::threadScanBB(Index=%d)", Index);
    const uint64_t start = kova::platform::TickCountMs();
    return CompleteOperation(Index, NandScanBadBlock(0, Index), start);
}

// Turns the last scan's outcome into a message and a verdict: a failed scan or more than 255 bad
// blocks gives false, while none or a tolerable number gives true.
bool CProject::NnandShowBBTInfo(int Index)
{
    log_level_add_ascii(0, "CProject::NnandShowBBTInfo(USBIndex=%d)", Index);
    if (!m_context.nand_BBTScanned[Index]) {
        ReportMessage(u"Error: Failed to scan Bad Block(s)");
        return false;
    }
    const Context::CSerialFlashContext& flash = m_context.serialFlash;
    const int32_t count = flash.badBlockCount[Index];
    if (count > kMostBadBlocks) {
        ReportMessage(u"Error: Bad Blocks more than 255 Blocks");
        return false;
    }
    if (count <= 0) {
        ReportMessage(u"No Bad Block.");
        return true;
    }
    std::string text = "Bad Block(s):";
    const auto& list = flash.badBlockList[Index];
    for (size_t k = 0; k < size_t(count) && k < list.size(); ++k) {
        if (k) text += ", ";
        text += (boost::format(" %d") % list[k]).str();
    }
    ReportMessage(kova::platform::Utf8ToUtf16(text));
    return true;
}

// Compares the blocks found by the last scan with the limits of the guarded areas. It does not
// look at the scanned flag, so a successful scan of this programmer has to come first.
bool CProject::NandCheckGAD(int Index)
{
    log_level_add_ascii(0, "CProject::NandCheckGAD(USBIndex=%d)", Index);
    const Context::CFileContext& file = m_context.file;
    if (file.nand_imageNames.empty() && file.nand_partitionFile.empty()) {
        ReportMessage(u"Error: No file loaded, operation aborted!");
        return false;
    }
    // With no image or partition in the mode chosen, there is nothing to hold against the areas
    // and the check passes.
    if ((file.nand_UsePartitionFile ? file.nand_partitionCount : file.nand_imageCount) == 0) return true;
    const auto& list = m_context.serialFlash.badBlockList[Index];
    // A negative count is raised to 0 before it becomes unsigned, and the list's length caps it.
    // This also keeps the end mark out of the comparison.
    const size_t listed = std::min<size_t>(std::max(0, m_context.serialFlash.badBlockCount[Index]), list.size());
    const size_t areas =
        std::min<size_t>({file.nand_guardValue, file.nand_guardA.size(), file.nand_guardB.size(), file.nand_guardC.size()});
    for (size_t g = 0; g < areas; ++g) {
        // Both ends belong to the area.
        const auto inArea = [&](uint16_t block) { return block >= file.nand_guardA[g] && block <= file.nand_guardB[g]; };
        const auto bad = std::count_if(list.begin(), list.begin() + ptrdiff_t(listed), inArea);
        // The third value is the number of bad blocks an area may hold. For an area from 0 to 9
        // with limit 1, bad block 3 alone passes, but blocks 3 and 7 give 2 and stop the check at
        // this area.
        if (uint64_t(bad) > file.nand_guardC[g]) {
            kova::ShowMessageBox(Wide(boost::format("Error: Guarded area index %d ") % g));
            return false;
        }
    }
    return true;
}
