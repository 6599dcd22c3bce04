// The production view: it shows what the run controller (RunController.h) reports
// on the form (ProductionForm.h) and turns the operator's commands, dialogs and
// device changes into the controller's runs. The runs' bookkeeping (site table,
// counters, record lines, start buttons) is the controller's; the view keeps the
// dialogs, the information boxes, the log window and the commands' polls.
#pragma once
#include <QColor>
#include <QString>
#include <QWidget>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProductionIds.h"
#include "RunController.h"

class CLabel;
class QGroupBox;
class QPushButton;
class QTableWidget;
class QTimer;
class QDragEnterEvent;
class QDropEvent;

namespace kova::ui {
class CMyListCtrl;
}

namespace kova::production {

class CDlgSite;
class ProductionForm;

// True for a device-interface name of a Kovatron programmer ("Vid_0483&Pid_dada",
// any letter case).
bool IsProgrammerInterfaceName(const std::string& name);

class CKvProductionView : public QWidget {
    Q_OBJECT
public:
    explicit CKvProductionView(QWidget* parent = nullptr);
    ~CKvProductionView() override;

    // Places the frame, starts the size timer, runs the connection check and then
    // issues the programmer search.
    void OnInitialUpdate();
    void OnCommand(int command);

    // ---- run control
    // The run commands (blank check to Auto Batch, the project load): the checks,
    // then the frame busy, the run and the command's poll.
    void OnRunCommand(int command);
    bool RunBatch(int command);
    // Whether a command may be given now (toolbar, menu and keys follow it).
    bool isCommandEnabled(int command) const;
    // A command's poll: one queued line per tick; once the engine is idle the
    // command is closed (queue drained, frame idle, the record lines of the sites
    // the command ran).
    void OnCommandPollTimer(int command);
    void startCommandPoll(int command, int periodMs);
    bool commandPollActive(int command) const;
    // A command not closed yet: its poll still runs.
    bool anyCommandOpen() const;
    // The engine runs, or a command's run waits for its end: no run command starts.
    bool runGoingOn() const;

    // ---- site setup
    void OnSearchProgrammers();
    // The chip by hand: the chip on programmer 0 is identified on the engine's
    // worker, the chip-selection dialog's production form takes the choice, and the
    // sites' binding runs on the engine's worker too (the command's poll ends it).
    void OnSelectMemory();
    // The image file: the production build of "Load File", then the load and its poll.
    void OnLoadFile();
    // Project files: load one (its chip type set for the sites when none was set),
    // download one into the sites' stand-alone memory, or name one.
    void OnLoadProject();
    void OnDownloadProject();
    void OnSetProjectPath();
    // Files dropped on the form: one is loaded as a project.
    void OnDropFiles(const std::vector<std::u16string>& paths);
    // A click on the file name: the loaded file's path.
    void OnFileNameClicked();
    bool downloadAllowed() const { return downloadAllowed_; }
    const std::u16string& projectFile() const { return projectFile_; }

    // ---- a site panel's menu and run
    // Whether a panel's menu may be shown: the engine idle, a programmer at the site
    // and its firmware answering.
    bool sitePanelMenuAllowed(int site) const;
    void OnSiteAutoBatch(int site);

    // ---- timer handlers (the timers call them; tests call them directly)
    // Moves one queued message line into the log window, polls the start buttons
    // and runs a re-check that waited for the sites to finish.
    void OnLogPollTimer();
    // Keeps the frame at the form's width and 300 to 730 high.
    void OnKeepSizeTimer();

    // ---- counters (GUI thread)
    void OnReloadCountDown();

    // ---- log window and files
    void AppendLog(const QString& text, bool stamped);
    void ResetLogList();
    void OnSaveLog();
    // Joins the engine's workers, then appends the window's lines, with those the
    // engine queued until it went, to the saved log.
    void OnDestroy();
    // Whether the window may close now (Exit, the close button). Not while the
    // engine runs: the window would hang in the join, then go while the process
    // had run on. A refusal says so in the log window.
    bool AcceptClose();

