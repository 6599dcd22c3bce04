// The "Advanced Settings" command of the main window: prepares the programmer so
// that pages can talk to the chip (Vcc on, target memory), builds the sheet from
// the settings-page plug-ins for the chip (SPI NAND or NOR list), runs it, and
// after OK applies the new settings and writes a summary of the effective
// options into the operation log. Cancel (its button, Escape, the close button)
// puts back every setting the pages wrote while the sheet was open, and leaves the
// supply on until the next operation or settings run switches it off.
#pragma once
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "OptionSheet.h"
#include "kova/engine/EditorServices.h"

class QSettings;

namespace kova::ui {

// The page libraries of the sheet, in sheet order (names as the chip database and
// the lists give them; the loader opens them by bare name).
std::vector<std::u16string> NandPageList(const memory::memory_id& chip);
std::vector<std::u16string> NorPageList(const memory::memory_id& chip, const Context::CBoardContext& board);

// What the command needs of the main window.
struct AdvancedSettingsHooks {
    std::function<void(const std::u16string&)> appendLog;  // a line for the operation log (time-stamped there)
    std::function<void()> rebuildToolbar;                  // the EnableIcon_ settings may have changed
    std::function<void(int batchOption)> endBusy;          // idle again: region radios for option 5 only
    std::function<bool()> fileLoaded;                      // the file panel names a loaded file
    std::function<void()> updateInfo;                      // refresh the information panels
    // Runs the sheet; true for OK. Default: the modal dialog.
    std::function<bool(OptionSheet&)> runSheet;
    std::filesystem::path pageFolder;                      // default: ConfigPageFolder()
    QWidget* parent = nullptr;
    QSettings* profile = nullptr;  // keeps the sheet's size (none: not kept)
};

// The whole command; true when the sheet ended with OK.
bool OnAdvancedSettings(engine::EditorServices& services, const AdvancedSettingsHooks& hooks);

// The summary lines after OK (exposed for tests). `nandErase` is the NAND batch
// erase setting as stored (0, 1; anything else writes no batch line).
std::u16string VccLine(int32_t vcc, bool adjustable);
std::u16string BatchLine(bool nand, uint8_t nandErase, bool nandForceErase, bool norWithoutErase);

}  // namespace kova::ui
