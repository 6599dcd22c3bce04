// The production program's runs without any widget: it owns the engine (one per
// connection check), the site table, the counters and the count-down, the record
// file "log.txt", the start buttons and the chip the sites serve, and follows the
// engine's events. The view shows what it reports through its signals; tests drive
// it on the real engine without a window.
//
// Bookkeeping: the controller remembers which operation it started on each
// programmer, and counts and records a site only from that site's own end event.
// Only the Auto Batch counts produced chips (a blink or a project download counts
// nothing), and a run's record lines name exactly the sites that ran in it.
//
// Threads: everything runs on the controller's (the GUI) thread; engine events
// arrive there through a relay and nothing here waits for a chip.
#pragma once
#include <QObject>
#include <QString>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SiteChoice.h"
#include "kova/engine/Engine.h"
#include "kova/engine/production/SiteTable.h"
#include "kova/platform/AppendFile.h"

namespace kova::ui {
class EventRelay;
}

namespace kova::production {

class RunController : public QObject {
    Q_OBJECT
public:
    explicit RunController(QObject* parent = nullptr);
    ~RunController() override;

    // Where a connection check gets its engine: CreateEngine in production mode
    // unless a test installs a maker (nullptr puts the engine's own back).
    using EngineMaker = std::function<std::unique_ptr<engine::Engine>()>;
    static void SetEngineMaker(EngineMaker maker);

    // ---- the engine
    // A new engine for the programmers connected now (the old one's workers joined);
    // its programmers are read and its events followed. After a change of
    // programmers the operator's choice follows them and the site table is set to it.
    void replaceEngine();
    // The engine goes (its workers joined); every site a command run started gets
    // its record line first.
    void dropEngine();
    engine::Engine* engine() const { return engine_.get(); }
    // Counts the engines made: a new engine has a new generation.
    uint64_t engineGeneration() const { return generation_; }
    bool engineBusy() const;
    // The engine's working context while it is idle, else nullptr.
    Context::CKovaContext* idleContext() const;
    const std::vector<engine::ProgrammerStatus>& programmers() const { return programmers_; }
    // A programmer's board record as the engine found it (readable while the engine runs).
    const Context::CBoardContext& board(int programmer) const { return boards_.at(size_t(programmer)); }
    // The engine's programmers as the programmer search lists them, by index.
    std::vector<SearchProgrammer> searchProgrammers() const;
    bool firmwareSupported() const { return firmwareSupported_; }

    // ---- the sites in use
    // The operator's choice put on the programmers connected now. Only two things
    // change them, both here: an accepted search (acceptSearch) and a change of
    // programmers (replaceEngine); each tells the views with sitesChanged(). No site
    // is in use until the first search is accepted.
    int siteFilter(int site) const;  // the programmer of a site in use, else -1
    int siteCount() const { return sites_.SiteCount; }
    const engine::production::SiteTable& sites() const { return sites_; }
    // The operator's choice, which the programmer search opens with.
    const SiteChoice& choice() const { return choice_; }
    // An accepted search's answer made the sites in use and its model filter saved
    // in the engine's settings; while the engine runs, both wait until it is idle
    // (applyPendingSearch), so that no run's site changes under it.
    void acceptSearch(const SearchAnswer& answer);
    // A search accepted during a run.
    bool searchPending() const { return pendingSearch_.has_value(); }
    // The search accepted during a run made the sites in use, now that the engine is
    // idle and no command's run is open; false (nothing changed) before that.
    bool applyPendingSearch();
    // The operator's choice place by place on the programmers connected now.
    std::vector<ChoiceRow> choiceRows() const;
    // The programmers connected that serve no site in use.
    std::vector<int> unservedProgrammers() const;
    // The site a programmer serves; -1 when it serves none in use.
    int siteOfProgrammer(int programmer) const;
    // A site's text and state for the view (a site in use).
    void setSiteStatus(int site, const QString& text, int state);

    // ---- runs
    // Auto Batch on every site in use. A site whose programmer has gone fails
    // with "Search Device ..." (identification failed); the others run.
    bool startAutoBatch();
    // The project download on every site in use.
    bool startDownload();
    // Auto Batch on one site (a site panel).
    bool startSiteAutoBatch(int site);
    // A programmer's LEDs blink (the programmer search's Blink, whichever site it
    // serves or none); counts nothing.
    void blinkProgrammer(int programmer);
    // The start buttons: a release after a press starts Auto Batch on the site the
    // programmer serves; one that serves no site says so in the log window.
    void pollStartButtons();
    // Closes a command's run: the record lines of the sites it ran, in one append.
    void closeRun();
    // Whether a command's run waits for its sites' record lines. While one is open,
    // no other command's run starts: the run keeps its sites, counts and lines.
    bool runOpen() const { return commandRun_.has_value(); }
    // The open run's end has arrived (every site's end came before it), or it started
    // nothing on the engine: it can be closed. True when no run is open.
    bool runEnded() const { return !commandRun_ || commandRunEnded_; }
    // Tells the log window that a run command was refused while a run goes on.
    void reportRunGoingOn();

