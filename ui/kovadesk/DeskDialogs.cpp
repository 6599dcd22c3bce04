// The program's dialog set: chip selection, the image-file and NAND image dialogs,
// the hex viewer, the settings sheet, the demo-model chooser, the about box and the
// project, firmware, demo and language commands.
#include <QSettings>
#include <QString>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "AboutDialog.h"
#include "AdvancedSettings.h"
#include "CommandIds.h"
#include "DemoTypeDialog.h"
#include "DeskCommands.h"
#include "DeskDialogs.h"
#include "FileIO.h"
#include "HexViewer.h"
#include "ImageFileLoader.h"
#include "KovadeskView.h"
#include "Label.h"
#include "ManualDetection.h"
#include "ModalRunner.h"
#include "OpenNandImageSet.h"
#include "UserPrompt.h"
#include "kova/engine/EditorServices.h"
#include "kova/engine/Engine.h"
#include "kova/platform/Folders.h"
#include "kova/platform/IniFile.h"

namespace kova::desk {

namespace {

// The NAND image dialogs' pages run like every other dialog of the program.
ui::NandPageHooks NandHooks()
{
    ui::NandPageHooks hooks;
    hooks.runPage = [](QDialog& page) { return RunModal(page); };
    return hooks;
}

// The image-file dialog over a copy of `current`; after OK `load` starts loading the
// chosen file with the chosen options, which the engine keeps only once the file is in.
bool LoadChosenImage(QWidget* parent, const Context::CKovaContext& current,
                     const std::function<bool(const Context::CKovaContext&)>& load)
{
    // The dialog works on this copy, so cancelling leaves the engine's context as it was. `load`
    // is called only after OK and must take what it needs during the call, because the copy is
    // destroyed on return.
    auto chosen = std::make_unique<Context::CKovaContext>(current);
    CImageFileLoader dialog(*chosen, parent);
    return RunModal(dialog) == QDialog::Accepted && load(*chosen);
}

void LoadProject(KovadeskView& view)
{
    const std::optional<std::u16string> path = ShowFileDialog(ProjectFileRequest(false));
    if (!path) return;
    // The path is handed to the view before the run, since OnRun() gets just the command id. A
    // cancelled dialog has returned above and leaves the earlier path in place.
    view.setProjectPath(*path);
    view.OnRun(ID_LOAD_PROJECT);
}

void SaveProject(KovadeskView& view)
{
    // Takes the same steps as LoadProject(), but with the save form of the request, which asks
    // before replacing a file.
    const std::optional<std::u16string> path = ShowFileDialog(ProjectFileRequest(true));
    if (!path) return;
    view.setProjectPath(*path);
    view.OnRun(ID_SAVE_PROJECT);
}

void DownloadProject(KovadeskView& view)
{
    engine::Engine* engine = view.engine();
    // Without an engine, or during a run, the command ends silently before any dialog appears.
    if (!engine || engine->status().busy) return;
    // Checked before the file dialog, so the user is not asked for a file that has nowhere to go.
    if (!engine->hasStandaloneMemory()) {
        view.AppendLog(QStringLiteral("Error: No embedded memory in Zell."), true);
        return;
    }
    const std::optional<std::u16string> path = ShowFileDialog(ProjectFileRequest(false));
    if (!path) return;
    // The file is read whole here, before any run: one that cannot be sent gets its
    // box and starts nothing; the engine sends exactly these bytes.
    std::optional<std::vector<uint8_t>> bytes =
        ReadProjectToDownload(*path, u"Can not open Project File!", u"Kovatron");
    // The order of the test matters: the bytes are moved out only when there are some, and a
    // refusal by the engine ends the command before the view's path changes or a run starts.
    if (!bytes || !engine->setDownloadProject(*path, std::move(*bytes))) return;
    view.setProjectPath(*path);
    view.OnRun(ID_DOWNLOAD_PROJECT);
}

void UpdateFirmware(KovadeskView& view)
{
    engine::Engine* engine = view.engine();
    // The same guard as for a project download; status() is read again further down for the
    // programmer's data.
    if (!engine || engine->status().busy) return;
    UserPrompt::FileRequest request;
    request.caption = u"Open";
    request.defaultExtension = u"kvfw";
    request.initialName = u"*.kvfw";
    request.filter = u"TQxx Firmware (*.kvfw)|*.kvfw|";
    request.mustExist = true;
    const std::optional<std::u16string> path = ShowFileDialog(request);
    if (!path) return;
    // Only an explicit Yes counts; whatever else the box returns is taken as a refusal.
    const auto yes = [](const std::u16string& text) {
        return ShowMessageBox(text, u"Kovatron", UserPrompt::Buttons::YesNo, UserPrompt::Icon::Information) ==
               UserPrompt::Answer::Yes;
    };
    // Both questions need a Yes before the file is opened at all.
    if (!yes(u"Please only use the firmware authorized by Kovatron.\n Updating the firmware with any random file will "
             u"cause fatal error to the programmer.\n Click Yes to continue."))
        return;
    if (!yes(u"Firmware Upgrade: \nPlease upgrade with firmware image from Kovatron only!\n\nIt takes about 23 "
             u"seconds to update,  click Yes to continue."))
        return;

    // The check needs the header only: a binary file gives just its first bytes, a
    // HEX or S-record file is decoded. The engine reads the file once on its worker
    // and sends it only when it starts with this header.
    std::vector<uint8_t> image;
    if (CFileIO::GetFileFormatFromExt(*path) == CFileIO::FormatBinary)
        CFileIO::ReadBINFileHead(*path, kFirmwareHeaderBytes, image);
    else
        CFileIO::ReadFileByFormat(*path, image, 0xFF);
    // A decoded file comes back whole and is cut to the 72 header bytes. Taking the smaller size
    // keeps resize() from padding a short image with zeros: 50 bytes stay 50, and
    // ParseFirmwareHeader() refuses them by their length.
    image.resize(std::min(image.size(), kFirmwareHeaderBytes));
    // A file shorter than its header has no tag to check: refused as well.
    const std::optional<FirmwareHeader> header = ParseFirmwareHeader(image);
    if (!header) {
        view.AppendLog(QStringLiteral("Error: This firmware format is not correct!"), true);
        return;
    }
    const engine::EngineStatus status = engine->status();
    // Only the first programmer is compared. With none listed a default status goes through the
    // same gate, which avoids calling front() on an empty list.
    const engine::ProgrammerStatus programmer =
        status.programmers.empty() ? engine::ProgrammerStatus{} : status.programmers.front();
    const FirmwareGate gate = CheckFirmwareGate(programmer.programmerType, programmer.firmwareVersion, *header);
    if (!gate.accepted) {
        // The box gives the bare refusal; the two log lines from the gate name the model and
        // version on either side.
        ShowMessageBox(u"Error: This firmware can not be updated on this programmer!");
        view.AppendLog(gate.fileLine, true);
        view.AppendLog(gate.programmerLine, true);
        return;
    }
    // Reached only after both answers, the header and the gate have passed. `image` is exactly 72
    // bytes here: ParseFirmwareHeader() rejects fewer, and the resize removed the rest. The view
    // begins its command and timer before the engine is told to start.
    view.beginCommand();
    view.startCommandTimer(ID_FIRMWARE_UPDATE);
    engine->updateFirmware(*path, image);
}

// English and PRC only show their message box. The ROC command falls to the default branch and
// goes on to relabel the view, so a new language id without its own case would load the ROC texts
// too.
void ChangeLanguage(int command, KovadeskView& view)
{
    switch (command) {
    case ID_LANGUAGE_ENGLISH:
        ShowMessageBox(u"Change Language to English!");
        return;
    case ID_LANGUAGE_PRC:
        ShowMessageBox(u"Change Language to \u7C21\u4F53\u4E2D\u6587!");
        return;
    default:
        break;
    }
    ShowMessageBox(u"Change Language to \u7E41\u9AD4\u4E2D\u6587!");
    const auto lines =
        platform::ReadIniSectionEntries(platform::GetUserDataFolder() / "TQ_LangROC.ini", "Language ROC");
    // The entry ids are matched with the object names of the view's child controls. A section
    // without usable entries changes nothing.
    ApplyLanguageEntries(view, ParseLanguageEntries(lines));
}

// Holds no data of its own: the engine and the parent arrive with each call, and each dialog lives
// on the stack of the method that runs it. RunModal() returns when the dialog has ended, so
// results are read while the dialog object still exists.
class ProgramDialogs final : public DeskDialogs {
public:
    std::optional<memory::memory_id> chooseChip(QWidget* parent, engine::Engine& engine,
                                                const std::vector<memory::memory_id>& detected) override
    {
        // Detection records and chip choice are left alone while a run is going on; the caller
        // sees the same empty result as after a cancel.
        if (engine.status().busy) return std::nullopt;
        CManualDetection dialog(detected, engine, parent);
        if (RunModal(dialog) != QDialog::Accepted) return std::nullopt;
        return dialog.GetSelectedChip();
    }
    bool loadImageFile(QWidget* parent, engine::Engine& engine) override
    {
        if (engine.status().busy) return false;
        // The lambda holds the engine by reference, which is enough because LoadChosenImage()
        // calls it before returning.
        return LoadChosenImage(parent, engine.contextForHandOver(), [&engine](const Context::CKovaContext& chosen) {
            return engine.loadChosenImage(chosen);
        });
    }
    bool editNandImages(QWidget* parent, engine::Engine& engine) override
    {
        const engine::EngineStatus status = engine.status();
        // The empty check has to come first, as front() below needs at least one programmer.
        if (status.busy || status.programmers.empty()) return false;
        return ui::OpenNandImageSet(parent, engine, status.programmers.front().chip, NandHooks());
    }
    bool showHexViewer(QWidget* parent, engine::Engine& engine) override
    {
        engine::EditorServices* services = engine::GetEditorServices(engine);
        if (!services || services->busy()) return false;
        ui::HexViewer::Hooks hooks;
        // Images opened from within the viewer are loaded through the editor services passed to
        // the hook, not through Engine::loadChosenImage() as in the menu command. The hook returns
        // false on cancel or when the load does not start.
        hooks.chooseImage = [parent](engine::EditorServices& s) {
            return LoadChosenImage(parent, s.context(), [&s](const Context::CKovaContext& chosen) {
                return s.startLoadChosenImage(chosen);
            });
        };
        hooks.chooseNandImages = [parent](engine::EditorServices& s) {
            return ui::ChooseNandImages(parent, s, NandHooks());
        };
        {
            // The result of the modal run is not looked at: however the viewer was closed, the
            // method returns true. The inner block destroys the viewer before that.
            ui::HexViewer viewer(*services, hooks, parent);
            RunModal(viewer);
        }
        return true;  // edited bytes or a new image: the file rows are read again
    }
    bool showSettings(QWidget* parent, engine::Engine& engine) override
    {
        engine::EditorServices* services = engine::GetEditorServices(engine);
        // The hooks below call the view itself, so a parent of another class cannot show the sheet
        // and gives false.
        auto* view = qobject_cast<KovadeskView*>(parent);
        if (!services || !view) return false;
        ui::AdvancedSettingsHooks hooks;
        hooks.appendLog = [view](const std::u16string& line) { view->AppendLog(QString::fromStdU16String(line), true); };
        hooks.rebuildToolbar = [view] { view->RebuildToolbar(); };
        hooks.endBusy = [view](int batchOption) { emit view->setBusy(0, batchOption); };
        hooks.fileLoaded = [view] { return !view->fileNameLabel()->text().isEmpty(); };
        hooks.updateInfo = [view] { view->UpdateInfo(); };
        hooks.runSheet = [](ui::OptionSheet& sheet) { return RunModal(sheet) == QDialog::Accepted; };
        hooks.parent = parent;
        QSettings profile(QStringLiteral("Kovatron Inc."), QStringLiteral("Kovatron"));
        // The hooks point at a local object, so the profile may be used only until
        // OnAdvancedSettings() returns. QSettings writes pending changes at the latest when it is
        // destroyed.
        hooks.profile = &profile;
        return ui::OnAdvancedSettings(*services, hooks);
    }
    void chooseDemoModel(QWidget* parent, engine::Engine& engine) override
    {
        if (engine.status().busy) return;
        // Unlike the image dialog, this one gets the engine's context itself, not a copy. Its
        // constructor already writes the model text, so even a cancelled dialog leaves "Quor"
        // there.
        CDlgDemoType dialog(engine.contextForHandOver(), parent);
        RunModal(dialog);
    }
    void showAbout(QWidget* parent) override
    {
        CAboutDlg dialog(parent);
        RunModal(dialog);
    }
    bool runCommand(int command, KovadeskView& view) override
    {
        // The result says whether the id belongs to this set, not whether the command succeeded: a
        // cancelled file dialog or a busy engine still gives true.
        switch (command) {
        case ID_LOAD_PROJECT:
            LoadProject(view);
            return true;
        case ID_SAVE_PROJECT:
            SaveProject(view);
            return true;
        case ID_DOWNLOAD_PROJECT:
            DownloadProject(view);
            return true;
        case ID_FIRMWARE_UPDATE:
            UpdateFirmware(view);
            return true;
        case ID_DEMO_PROGRAMMER_TYPE:
            if (view.engine()) {
                chooseDemoModel(&view, *view.engine());
                // Refreshes the panels after the dialog, because the model text and flags it
                // writes decide the SPI clock and IO mode texts.
                view.UpdateInfo();
            }
            return true;
        case ID_APP_ABOUT:
            showAbout(&view);
            return true;
        case ID_LANGUAGE_ENGLISH:
        case ID_LANGUAGE_ROC:
        case ID_LANGUAGE_PRC:
            ChangeLanguage(command, view);
            return true;
        default:
            return false;
        }
    }
};

}  // namespace

std::unique_ptr<DeskDialogs> MakeDeskDialogs()
{
    // The caller owns the set and sees it only through the DeskDialogs interface.
    return std::make_unique<ProgramDialogs>();
}

}  // namespace kova::desk