    // ---- connection and information boxes
    void CheckUSBConnection();
    bool CreateProject();
    void OnDeviceChange(bool arrival, const std::string& deviceName);
    void ResetInfoPanels();
    bool UpdateInfoPanels();
    void UpdateFileInfo(bool blank);
    void ShowBatchOperations();
    void ShowStandaloneOperations();
    void ShowIoInfo();
    QString GetVccText() const;
    QString GetVppText() const;
    QString GetIoModeText() const;
    // Binds the chip type the context names (a loaded project's) to every
    // programmer, on the engine's worker with its poll.
    void ApplyChipTypeToSites() { bindChipWithPoll(true); }
    // Column 0 of a site's row (the site's name and programmer serial).
    void setSiteName(int site, const QString& text);

    // ---- what the frame, the panels and the tests read
    RunController& run() { return *run_; }
    const RunController& run() const { return *run_; }
    engine::Engine* engine() const { return run_->engine(); }
    // Counts the engines made: a new engine has a new generation.
    uint64_t engineGeneration() const { return run_->engineGeneration(); }
    bool engineBusy() const { return run_->engineBusy(); }
    ui::CMyListCtrl* logList() const;
    CDlgSite* sitePanel(int site) const;
    QTableWidget* siteTable() const;
    CLabel* label(int id) const;
    QGroupBox* group(int id) const;
    QPushButton* button(int id) const;
    QColor siteStatusColor(int site) const { return siteStatusColor_[size_t(site)]; }
    bool recheckDue() const { return recheckDue_; }
    bool quitRequested() const { return quitRequested_; }
    const std::u16string& savedLogPath() const { return savedLogPath_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

signals:
    void operationProgress(int wParam, int lParam);
    void setBusy(int wParam);
    void showTarget();
    // A command issued by the view itself (the programmer search after a change).
    void issueCommand(int command);
    // The last programmer left: the program ends (the engine's workers are joined).
    void quit();

private:
    void applySiteStatus(int site, const QString& text, int state);
    // A site's panel and row without a result, as before any run: the "Ready"
    // picture, no programmer texts, no command or status.
    void showNoResult(int site);
    void showCounts();
    void showCountDown();
    void ensureSiteRow(int site);
    void runRecheck();
    void endForLastRemoval();
    // A dialog other than the programmer search is open.
    bool otherDialogOpen() const;
    QWidget* searchWindow() const;
    // Appends the lines to the saved log; the warning that tells why when they could
    // not be written.
    std::optional<QString> appendSavedLog(const std::vector<QString>& lines);
    // The window's flush: false (the window keeps its lines, and says why) when the
    // lines could not be saved.
    bool flushSavedLog(const std::vector<QString>& lines);
    Context::CKovaContext* idleContext() const { return run_->idleContext(); }
    void logStartMessages();
    void moveOneQueuedLine();
    void moveQueuedLines();
    // The sites in use, whenever they change (the controller's sitesChanged): a row
    // named after its programmer and the "Search Device ..." state for each, no row
    // and no result for the others (a result belongs to the engine and the
    // programmer that made it).
    void showSites();
    // After an accepted search: each site's programmer logged and its firmware checked.
    void listSites();
    // A line for each chosen programmer that is away and each connected one that
    // serves no site (after a change of the sites in use, and at start).
    void nameProgrammersWithoutSite();
    // The frame busy and the command's poll, for a command that runs on the engine.
    void beginCommand(int command, int periodMs);
    // Whether the engine may run now; when not, it has queued the reason.
    bool checkReady();
    // The four lines of a command refused as not ready, on emptied panels.
    void logOperationAborted();
    // The chip-selection dialog on the identified chips, and the choice bound.
    void finishSelectMemory();
    // The chip bound to the sites: their lines, the information boxes.
    void finishChipBinding();
    // Binds the chip a loaded project or the last choice names, with its poll.
    void bindChipWithPoll(bool fromContext);
    // A binding started: its poll, or its end at once when the engine is idle.
    void followChipBinding(bool started);

    RunController* run_ = nullptr;
    std::unique_ptr<ProductionForm> form_;
    std::u16string savedLogPath_;
    std::array<QColor, kSiteCount> siteStatusColor_{};

    bool recheckDue_ = false;
    bool quitRequested_ = false;
    bool destroyed_ = false;
    bool initialised_ = false;
    bool downloadAllowed_ = false;
    bool searchAfterBinding_ = false;  // the programmer search waits for the chip's binding
    bool demoMode_ = false;
    std::u16string projectFile_;
    std::map<int, QTimer*> commandPolls_;

    QTimer* logTimer_ = nullptr;
    QTimer* sizeTimer_ = nullptr;
};

}  // namespace kova::production
