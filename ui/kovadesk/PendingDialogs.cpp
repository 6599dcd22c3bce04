// The program's dialog set. Dialogs that are not built yet are placeholders here:
// each says so in a message box and reports nothing done (no chip chosen, no file,
// no change). Replace an entry by the real dialog when it lands.
#include <QString>

#include "ChipChooser.h"
#include "CommandIds.h"
#include "DeskDialogs.h"
#include "KovadeskView.h"
#include "UserPrompt.h"
#include "kova/engine/Engine.h"

namespace kova::desk {

namespace {

void NotBuiltYet(const std::u16string& what)
{
    kova::ShowMessageBox(what + u" is not built yet.", u"Kovatron", UserPrompt::Buttons::Ok,
                         UserPrompt::Icon::Information);
}

class PendingDialogs final : public DeskDialogs {
public:
    std::optional<memory::memory_id> chooseChip(QWidget*, engine::Engine&,
                                                const std::vector<memory::memory_id>& detected) override
    {
        // Until the selection dialog lands: the detected chip (the type-conflict
        // dialog when several records match); by hand only with the dialog.
        if (!detected.empty()) return kova::ChooseDetectedChip(detected);
        NotBuiltYet(u"The manual chip selection dialog");
        return std::nullopt;
    }
    std::optional<std::u16string> chooseImageFile(QWidget*, engine::Engine&) override
    {
        // Until the image-file dialog lands: a plain file choice, the format taken
        // from the extension by the engine's loader.
        UserPrompt::FileRequest request;
        request.caption = u"Open";
        request.mustExist = true;
        request.filter = u"Image Files (*.bin *.hex *.s19 *.srec *.mot *.rom)|*.bin;*.hex;*.s19|All Files (*)|*||";
        return kova::ShowFileDialog(request);
    }
    bool editNandImages(QWidget*, engine::Engine&) override
    {
        NotBuiltYet(u"The NAND image dialog");
        return false;
    }
    bool showHexViewer(QWidget*, engine::Engine&) override
    {
        NotBuiltYet(u"The hex viewer and editor");
        return false;
    }
    bool showSettings(QWidget*, engine::Engine&) override
    {
        NotBuiltYet(u"The settings sheet");
        return false;
    }
    void chooseDemoModel(QWidget*, engine::Engine&) override { NotBuiltYet(u"The demo programmer type chooser"); }
    void showAbout(QWidget*) override { NotBuiltYet(u"The about box"); }
    bool runCommand(int command, KovadeskView&) override
    {
        switch (command) {
        case ID_LOAD_PROJECT:
        case ID_SAVE_PROJECT:
        case ID_DOWNLOAD_PROJECT:
            NotBuiltYet(u"The project commands");
            return true;
        case ID_FIRMWARE_UPDATE:
            NotBuiltYet(u"The firmware update command");
            return true;
        case ID_DEMO_PROGRAMMER_TYPE:
            NotBuiltYet(u"The demo programmer type chooser");
            return true;
        case ID_LANGUAGE_ENGLISH:
        case ID_LANGUAGE_ROC:
        case ID_LANGUAGE_PRC:
            NotBuiltYet(u"The language commands");
            return true;
        default:
            return false;
        }
    }
};

}  // namespace

std::unique_ptr<DeskDialogs> MakeDeskDialogs()
{
    return std::make_unique<PendingDialogs>();
}

}  // namespace kova::desk
