// The production view: eight site panels across the top, the site table, the
// counters and the count-down, the log window and the project information boxes.
// It owns the engine (one per connection check), keeps the record file "log.txt",
// follows device arrivals and removals, and shows what the sites report.
//
// Site reports (SetSiteStatus and the counters) come from any thread: the counts
// are atomic, and every change of a control is queued to the GUI thread; a worker
// never waits for the window. The reports reach the one view through a
// process-wide hub that the view leaves before it goes.
#pragma once
#include <QColor>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ProductionIds.h"
#include "kova/engine/Engine.h"
#include "kova/engine/production/SiteTable.h"
#include "kova/platform/AppendFile.h"

class CLabel;
class QGroupBox;
class QPushButton;
class QTableWidget;
class QTimer;
class QDragEnterEvent;
class QDropEvent;
class QComboBox;

namespace kova::ui {
class CMyListCtrl;
class EventRelay;
}

namespace kova::production {

class CDlgSite;
struct SearchProgrammer;

// True for a device-interface name of a Kovatron programmer ("Vid_0483&Pid_dada",
// any letter case).
bool IsProgrammerInterfaceName(const std::string& name);

class CKvProductionView : public QWidget {
    Q_OBJECT
public:
    explicit CKvProductionView(QWidget* parent = nullptr);
    ~CKvProductionView() override;

    // Where the connection check gets its engine: CreateEngine in production mode
    // unless a test installs a maker (nullptr puts the engine's own back).
    using EngineMaker = std::function<std::unique_ptr<engine::Engine>()>;
    static void SetEngineMaker(EngineMaker maker);

    // Places the frame, starts the size timer, runs the connection check and then
    // issues the programmer search.
    void OnInitialUpdate();
    void OnCommand(int command);

    // ---- run control
    // The run commands (blank check to Auto Batch, the project load): the checks,
    // then the frame busy, the engine's run and the command's poll.
    void OnRunCommand(int command);
    bool RunBatch(int command);
    // Whether a command may be given now (toolbar, menu and keys follow it).
    bool isCommandEnabled(int command) const;
    // A command's poll: one queued line per tick; once the engine is idle the
    // command is closed (queue drained, frame idle, the sites' record lines after a
    // run on sites).
    void OnCommandPollTimer(int command);
    void startCommandPoll(int command, int periodMs);
    bool commandPollActive(int command) const;
    // A command not closed yet: its poll still runs.
    bool anyCommandOpen() const;
    // The start buttons: a release after a press starts Auto Batch on the site the
    // programmer serves.
    void PollStartButtons();

    // ---- site setup
    void OnSearchProgrammers();
    // The chip by hand: the chip on programmer 0 is identified on the engine's
    // worker (the command's poll waits for it), then the chip-selection dialog's
    // production form binds the choice to every site.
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
    // Moves the queued message lines into the log window and runs a re-check that
    // waited for the sites to finish.
    void OnLogPollTimer();
    // Keeps the frame 1100 pixels wide and 300 to 730 high.
    void OnKeepSizeTimer();

    // ---- site reports, from any thread
    static void SetSiteStatus(int site, const QString& text, int state);
    static void IncrementPassCount();
    static void IncrementFailCount();
    static void UpdateTotalCount();
    static void DecrementCountDown();

    // ---- counters (GUI thread)
    void ResetCounters();
    void OnReloadCountDown();
    // The count-down as its dialog sets it.
    void SetCountDown(int total, int remaining, bool enabled);

    // ---- log window and files
    void AppendLog(const QString& text, bool stamped);
    void ResetLogList();
    void OnSaveLog();
    // Appends the window's lines to the saved log and joins the engine's workers.
    void OnDestroy();
    // One stamped line in the record file; false when it cannot be written.
    bool WriteRecordLine(const QString& text);
    // The end-of-run line of every site in use, in one append.
    void TallyResults();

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
    // Binds the chip type the context names to every programmer.
    void ApplyChipTypeToSites();

    // ---- the site table
    // Which programmer serves site s (-1: none); the view starts with site s on
    // programmer s.
    int siteFilter(int site) const;
    void setSiteFilter(int site, int programmer);
    void setSiteCount(int count) { sites_.SiteCount = count; }
    int siteCount() const { return sites_.SiteCount; }
    // The sites in use with their programmers, as a run takes them.
    const engine::production::SiteTable& sites() const { return sites_; }
    // The site a programmer serves; -1 when it serves none.
    int siteOfProgrammer(int programmer) const;
    // Column 0 of a site's row (the site's name and programmer serial).
    void setSiteName(int site, const QString& text);

