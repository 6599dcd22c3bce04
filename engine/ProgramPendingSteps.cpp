// Stand-ins for two steps of the bus set-up and identification work, which has
// not landed on this branch: single I/O with the driver's own command bytes, and
// the Vcc refresh. Delete this file when that work is merged.
#include "EngineLog.h"
#include "ProgrammerLibraries.h"
#include "Project.h"

void CProject::SetIOMode(bool isProg, int USBIndex)
{
    log_level_add_ascii(0, "CProject::SetIOMode(isProg=%s,USBIndex=%d)", kova::engine::BoolText(isProg), USBIndex);
    Dev_SetIOMode(0, USBIndex);
    SetProgramReadCom(0, USBIndex);
}

void CProject::RefreshVccValue(int Index)
{
    log_level_add_ascii(0, "CProject::RefreshVccValue(Index=%d)", Index);
    power::CVppVccPower supply(Index, this);
    power::RefreshVcc(static_cast<uint16_t>(m_context.power.Misc_Vcc), Index, supply);
}
