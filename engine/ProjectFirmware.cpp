// Firmware update and the programmer's start button.
#include <algorithm>

#include "EngineLog.h"
#include "FileIO.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "SiteServices.h"
#include "UserPrompt.h"
#include "kova/platform/Delay.h"
#include "kova/platform/Instance.h"
#include "kova/platform/ModuleVersion.h"

void CProject::setFirmwareFile(const std::u16string& path, const std::vector<uint8_t>& checkedHeader)
{
    // The log takes the path cut to single bytes; the update gets it unchanged.
    std::string narrow;
    for (char16_t c : path) narrow.push_back(static_cast<char>(c & 0xFF));
    log_level_add_ascii(0, "CProject::setFirmwareFile(fname=%s)", narrow.c_str());
    m_firmwareFile = path;
    m_firmwareHeader = checkedHeader;
}

bool CProject::UpdateFirmware(int Index)
{
    log_level_add_ascii(0, "CProject::UpdateFirmware(Index=%d)", Index);
    Context::CRuntimeContext& runtime = m_context.runtime;
    const uint64_t start = kova::platform::TickCountMs();
    ReportMessage(u"Update firmware...");
    // Read once, as an image by its extension (a HEX file's records, not its text),
    // and sent only when it still starts with the header that was checked: the
    // programmer gets exactly the bytes that passed the check.
    std::vector<uint8_t> image;
    const bool read = CFileIO::ReadFileByFormat(m_firmwareFile, image, 0xFF);
    const bool checked = read && image.size() >= m_firmwareHeader.size() &&
                         std::equal(m_firmwareHeader.begin(), m_firmwareHeader.end(), image.begin());
    if (!checked) log_level_add_ascii(0, "\t\tfirmware file unreadable or not the file checked");
    const bool ok = checked && Dev_UpdateFW(m_context, image, Index);
    runtime.elapsedSeconds = SecondsSince(start);
    if (ok) {
        // From here on every operation is refused until the program restarts.
        m_firmwareUpdated.store(true);
        ReportMessage(boost::format("Operation completed. \n%1% seconds elapsed.") % runtime.elapsedSeconds);
        kova::ShowMessageBox(u"Update completed, Please Re-Start this application to apply changes.");
    } else {
        ReportMessage(boost::format("Operation failed. \n%1% seconds elapsed.") % runtime.elapsedSeconds);
        kova::ShowMessageBox(u"Update failed");
    }
    runtime.setResult(ok);
    runtime.elapsedSeconds = SecondsSince(start);
    return ok;
}

int CProject::is_single_operationOnGoning(int Index)
{
    // The production program's buttons: a programmer is busy while a run holds it
    // (other programmers' single-site runs leave it free).
    const bool busy = m_sites ? m_sites->programmerBusy(Index) : m_context.runtime.isBusy();
    if (busy) return 2;
    if (m_engineCounter && kova::platform::CountLiveEngines() > 1) return 2;
    std::vector<uint8_t> status(1, 0);
    // A button that could not be read (the programmer was pulled) is no release: a
    // press before the pull must not start a run on a programmer that is gone.
    if (!Dev_GetButtonStatus(status, Index) || status.empty()) return 2;
    return status[0] == 0 ? Context::CBoardContext::RELEASED : Context::CBoardContext::PRESSED;
}

bool CProject::CheckFWVersionSuitable(const kova::engine::Site& site)
{
    const int index = site.programmer;
    log_level_add_ascii(0, "CProject::CheckFWVersionSuitable(USBIndex=%d)", index);
    if (!kova::PerProgrammer<int>::valid(index)) return false;
    if (m_context.board[index].Is_Zell) log_level_add_ascii(0, "\t\tget_context().board[%d].Is_Zell", index);
    // The firmware table is the production program's (an engine of one programmer has none).
    const std::u16string why = m_sites ? m_sites->firmwareUnsuitability(site) : std::u16string();
    if (!why.empty()) {
        ReportMessage(why);
        log_level_add_ascii(0, "\t\tCProject::CheckFWVersionSuitable return false");
        return false;
    }
    log_level_add_ascii(0, "\t\tCProject::CheckFWVersionSuitable return true");
    return true;
}
