// "View Contents in the Memory Chip": the hex viewer and editor around the hex
// grid. It keeps the chip powered while open, loads an image, reads the chip,
// pages through both buffers, jumps to an address, searches the next byte that
// differs, writes edited file bytes back, shows checksums and saves either buffer.
//
// Long steps run on the engine's workers (a save: a NAND chip's read, then the
// writing of the file) and are finished by the dialog's timers (`onTimer`, which
// tests call directly); a page scrolled to meanwhile is shown when the step ends.
// A save is one step from the file dialog's OK to its report: it keeps its own
// file, buffer and format, and the window neither closes nor starts another step
// until it has ended.
// The difference search runs in timer steps (`searchStep`) so that the window
// repaints and stays responsive.
#pragma once
#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "HexGridModel.h"
#include "HexPageLoader.h"
#include "kova/engine/EditorServices.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTableView;
class QTimer;

namespace kova::ui {

class HexViewer : public QDialog {
    Q_OBJECT
public:
    // Timers, named after the button whose step they finish.
    enum TimerId { kOpenTimer = 1161, kFileSaveTimer = 1173, kChipSaveTimer = 1175, kChecksumTimer = 1240,
                   kReadTimer = 1281 };

    struct SaveChoice {
        QString path;
        int filterIndex = 0;  // 0 binary, 1 Intel HEX, 2 all files
    };
    // What the dialog asks the user through windows of others: the image-file
    // dialogs (true when the user chose and loading what was chosen has started; the
    // choices become the context's only with the loaded image) and the save-file
    // dialog. Empty members use the plain defaults.
    struct Hooks {
        std::function<bool(engine::EditorServices&)> chooseImage;
        std::function<bool(engine::EditorServices&)> chooseNandImages;
        std::function<std::optional<SaveChoice>()> chooseSavePath;
    };

    // Powers the chip, sets the read bus and the viewer flag, prepares the driver
    // and shows the first page.
    HexViewer(engine::EditorServices& services, Hooks hooks = {}, QWidget* parent = nullptr);
    // Clears the viewer's flags, lets the driver finish and switches the supply off.
    ~HexViewer() override;

    // ---- commands (the buttons' slots)
    void openImage();
    void readChip();
    void jumpTo(const QString& addressText);
    void nextDifference();
    void saveBuffer(bool fromFile);
    void calculateFileChecksum();
    void calculateMemoryChecksum();
    void setAsciiMode(bool ascii);
    void setSkipBadBlocks(bool skip);
    void reportSwap(int kind);  // 0 byte, 1 word, 2 dword
    // Scroll commands: move to a page row (clamped) and load it.
    void scrollToRow(int64_t row);
    void lineDown() { scrollToRow(int64_t(scrollPosition()) + 1); }
    void lineUp() { scrollToRow(int64_t(scrollPosition()) - 1); }
    void pageDown() { scrollToRow(int64_t(scrollPosition()) + 16); }
    void pageUp() { scrollToRow(int64_t(scrollPosition()) - 16); }

    // ---- timer ticks and search steps (called by the timers, or directly in tests)
    void onTimer(int id);
    // One step of a running difference search; false once it has ended.
    bool searchStep();
    bool searching() const { return search_.has_value(); }

    // ---- what tests and the screenshot tool read
    HexGridModel& grid() { return model_; }
    int scrollPosition() const;
    int scrollMaximum() const;
    uint32_t searchAddress() const { return nRealAddr_; }
    QString buttonText(int id) const;
    QString labelText(int id) const;
    bool labelShown(int id) const;  // not hidden (the viewer itself may be)
    bool buttonEnabled(int id) const;
    bool timerActive(int id) const;
    const HexPageLoader& loader() const { return loader_; }
    // Writes an edited file byte back (the grid's end-of-edit).
    void writeBack(int row, int column, uint8_t value);

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Search {
        bool nand = false;
        size_t image = 0;  // NAND: the image searched
    };
    // A save from the file dialog's OK to its report.
    struct Save {
        int id = 0;             // its button and timer
        bool fromFile = false;  // the file buffer, else the chip's bytes
        QString target;         // the file it writes (for a NAND chip's raw read, as the read names it)
        bool intelHex = false;  // decided once, by the target's extension
        QString readFile;       // a NAND chip's: the file its whole read writes
        bool reading = false;   // that read runs, with the save-to-file flag set
    };

    // A line of the viewer's own for the program's log file.
    void log(const std::string& line);
    void buildUi();
    void initGrid();
    void initUi();
    void enableButtons(bool enable);
    void startTimer(int id, int periodMs);
    void finishStep(int id);
    void loadPage(uint32_t row);
    void setScrollPosition(uint32_t row);
    void setButtonText(int id, const QString& text);
    void setLabel(int id, const QString& text);
    void updateSourceChecksum();
    void updateCrcDisplay();
    void endSearch(bool found);
    bool norSearchWindow();
    bool nandSearchPage();
    // Starts the writing of the save's file on the engine's worker.
    bool startWriting(const Save& save);
    // The running save's next step once the engine is idle: the writing of its file
    // after its read, or its report (true: it has ended).
    bool continueSave();
    void endSave(bool saved);
    // Clears the save-to-file flag: the save's read has ended (or never started).
    void endReadIntoFile();
    uint32_t chipSize() const { return services_.chip().ChipSizeInByte; }
    bool isNand() const { return services_.context().is_NandChip; }
    // A step of the engine runs, or a save has not yet been reported (the window
    // stays until then).
    bool stepRunning() const { return services_.busy() || save_.has_value(); }
    // Shows the page that holds `address` with the byte marked.
    void showAddress(uint32_t address);

    engine::EditorServices& services_;
    Hooks hooks_;
    HexGridModel model_;
    HexPageLoader loader_{services_, model_};
    QTableView* view_ = nullptr;
    QScrollBar* scroll_ = nullptr;
    QLineEdit* address_ = nullptr;
    QRadioButton *hex_ = nullptr, *ascii_ = nullptr, *skipBb_ = nullptr, *nonSkipBb_ = nullptr;
    QLabel* bbmLabel_ = nullptr;
    std::map<int, QPushButton*> buttons_;
    std::map<int, QLabel*> labels_;
    std::map<int, QTimer*> timers_;
    uint32_t nRealAddr_ = 0;
    std::optional<Search> search_;
    QTimer* searchTimer_ = nullptr;
    std::u16string sourceCrc_, memCrc_, bufferFileCrc_, bufferMemCrc_;
    std::optional<Save> save_;
    bool pageBehind_ = false;  // a page was asked for while a step ran: shown at its end
    bool updatingScroll_ = false;
};

// The first free name for `path`: the path itself when no file has it, else "(n)"
// put before the last "." of the name (or after it), n = 1, 2, ...
QString FreeFileName(const QString& path);
// Whether a save writes Intel HEX: its file's extension is ".hex" (any case);
// every other name is written raw.
bool IsIntelHexName(const QString& path);

}  // namespace kova::ui