    // ---- what the frame, the run control and the tests read
    engine::Engine* engine() const { return engine_.get(); }
    // Counts the engines made: a new engine has a new generation.
    uint64_t engineGeneration() const { return generation_; }
    ui::CMyListCtrl* logList() const { return log_; }
    CDlgSite* sitePanel(int site) const { return panels_[size_t(site)]; }
    QTableWidget* siteTable() const { return siteTable_; }
    CLabel* label(int id) const;
    QGroupBox* group(int id) const;
    QPushButton* button(int id) const;
    int passCount() const { return passCount_.load(); }
    int failCount() const { return failCount_.load(); }
    int countDownRemaining() const { return countDownRemaining_.load(); }
    QColor siteStatusColor(int site) const { return siteStatusColor_[size_t(site)]; }
    bool recheckDue() const { return recheckDue_; }
    bool quitRequested() const { return quitRequested_; }
    bool chipTypeSet() const { return chipTypeSet_; }
    const std::u16string& savedLogPath() const { return savedLogPath_; }
    std::filesystem::path recordFilePath() const { return recordPath_; }
    // Whether the engine runs an operation.
    bool engineBusy() const;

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
    struct Hub;
    static Hub& hub();
    static EngineMaker& EngineMakerSlot();

    void buildForm();
    CLabel* addLabel(QWidget* parent, int id, const QString& text, bool caption = false);
    QGroupBox* addGroup(QWidget* parent, int id, const QString& title);
    void applySiteStatus(int site, const QString& text, int state);
    void showCounts();
    void showCountDown();
    void ensureSiteRow(int site);
    void replaceEngine();
    void onEngineEvent(uint64_t generation, const engine::EngineEvent& event);
    // Keeps the id of a run this window started (started: the engine took it); the
    // site events of other runs are not this window's.
    void noteRun(bool started);
    bool ownRun(uint64_t runId) const;
    void runRecheck();
    void endForLastRemoval();
    // A dialog other than the programmer search is open.
    bool otherDialogOpen() const;
    QWidget* searchWindow() const;
    void appendSavedLog(const std::vector<QString>& lines);
    Context::CKovaContext* idleContext() const;
    void logStartMessages();
    std::vector<SearchProgrammer> searchProgrammers() const;
    void blinkSite(int site);
    void moveOneQueuedLine();
    std::vector<int> allSites() const;
    // The record lines of these sites, in one append.
    void tallySites(const std::vector<int>& sites);
    void listSites();
    // The frame busy and the command's poll, for a command that runs on the engine.
    void beginCommand(int command, int periodMs);
    // The four lines of a command refused as not ready, on emptied panels.
    void logOperationAborted();
    // Binds a chip to a programmer as every chip choice does (the engine prepares an
    // SPI NAND chip's stores and geometry); the site's line and panel say so.
    void bindChip(const memory::memory_id& chip, int programmer, int site);
    // The chip-selection dialog on the identified chips, and the choice applied.
    void finishSelectMemory();

    std::unique_ptr<engine::Engine> engine_;
    std::shared_ptr<ui::EventRelay> relay_;
    engine::EventSubscription subscription_;
    uint64_t generation_ = 0;
    std::deque<uint64_t> ownRuns_;                       // the runs this window started last
    std::vector<engine::ProgrammerStatus> programmers_;  // as the engine found them

    std::filesystem::path recordPath_;
    platform::AppendFile record_;
    std::u16string savedLogPath_;

    ui::CMyListCtrl* log_ = nullptr;
    std::array<CDlgSite*, kSiteCount> panels_{};
    QTableWidget* siteTable_ = nullptr;
    std::map<int, CLabel*> labels_;
    std::map<int, QGroupBox*> groups_;
    std::map<int, QPushButton*> buttons_;
    QComboBox* deviceCombo_ = nullptr;
    std::array<QColor, kSiteCount> siteStatusColor_{};
    engine::production::SiteTable sites_;

    std::atomic<int> passCount_{0};
    std::atomic<int> failCount_{0};
    std::atomic<int> countDownTotal_{0};
    std::atomic<int> countDownRemaining_{0};
    std::atomic<bool> countsPosted_{false};
    bool countDownEnabled_ = false;
    bool chipTypeSet_ = false;
    bool recheckDue_ = false;
    bool quitRequested_ = false;
    bool destroyed_ = false;
    std::atomic<bool> initialised_{false};
    bool downloadAllowed_ = false;
    bool firmwareSupported_ = false;  // asked once per engine
    bool demoMode_ = false;
    std::u16string projectFile_;
    std::map<int, QTimer*> commandPolls_;
    std::vector<int> tallySites_;  // the sites the running Auto Batch serves
    std::array<int, Context::kMaxProgrammers> lastButtonState_{};

    QTimer* logTimer_ = nullptr;
    QTimer* sizeTimer_ = nullptr;
};

}  // namespace kova::production
