// The production view's connection check, device changes and information boxes.
#include <QApplication>
#include <QGroupBox>

#include "AppStart.h"
#include "ChipInfoDb.h"
#include "KvProductionView.h"
#include "Label.h"
#include "ProductionForm.h"
#include "ProductionTexts.h"
#include "SearchDialog.h"
#include "ValueTexts.h"
#include "kova/platform/ModuleVersion.h"

namespace kova::production {

namespace {

constexpr const char* kSearchTitle = "Search for Programmers";

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

void CKvProductionView::logStartMessages()
{
    if (!KovaVersion::IsReleaseBuild())
        AppendLog(QString(24, QLatin1Char(' ')) +
                      QStringLiteral("<<Warning: THIS IS AN UNSTABLE INTERNAL BUILD ONLY.  DO NOT RELEASE>>"),
                  false);
    AppendLog(QStringLiteral("Start logging ..."), false);
    AppendLog(QStringLiteral("Checking Windows version ...."), false);
    AppendLog(QStringLiteral("Windows version: ") + Q(KovaVersion::GetWindowsVersionText()), false);
}

void CKvProductionView::CheckUSBConnection()
{
    recheckDue_ = false;
    // The lines the engine has queued and the log tick has not moved yet (a run's
    // last lines) belong before the window's fresh start: a start-button run has no
    // other record.
    moveQueuedLines();
    ResetInfoPanels();
    logStartMessages();
    AppendLog(QStringLiteral("Checking USB connnection ...."), false);
    // The new engine's programmers: the sites in use follow them and are listed
    // (sitesChanged) before the chip's binding reports on them.
    CreateProject();
    emit showTarget();
    // The chip the sites served is bound to the new programmers; else a chip type
    // the context names (a project's) is.
    bindChipWithPoll(false);
    if (!run_->bindingChip()) {
        if (Context::CKovaContext* c = idleContext(); c && !c->chip.ChipTypeName.empty() && c->chip.ChipJedecID != 0)
            bindChipWithPoll(true);
    }
    UpdateInfoPanels();
    // After a change of programmers, the ones that serve no site (before the first
    // search every one does, and the search that follows says so).
    if (run_->choice().made()) nameProgrammersWithoutSite();
}

bool CKvProductionView::CreateProject()
{
    run_->replaceEngine();
    // The saved log is chosen anew for each engine (the window's lines went to it
    // before the window was emptied).
    if (!savedLogPath_.empty()) {
        savedLogPath_.clear();
        AppendLog(QStringLiteral("Warning: The log is no longer saved after the change of programmers. "
                                 "Choose Save Log again to save it."),
                  false);
    }
    const engine::EngineStatus status = engine()->status();
    demoMode_ = false;
    auto setDemo = [this] {
        demoMode_ = true;
        engine()->applySettings([](Context::CKovaContext& c) { c.is_DemoMode = true; });
    };
    if (status.connected && !status.firmwareSupported) {
        AppendLog(QStringLiteral("Error: This software Do Not Support the firmware version of your Programmer."),
                  false);
        AppendLog(QStringLiteral("Please contact Kovadesk for more informtion."), false);
        setDemo();
        return false;
    }
    if (status.connected) {
        AppendLog(QStringLiteral("USB OK."), false);
        if (const Context::CKovaContext* c = idleContext()) {
            AppendLog(desk::SupplyLine(c->power.Misc_Vcc, false, false), false);
            AppendLog(SpiClockLine(c->chip.SPIClock), false);
        }
        run_->writeRecordLine(QStringLiteral("USB communication = true"));
        engine()->resetLeds();
        return true;
    }
    AppendLog(QStringLiteral("Error: Hardware initialization failed."), false);
    AppendLog(QStringLiteral("Hint: USB connection might not be working."), false);
    AppendLog(QStringLiteral("Hint: Programmer might not be present.."), false);
    run_->writeRecordLine(QStringLiteral("USB communication = false"));
    setDemo();
    return false;
}

QWidget* CKvProductionView::searchWindow() const
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QLatin1String(kSearchTitle)) return w;
    return nullptr;
}

