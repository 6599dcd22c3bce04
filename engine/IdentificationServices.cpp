// Two programmer services of the batch sequences beside identification: raw
// specific data to the chip and a Vcc refresh.
#include "EngineLog.h"
#include "FileIO.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "kova/platform/Delay.h"

namespace {

constexpr size_t kSpecificDataPiece = 16;

// The data as one chip-select frame in pieces of 16 bytes: every piece but the
// last keeps chip select active, the last one ends the frame.
bool SendInOneFrame(const std::vector<uint8_t>& data, int index)
{
    const size_t framedPieces = (data.size() - 1) / kSpecificDataPiece;
    bool ok = true;
    size_t offset = 0;
    for (size_t piece = 0; piece < framedPieces; ++piece, offset += kSpecificDataPiece)
        ok &= Dev_SendOutOnlyInstructionWithCS({data.begin() + offset, data.begin() + offset + kSpecificDataPiece},
                                               index);
    ok &= Dev_SendOutOnlyInstruction({data.begin() + offset, data.end()}, index);
    return ok;
}

}  // namespace

bool CProject::SendSpecificData(int Index)
{
    const bool site = serving().everyProgrammer();
    if (site)
        log_level_add_ascii(0, "CProject::SendSpecificData(SiteIndex=%d)", Index);
    else
        log_level_add_ascii(0, "CProject::IdentifyChip(iIndex=%d)", Index);
    const uint64_t started = kova::platform::TickCountMs();
    const std::u16string& path = m_context.Batch_SpecificFile;
    std::vector<uint8_t> data;
    std::string error;
    // A site sends nothing from a file without data (it names no data to send).
    const bool unreadable = !CFileIO::ReadFileByFormat(path, data, 0xFF, &error);
    if (unreadable || (site && data.empty())) {
        log_level_add_ascii(0, "\t\t%s", unreadable ? error.c_str() : "no data in the file");
        ReportMessage(u"Error: File name missing, loading specific file aborted.");
        return false;
    }
    ReportMessage(path + u" Loaded.");
    // A file without data has nothing to send: that is a failed step, not a pass.
    const bool ok = !data.empty() && SendInOneFrame(data, Index);
    // A site's step only ever takes the run's result down (other sites share it).
    if (site)
        andResult(ok);
    else
        m_context.runtime.setResult(ok);
    // The sites of a run each time their own send: the run's one elapsed time is
    // not theirs to write.
    const double elapsed = SecondsSince(started);
    if (site)
        programmer(Index).elapsedSeconds.store(elapsed);
    else
        m_context.runtime.elapsedSeconds = elapsed;
    ReportMessage(ok ? u"Send Specific Data OK." : u"Error: Send Specific Data Fail!");
    ReportMessage(boost::format("Operation completed. \n%1% seconds elapsed.") % elapsed);
    return ok;
}

void CProject::RefreshVccValue(int Index)
{
    log_level_add_ascii(0, "CProject::RefreshVccValue(Index=%d)", Index);
    power::CVppVccPower supply(Index, this);
    power::RefreshVcc(VccCode(Index), Index, supply);
}
