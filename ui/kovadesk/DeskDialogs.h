// The dialogs and commands the main view hands to other parts of the program:
// chip selection, the image-file and NAND image dialogs, the hex viewer, the
// settings sheet, the demo-model chooser, the about box and the project, firmware
// and language commands. The view calls them on the GUI thread; each gets the
// engine for that one call and keeps no engine or context pointer afterwards.
//
// MakeDeskDialogs (DeskDialogs.cpp) gives the program's set; its dialogs run
// through RunModal (ModalRunner.h), so tests can work them.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProjectFiles.h"
#include "UserPrompt.h"
#include "kova/ChipRecord.h"

class QWidget;

namespace kova::engine {
class Engine;
}

namespace kova::desk {

class KovadeskView;

class DeskDialogs {
public:
    virtual ~DeskDialogs() = default;

    // Chip selection (command 32780) over the records detection matched (possibly
    // none): the record chosen with OK, nothing on cancel.
    virtual std::optional<memory::memory_id> chooseChip(QWidget* parent, engine::Engine& engine,
                                                        const std::vector<memory::memory_id>& detected) = 0;
    // The image-file dialog of a serial-flash chip: true when it ended with OK and
    // loading the chosen file has started.
    virtual bool loadImageFile(QWidget* parent, engine::Engine& engine) = 0;
    // The NAND image dialog: true when it ended with OK and loading the images it
    // describes has started.
    virtual bool editNandImages(QWidget* parent, engine::Engine& engine) = 0;
    // The hex viewer and editor; true when it changed the file buffer.
    virtual bool showHexViewer(QWidget* parent, engine::Engine& engine) = 0;
    // The settings sheet (command 32786); true when closed with OK.
    virtual bool showSettings(QWidget* parent, engine::Engine& engine) = 0;
    // The demo-mode model chooser, shown when no programmer answers.
    virtual void chooseDemoModel(QWidget* parent, engine::Engine& engine) = 0;
    virtual void showAbout(QWidget* parent) = 0;
    // The project, firmware, demo, language and about commands (32824, 32827, 32830,
    // 32787, 32843, 32838-32840, 57664); false when the command is not one of them.
    virtual bool runCommand(int command, KovadeskView& view) = 0;
};

std::unique_ptr<DeskDialogs> MakeDeskDialogs();

}  // namespace kova::desk