bool CKvProductionView::otherDialogOpen() const
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->windowTitle() != QLatin1String(kSearchTitle);
}

void CKvProductionView::OnDeviceChange(bool arrival, const std::string& deviceName)
{
    // Once the last programmer has gone, or the window has ended, the program is
    // ending: later changes (the other removals of the same moment, those the
    // engine's end delivers) start nothing.
    if (!IsProgrammerInterfaceName(deviceName) || quitRequested_ || destroyed_) return;
    if (arrival) {
        // What happened before the arrival reads before it.
        moveQueuedLines();
        AppendLog(QStringLiteral("A Kovatron Programmer is plugged in, please wait while initilising ... "), false);
    }
    // The last programmer gone: the sites end, every started site gets its record
    // line and the program ends (under a dialog that holds the engine's data, once
    // it has closed).
    if (!arrival && !otherDialogOpen() && engine() && engine()->connectedProgrammers() == 0) {
        endForLastRemoval();
        return;
    }
    // Sites may still run on the programmers that stay, a run may wait for its
    // poll to write its record lines, and a dialog may hold the engine's data: the
    // re-check then waits until the engine is idle, the run closed and the dialog
    // gone, so no running site loses its engine or its numbering, and no site its
    // record line.
    if (engineBusy() || anyCommandOpen() || otherDialogOpen()) {
        recheckDue_ = true;
        return;
    }
    runRecheck();
}

void CKvProductionView::endForLastRemoval()
{
    recheckDue_ = false;
    // Set first: the other removals that reach the view while the sites end start
    // nothing.
    quitRequested_ = true;
    run_->dropEngine();  // joins the workers; the started sites' record lines
    emit quit();
}

void CKvProductionView::runRecheck()
{
    recheckDue_ = false;
    QWidget* search = searchWindow();
    // The operator's choice follows the new engine's programmers; the site table
    // lists the sites in use at once.
    CheckUSBConnection();
    // The programmers as the new engine found them (its status may be busy with the
    // chip's binding already).
    if (run_->programmers().empty()) {
        endForLastRemoval();
        return;
    }
    if (search) {
        // The open search lists the choice as the change left it, as a search opened
        // now would; the sites in use stay as the change left them until its Accept.
        if (auto* dialog = qobject_cast<CDlgSearch*>(search)) dialog->reopen(run_->searchProgrammers());
        return;
    }
    emit issueCommand(ID_SEARCH_PROGRAMMERS);
}

// ---------------------------------------------------------------- information boxes

void CKvProductionView::ResetInfoPanels()
{
    ResetLogList();
    static const int kCaptions[] = {1119, 1125, 1120, 1128, 1129, 1214, 1143, 1147, 1023,
                                    1217, 1149, 1082, 1083, 1118, 1087, 1136, 1134, 1142};
    static const int kValues[] = {1131, 1137, 1132, 1140, 1141, 1216, 1144, 1148, 1024,
                                  1218, 1150, 1055, 1056, 1121, 1059, 1139, 1135, 1145};
    for (int id : kCaptions) label(id)->SetFontBold(true);
    for (int id : kValues) {
        label(id)->SetTextColor(kValueBlue);
        label(id)->SetText(QString());
    }
    ShowBatchOperations();
}