    // ---- the chip the sites serve
    bool chipTypeSet() const { return chipTypeSet_; }
    void clearChipType()
    {
        chipTypeSet_ = false;
        chosenChip_.reset();
    }
    // Binds a chip to every site's programmer (and programmer 0) on the engine's
    // worker; finishChipBinding() reports it once the engine is idle. False when
    // nothing could start.
    bool startChipBinding(const memory::memory_id& chip);
    bool bindingChip() const { return binding_.has_value(); }
    void finishChipBinding();
    // The chip the context names (a loaded project), looked up in the chip database
    // and bound to every programmer; false when there is none.
    bool applyChipTypeToSites();
    // After a new engine: the chip the sites served is bound again when every new
    // programmer can serve it; else the operator is asked for one again.
    void restoreChipType();

    // ---- counters and the count-down
    int passCount() const { return passCount_; }
    int failCount() const { return failCount_; }
    void resetCounters();
    int countDownTotal() const { return countDownTotal_; }
    int countDownRemaining() const { return countDownRemaining_; }
    bool countDownEnabled() const { return countDownEnabled_; }
    void setCountDown(int total, int remaining, bool enabled);

    // ---- the record file
    std::filesystem::path recordFilePath() const { return recordPath_; }
    bool recordGood() const { return record_.good(); }
    // One stamped line; false (and the operator told) when it cannot be written.
    bool writeRecordLine(const QString& text);
    // The end-of-run line of every site in use by its last result code, in one append
    // (the operator told when it cannot be written).
    void tallyResults();

signals:
    void siteStatusChanged(int site, const QString& text, int state);
    void countsChanged();
    void countDownChanged();
    // The sites in use changed: the views list them again.
    void sitesChanged();
    // A line for the log window.
    void logLine(const QString& text, bool stamped);
    // A programmer arrived or left (its device-interface name).
    void deviceChanged(bool arrival, const std::string& deviceName);

private:
    struct Started {
        engine::Operation op = engine::Operation::Auto;
        int site = -1;
        uint64_t generation = 0;
        uint64_t runId = 0;  // the engine's number of the run
    };
    // The run this controller started on a programmer, if the event is of that run.
    const Started* startedRunOf(uint64_t generation, const engine::EngineEvent& event) const;
    void onEngineEvent(uint64_t generation, const engine::EngineEvent& event);
    void siteFinished(uint64_t generation, const engine::EngineEvent& event);
    bool startSites(engine::Operation op);
    // A command's run starts with the engine run of this id (0: none on the engine).
    void openRun(uint64_t runId);
    // A start refused because a command's run is open (reported in the log).
    bool refuseWhileRunOpen();
    void noteStarted(engine::Operation op, const engine::Site& site);
    // A site that cannot run: its identification failed.
    void failStaleSite(int site);
    void appendRecordLines(const std::map<int, uint8_t>& results);
    // Opens the record file unless it is open; false with the reason.
    bool openRecord(std::string* error);
    // Appends to the record file; when that fails, the operator is told which
    // records (`missing`) the file lacks and why. False when they are missing.
    bool appendRecord(const std::string& bytes, const QString& missing);
    void bindReport(const memory::memory_id& chip, int programmer);
    // The sites in use set to the choice on the programmers connected now, and told.
    void applyChoice();
    // A search accepted during a run made the choice (on the programmers connected
    // now); the sites in use are left to the caller.
    void takePendingSearch();
    // The choice's model filter into the engine's settings once a search has been
    // accepted; kept for later while the engine runs.
    void saveModelFilter();

    std::unique_ptr<engine::Engine> engine_;
    std::shared_ptr<ui::EventRelay> relay_;
    engine::EventSubscription subscription_;
    uint64_t generation_ = 0;
    std::vector<engine::ProgrammerStatus> programmers_;
    std::vector<Context::CBoardContext> boards_;  // one per programmer
    bool firmwareSupported_ = false;

    engine::production::SiteTable sites_;
    SiteChoice choice_;
    bool filterUnsaved_ = false;  // an accepted search's filter is not in the engine's settings yet
    std::optional<SearchAnswer> pendingSearch_;  // accepted during a run: takes effect when it ends
    std::array<std::optional<Started>, Context::kMaxProgrammers> started_{};
    // The command run whose sites get record lines: site -> result code once ended.
    std::optional<std::map<int, uint8_t>> commandRun_;
    // The engine's id of the command's run and whether its end has arrived.
    uint64_t commandRunId_ = 0;
    bool commandRunEnded_ = false;
    std::array<int, Context::kMaxProgrammers> lastButtonState_{};

    bool chipTypeSet_ = false;
    std::optional<memory::memory_id> chosenChip_;
    std::optional<memory::memory_id> binding_;
    std::vector<int> bindingProgrammers_;

    int passCount_ = 0;
    int failCount_ = 0;
    int countDownTotal_ = 0;
    int countDownRemaining_ = 0;
    bool countDownEnabled_ = false;

    std::filesystem::path recordPath_;
    platform::AppendFile record_;
};

}  // namespace kova::production
