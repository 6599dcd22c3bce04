// The main view: owner of the operation engine. It connects to the programmer at
// start-up and when one is plugged in, detects the chip, runs the operation
// commands, and drives everything over time with timers on the GUI thread (log
// lines, the programmer's start button, the window size, the end of commands).
// The engine's events reach it from the engine's threads through a relay that
// posts them to the GUI thread. It drives the frame with four signals, sent
// synchronously (the frame connects them directly).
#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "DeskDialogs.h"
#include "EventRelay.h"
#include "ValueTexts.h"
#include "kova/engine/Engine.h"

class QLabel;
class QTimer;
class CLabel;

namespace kova::ui {
class CMyListCtrl;
}

namespace kova::desk {

using ui::CMyListCtrl;
class InfoPanels;

// What the command update rules look at.
struct CommandState {
    bool firmwareSupported = false;  // the programmer speaks this software's command set
    bool demoMode = false;
    bool busy = false;               // the engine runs an operation or job
    bool standaloneDownload = false; // the programmer can store a project
};
// Whether a command is enabled (menus, toolbar, accelerators).
bool CommandEnabled(int command, const CommandState& state);

// A chip whose manufacturer, trimmed, contains "SiliconBlue" in any letter case.
bool IsSiliconBlue(const std::u16string& manufacturer);

class KovadeskView : public QWidget {
    Q_OBJECT
public:
    explicit KovadeskView(std::unique_ptr<DeskDialogs> dialogs, QWidget* parent = nullptr);
    ~KovadeskView() override;

    // ---- start-up and connection
    void OnInitialUpdate();
    bool ConnectProgrammer(int target);
    void DetectAfterPlugIn();

    // ---- timer handlers (the timers call them; tests call them directly)
    void OnLogPollTimer();
    void OnKeepSizeTimer();
    void OnDetectChipTimer();
    void OnCommandTimer(int command);

    // ---- commands
    void OnCommand(int command);
    void OnRun(int command);
    void OnSelectMemory();
    void OnLoadFile();
    void OnHexEdit();
    void OnAdvancedSettings();
    void OnFileNameClicked();
    void OnSaveOperationLog();
    bool IsCommandEnabled(int command) const;
    CommandState commandState() const;
    // Whether the window may close now (Exit, the close button). Not while the
    // engine runs: its worker would keep the process, and the programmer, busy
    // after the window had gone. A refusal says so in the log.
    bool AcceptClose();
    // The window's end (Exit, the close button, the program's end): the engine goes
    // first, its workers joined, and then the log, and with it the engineer log,
    // takes every line still queued, those the engine's end queued included. No
    // timer or device event starts anything after it.
    void OnDestroy();

    // ---- device events (the programmer plugged in or out)
    void OnDeviceChange(bool arrival, const std::string& deviceName);

    // ---- log panel and information panels
    void AppendLog(const QString& text, bool timestamp, bool clear = false);
    void ResetPanels();
    bool UpdateInfo();
    void UpdateFileInfo(bool clear);
    // Files dropped on the window: one is loaded as a project, several are refused.
    void OnDropFiles(const std::vector<std::u16string>& paths);

    // ---- what the frame reads and writes through the view
    int engineProgress() const;
    int engineProgressMax() const;
    void resetEngineProgress();
    // The selected chip's Timeout in seconds (0 without an engine).
    uint32_t chipTimeoutSeconds() const;
    void setRegionOption(int region);

    // ---- for the project and firmware commands and the tests
    engine::Engine* engine() const { return engine_.get(); }
    // Counts the engines made: a new engine has a new generation.
    uint64_t engineGeneration() const { return generation_; }
    CMyListCtrl* logList() const { return log_; }
    CLabel* fileNameLabel() const { return fileName_; }
    InfoPanels* panels() const { return panels_; }
    QLabel* detectingLabel() const { return detecting_; }
    bool isConnected() const { return connected_; }
    bool commandTimerActive(int command) const;
    bool detectTimerActive() const;
    bool detectionRunning() const { return detection_ != Detection::None; }
    bool reconnectPending() const { return reconnectPending_; }
    bool standaloneDownload() const { return standaloneDownload_; }
    const std::u16string& projectPath() const { return projectPath_; }
    void setProjectPath(std::u16string path) { projectPath_ = std::move(path); }
    // Starts a command's 600 ms poll (operation and project commands, file load).
    void startCommandTimer(int command);
    // Marks the frame busy and starts its progress display for a command.
    void beginCommand();
    // The toolbar again from the settings' operation buttons.
    void RebuildToolbar();

signals:
    void operationProgress(int wParam, int lParam);
    void setBusy(int wParam, int lParam);
    void showTarget(int target, int region);
    void rebuildToolbar(int mask, int cleared);
    void targetRadios(bool supported, int batchSelected);
    void commandStatesChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    enum class Detection { None, AfterPlugIn, SelectMemory };
    void replaceEngine(int target);
    void onEngineEvent(uint64_t generation, const engine::EngineEvent& event);
    // Starts a detection on the engine and keeps its run id; false when refused.
    bool startDetection();
    void finishDetection();
    // Works with `chip` from now on and keeps its type as the one last selected.
    void applyDetectedChip(const memory::memory_id& chip);
    // The type a choice among several detected records preselects: the current
    // chip's, else the one last selected (kept in the preferences).
    std::u16string preferredChipType() const;
    bool modalOpen() const;
    bool engineBusy() const;
    memory::memory_id chip0() const;
    // Runs a change of the working context while the engine is idle.
    bool changeContext(const std::function<void(Context::CKovaContext&)>& change);
    template <typename T>
    T readContext(const std::function<T(const Context::CKovaContext&)>& read, T fallback) const;
    void MapToolButtonToChipOperation(int command);
    void setLoadingLabel();

    std::unique_ptr<DeskDialogs> dialogs_;
    std::unique_ptr<engine::Engine> engine_;
    std::shared_ptr<kova::ui::EventRelay> relay_;
    engine::EventSubscription subscription_;
    uint64_t generation_ = 0;

    CMyListCtrl* log_ = nullptr;
    InfoPanels* panels_ = nullptr;
    CLabel* fileName_ = nullptr;
    Context::CPowerContext lastPower_;  // the supply settings the panels last showed
    QLabel* detecting_ = nullptr;
    QTimer* logTimer_ = nullptr;
    QTimer* sizeTimer_ = nullptr;
    QTimer* detectTimer_ = nullptr;
    std::map<int, QTimer*> commandTimers_;

    bool connected_ = false;
    bool standaloneDownload_ = false;
    bool reconnectPending_ = false;
    int modalDepth_ = 0;
    Detection detection_ = Detection::None;
    uint64_t detectionRun_ = 0;  // the run id of the detection under way
    std::u16string projectPath_;
    int frameWidth_ = 1040;  // the width the size timer keeps
    int recordedWidth_ = 0;
    int recordedHeight_ = 0;
    bool ended_ = false;  // OnDestroy has run
};

}  // namespace kova::desk
