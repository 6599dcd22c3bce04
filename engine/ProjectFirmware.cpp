// Firmware update and the programmer's start button.
#include "EngineLog.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "UserPrompt.h"
#include "kova/platform/Delay.h"
#include "kova/platform/Instance.h"

void CProject::setFirmwareFile(const std::u16string& path)
{
    // The log takes the path cut to single bytes; the update gets it unchanged.
    std::string narrow;
    for (char16_t c : path) narrow.push_back(static_cast<char>(c & 0xFF));
    log_level_add_ascii(0, "CProject::setFirmwareFile(fname=%s)", narrow.c_str());
    m_firmwareFile = path;
}

bool CProject::UpdateFirmware(int Index)
{
    log_level_add_ascii(0, "CProject::UpdateFirmware(Index=%d)", Index);
    Context::CRuntimeContext& runtime = m_context.runtime;
    const uint64_t start = kova::platform::TickCountMs();
    ReportMessage(u"Update firmware...");
    const bool ok = Dev_UpdateFW(m_context, m_firmwareFile, Index);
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

int CProject::is_single_operationOnGoning()
{
    if (m_context.runtime.isBusy()) return 2;
    if (m_engineCounter && kova::platform::CountLiveEngines() > 1) return 2;
    std::vector<uint8_t> status(1, 0);
    Dev_GetButtonStatus(status, 0);
    return status[0] == 0 ? Context::CBoardContext::RELEASED : Context::CBoardContext::PRESSED;
}