bool CKvProductionView::UpdateInfoPanels()
{
    if (!engine()) return false;
    const engine::EngineStatus status = engine()->status();
    const engine::ProgrammerStatus first =
        status.programmers.empty() ? engine::ProgrammerStatus{} : status.programmers.front();
    ui::SetMainWindowTitle(window(), first.productName.empty()
                                         ? QString()
                                         : QStringLiteral("for ") + Q(first.productName) + QStringLiteral(" "));
    group(1062)->setTitle(QStringLiteral("Memory Info"));
    group(1004)->setTitle(QStringLiteral("File Info"));
    label(1120)->SetText(QStringLiteral("Size(KB):"));
    group(1062)->show();
    for (int id : {1119, 1125, 1120, 1128, 1129, 1131, 1137, 1132, 1140, 1141}) label(id)->show();
    label(1216)->SetText(Q(KovaVersion::GetWindowsVersionText()));
    const memory::memory_id& chip = first.chip;
    label(1131)->SetText(Q(chip.TypeName));
    label(1137)->SetText(Q(chip.Manufacturer));
    label(1132)->SetText(chip.ChipSizeInByte == 0 ? QString() : QString::number(chip.ChipSizeInByte / 1024));
    label(1140)->SetText(HexText2(chip.ManufactureID, false));
    label(1141)->SetText(HexText6(chip.JedecDeviceID));
    ShowStandaloneOperations();
    for (int id : {1134, 1135, 1136, 1139}) label(id)->show();
    label(1134)->SetText(QStringLiteral("CRC32 Checksum(file size):"));
    label(1136)->SetText(QStringLiteral("CRC32 Checksum(chip size):"));
    label(1144)->SetText(Q(first.programmerType));
    label(1024)->SetText(Q(first.firmwareVersion));
    label(1218)->SetText(Q(first.hardwareVersion));
    label(1148)->SetText(GetVccText());
    label(1150)->SetText(GetVppText());
    if (status.image.fileName.empty()) UpdateFileInfo(true);
    ShowIoInfo();
    ShowBatchOperations();
    return true;
}

void CKvProductionView::UpdateFileInfo(bool blank)
{
    // Only an image the engine holds is shown: its context may name the last one
    // from the preferences.
    const Context::CKovaContext* c = blank ? nullptr : idleContext();
    const bool show = c != nullptr && !engine()->status().image.fileName.empty();
    const Context::CFileContext file = show ? c->file : Context::CFileContext{};
    const std::u16string& path = file.CurrentFileInBuffer;
    const size_t cut = path.find_last_of(u"/\\");
    label(1055)->SetText(show ? Q(cut == std::u16string::npos ? path : path.substr(cut + 1)) : QString());
    label(1055)->SetFontItalic(false);
    label(1056)->SetText(show ? HexText8(file.checksum) : QString());
    label(1059)->SetText(show ? HexText8(file.checksumChipSize) : QString());
    label(1121)->SetText(show ? HexText2(file.size, true) : QString());
    label(1135)->SetText(show ? HexText8(file.crc32) : QString());
    label(1139)->SetText(show ? HexText8(file.crc32ChipSize) : QString());
}

void CKvProductionView::ShowBatchOperations()
{
    const Context::CKovaContext* c = idleContext();
    if (!c) return;
    const uint8_t option = c->is_NandChip ? c->BatchNand_ProductionOption : c->Batch_ProductionOption;
    const auto lines = BatchOperationLines(option, c->is_NandChip, c->BatchNand_ForceErase);
    const int ids[5] = {1151, 1153, 1152, 1154, 1155};
    for (int i = 0; i < 5; ++i) {
        label(ids[i])->SetTextColor(kValueBlue);
        label(ids[i])->SetText(lines[size_t(i)]);
    }
}

void CKvProductionView::ShowStandaloneOperations()
{
    const Context::CKovaContext* c = idleContext();
    if (!c) return;
    const uint8_t option = c->is_NandChip ? c->BatchNand_ProductionOption : c->Batch_ProductionOption;
    label(1145)->SetTextColor(kValueBlue);
    label(1145)->SetText(StandaloneOperationsText(option));
}

void CKvProductionView::ShowIoInfo()
{
    group(1220)->setTitle(QStringLiteral("IO Info"));
    group(1220)->show();
    label(1221)->show();
    label(1219)->SetTextColor(kValueBlue);
    label(1219)->SetText(GetIoModeText());
}

QString CKvProductionView::GetIoModeText() const
{
    const Context::CKovaContext* c = idleContext();
    return c ? IoModeText(c->chip.Program_IOMode, c->targetFlash[0]) : IoModeText(0, 0);
}

QString CKvProductionView::GetVccText() const
{
    const Context::CKovaContext* c = idleContext();
    return VccText(c ? c->power.Misc_Vcc : 0, engine() && engine()->status().vccOn);
}

QString CKvProductionView::GetVppText() const
{
    const Context::CKovaContext* c = idleContext();
    return desk::FormatVppStatusText(c ? c->power : Context::CPowerContext{}, engine() && engine()->status().vppOn);
}

}  // namespace kova::production
