// Bus set-up between programmer and chip: SPI clock, I/O width and the command
// bytes that go with it.
#include "EngineLog.h"
#include "ProgrammerLibraries.h"
#include "Project.h"

using kova::engine::Narrow;

void CProject::SetSPIClock(int USBIndex)
{
    log_level_add_ascii(0, "CProject::SetSPIClock(USBIndex=%d)", USBIndex);
    if (m_chip_id[USBIndex].TypeName.find(u"3MHz") != std::u16string::npos) {
        log_level_add_ascii(0, "\t\tm_pProject->getChipId(0).TypeName.find(L\"3MHz\")!=-1");
        m_context.chip.SPIClock = 3;
    }
    log_level_add_ascii(0, "\t\tm_context.chip.SPIClock=0x%x)", m_context.chip.SPIClock);
    Dev_SetSPIClock(static_cast<uint16_t>(m_context.chip.SPIClock), USBIndex);
}

bool CProject::SetProgramReadCom(int ioCode, int Index)
{
    log_level_add_ascii(0, "CProject::SetProgramReadCom(IO=SingeIO,Index=%d)", Index);
    log_level_add_ascii(0, "CProject::SetProgramReadCom(class:%s)", Narrow(m_chip_id[m_curIndex.load()].Class).c_str());
    // Every reset starts from the bound driver's own command bytes; the I/O rows of
    // each family are laid over them by the bus set-up.
    RestoreDriverCommandBytes();
    return true;
}
