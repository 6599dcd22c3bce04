// The direct supply switches of the main view and the Vpp code of an operation.
#include "EngineLog.h"
#include "ProgrammerLibraries.h"
#include "Project.h"

void CProject::SetTargetVcc(int USBIndex)
{
    log_level_add_ascii(0, "CProject::SetTargetVcc(USBIndex=%d)", USBIndex);
    Dev_SetTargetVCCorVPP(power::kSupplyVcc, VccCode(USBIndex), USBIndex);
}

void CProject::SetTargetVccOff(int USBIndex)
{
    log_level_add_ascii(0, "CProject::SetTargetVccOff(USBIndex=%d)", USBIndex);
    // Code 0 switches the supply off, whatever voltage is selected.
    Dev_SetTargetVCCorVPP(power::kSupplyVcc, 0, USBIndex);
}

int CProject::SupportedVpp()
{
    log_level_add_ascii(0, "CProject::SupportedVpp()");
    return m_context.power.Misc_ApplyVpp ? m_context.power.vppCode : power::kNoVpp;
}

uint16_t CProject::VccCode(int index) const
{
    // A programmer's own code counts only while every programmer is served and the code is not 0.
    // Otherwise the common Misc_Vcc applies, so a bound code of 0 means none was set, not supply
    // off.
    const uint16_t bound = programmer(index).vccCode;
    return serving().everyProgrammer() && bound != 0 ? bound : static_cast<uint16_t>(m_context.power.Misc_Vcc);
}
