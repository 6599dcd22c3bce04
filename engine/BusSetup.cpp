// Bus set-up between programmer and chip: SPI clock, I/O width and the command
// bytes that go with it, and the VuRodu entry of microcontrollers.
#include "BusSetup.h"

#include "ChipClasses.h"
#include "EngineLog.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "kova/platform/Delay.h"
#include "production/SiteBusSettings.h"

using kova::engine::BoolText;
using kova::engine::Narrow;
namespace bus = kova::engine;

void CProject::SetSPIClock(int USBIndex)
{
    log_level_add_ascii(0, "CProject::SetSPIClock(USBIndex=%d)", USBIndex);
    if (getChipId(USBIndex).TypeName.find(u"3MHz") != std::u16string::npos) {
        log_level_add_ascii(0, "\t\tm_pProject->getChipId(0).TypeName.find(L\"3MHz\")!=-1");
        m_context.chip.SPIClock = 3;
    }
    log_level_add_ascii(0, "\t\tm_context.chip.SPIClock=0x%x)", m_context.chip.SPIClock);
    Dev_SetSPIClock(static_cast<uint16_t>(m_context.chip.SPIClock), USBIndex);
}

void CProject::SetIOMode(bool isProg, int USBIndex, bool announce)
{
    log_level_add_ascii(0, "CProject::SetIOMode(isProg=%s,USBIndex=%d)", BoolText(isProg), USBIndex);
    // Only this programmer's choices change: another site's transfers keep theirs.
    const Context::CBus flash = m_context.bus(USBIndex);
    flash.is_EnReadQuadIO = flash.is_EnWriteQuadIO = flash.is_EnReadOctalIO = flash.is_EnWriteOctalIO = false;
    const Context::CBoardContext& board = m_context.board[USBIndex];
    if (!board.Is_Zell && !board.Is_Quor) return;
    // A site's blank check sets its bus without naming the width.
    auto tell = [&](const char16_t* width) {
        if (announce) ReportMessage(width);
    };

    const memory::memory_id& chip = getChipId(USBIndex);
    const auto method = bus::ParseIoMethod(chip.ProgramIOMethod);
    if (!method) {
        Dev_SetIOMode(bus::kIoSingle, USBIndex);
        tell(u"Single IO is set.");
        return;
    }
    // The production program keeps octal reads single for in-circuit octal programming.
    const bool site = productionMode();
    uint16_t code = bus::ChooseIoCode(isProg, m_context.chip.Program_IOMode, *method, chip.TypeName,
                                      site ? m_context.serialFlash.is_OctalICP : m_context.serialFlash.is_ForceSingleIO,
                                      site ? bus::IoRules::Site : bus::IoRules::Desk);
    // The socket has no wiring for four or eight data lines.
    if (m_context.targetFlash[USBIndex] == Context::STARTUP_SOCKET && code >= bus::kIoQuad) {
        ReportMessage(u"Warning: Socket mode can not support Quad IO.");
        code -= 2;
    }
    const bool reads = method->widths.find(u'R') != std::u16string::npos;
    const bool writes = method->widths.find(u'W') != std::u16string::npos;
    switch (code) {
    case bus::kIoSingle: tell(u"Single IO is set."); break;
    case bus::kIoDual:
    case bus::kIoDual2: tell(u"Dual IO is set."); break;
    case bus::kIoQuad: case bus::kIoQuad4:
        tell(u"Quad IO is set.");
        flash.is_EnReadQuadIO = reads;
        flash.is_EnWriteQuadIO = writes;
        break;
    case bus::kIoOctalMt35: case bus::kIoOctalMx66:
        tell(u"Octal IO is set.");
        flash.is_EnReadOctalIO = reads;
        flash.is_EnWriteOctalIO = writes;
        break;
    default: break;
    }
    SetProgramReadCom(code, USBIndex);
    if (!kova::ChipClassOf(getChipId(USBIndex).Class).driverSetsIoMode()) Dev_SetIOMode(code, USBIndex);
}

bool CProject::SetProgramReadCom(int ioCode, int Index)
{
    const memory::memory_id& chip = getChipId(Index);
    if (productionMode())
        log_level_add_ascii(0, "CProject::SetProgramReadCom(IO=%d,Index=%d)", ioCode, Index);
    else
        log_level_add_ascii(0, "CProject::SetProgramReadCom(IO=SingeIO,Index=%d)", Index);
    log_level_add_ascii(0, "CProject::SetProgramReadCom(class:%s)", Narrow(chip.Class).c_str());
    // Every set-up starts from the bound driver's own command bytes; the family's
    // row for the I/O code is laid over them, in this programmer's own table.
    Context::CSerialFlashCmdTable table = programmer(Index).driverCmdTable;
    bus::ApplyCommandRow(table, static_cast<uint16_t>(ioCode), {chip.Class, chip.TypeName, m_context.board[Index].Is_Varn},
                         productionMode() ? kova::engine::production::SiteCommandRows() : bus::DeskCommandRows());
    m_context.bus(Index).SerialFlashCmdTable = table;
    return true;
}

bool CProject::EnableVuRoduAndSendDIV(int Index)
{
    log_level_add_ascii(0, "CProject::EnableVuRoduAndSendDIV(Index=%d)", Index);
    ReportMessage(u"Reset CS and I/O2 to enable VuRodu.");
    // Chip select low while I/O2 drops and rises again enters the interface.
    bool ok = Dev_SetCS(0, Index);
    ok &= Dev_SetIO(0x608, Index);
    kova::platform::DelayMs(50);
    ok &= Dev_SetIO(0x609, Index);
    kova::platform::DelayMs(5);
    ok &= Dev_SetCS(1, Index);
    const uint32_t divider = m_context.VuRoduDIVValue;
    ReportMessage(boost::format("Set the DIV value with 0x%2X.") % divider);
    ok &= Dev_SendOutOnlyInstruction({0x06}, Index);
    ok &= Dev_SendOutOnlyInstruction({0x01, static_cast<uint8_t>(divider)}, Index);
    ReportMessage(ok ? u"Enable VuRodu OK." : u"Enable VuRodu Fail.");
    return ok;
}

bool CProject::SetStandardPage2BinaryPage(int SiteIndex)
{
    log_level_add_ascii(0, "CProject::SetStandardPage2BinaryPage(SiteIndex=%d)", SiteIndex);
    // The DataFlash sequence that sets the binary (power-of-two) page size, in one
    // chip-select frame.
    return Dev_SendOutOnlyInstructionWithCS({0x3D, 0x2A, 0x80, 0xA6}, SiteIndex);
}
