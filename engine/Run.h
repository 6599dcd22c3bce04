// The engine's one run machine: every run, of the main program (its operations on
// the programmers WorkerCount() gives, its file jobs) and of the production sites,
// is claimed, numbered, started, counted and ended here.
//
// A run starts on the calling thread: it claims busy and a run id (or, beside a
// running run that admits it, a run id of its own), prepares the plan its sites
// share once, and then starts one worker per site. A site's end ANDs its outcome
// into the result and counts it under the run lock; the last site to end clears
// busy and sends the end of the run as one step (CProject::endRun), once every
// site's end has been reported.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ProgramParameters.h"
#include "kova/KovaContext.h"
#include "kova/engine/Engine.h"

struct ProjectTestAccess;

namespace kova::engine {

class CProject;
struct ProgrammerSlot;
class RunReportSink;

// What a start refused because an operation runs says.
inline const std::u16string kAnotherOperation = u"Error: Another read or write operation is running. Aborted.";

// What the sites of a run share, prepared once on the calling thread before any of
// them starts and never changed while they run.
struct RunPlan {
    // The kind of shared preparation: a site started beside a running one shares
    // the running plan, so it must need the same kind (or none).
    enum class Kind { None, Program, Batch, Download };
    Kind kind = Kind::None;
    // Prepared before the sites started: the bodies only read it. An open plan (the
    // main program's runs) leaves the range and fill to the bodies as they go.
    bool fixed = false;
    // Each programmer's program range.
    std::array<ProgramRangePlan, Context::kMaxProgrammers> range{};
    // The byte a program writes around the image.
    uint8_t fill = 0xFF;
    // An SPI-NAND chip among serial-flash chips: the loaded image described as that
    // programmer's NAND image (its own block count).
    std::array<std::optional<Context::CFileContext>, Context::kMaxProgrammers> nandFile{};
    // A download: the path of the project whose bytes the run sends (named in its
    // lines), and programmer 0's store information, which gives every Quor its
    // capacity.
    std::u16string projectPath;
    std::vector<uint8_t> storeInfo;
};

// What a site's body works with: its site (programmer and number), the run it
// belongs to, the plan the run's sites share, its programmer's slot (the only
// engine state the body writes) and the sink it reports the site's state to.
struct SiteContext {
    Site site;
    uint64_t runId = 0;
    std::shared_ptr<const RunPlan> plan;
    ProgrammerSlot* programmerSlot = nullptr;
    RunReportSink* sink = nullptr;  // none in the main program
    int programmer() const { return site.programmer; }
    ProgrammerSlot& slot() const { return *programmerSlot; }
    RunReportSink& report() const { return *sink; }
};

// The command whose settings a run of `op` follows (the working context's
// InvokeFrom): the batch settings for the batch sequence, however it is started;
// the Program settings for a program. 0 leaves the value as the last program or
// batch set it: a verify checks what that run wrote, however it started, and the
// operations that plan no program range do not touch it.
int32_t InvokeFromOf(Operation op);

// The state a run that asks to start beside a running one is judged by.
struct RunningState {
    int activeSites = 0;
    const RunPlan* plan = nullptr;
};

// One run to start: its sites and bodies, and what the run's owner adds at its
// claim and at each site's end. Every hook is optional.
struct RunRequest {
    std::vector<Site> sites;
    // Where the sites' bodies report their state (null: the main program's runs).
    RunReportSink* sink = nullptr;
    // The site's work, on the site's own worker; its outcome is ANDed into the result.
    std::function<bool(const SiteContext&)> body;
    // An operation: a run from idle starts with a passing result and no site
    // counted, and each site is counted once as finished. An engine job (a load, a
    // project file) leaves the result to its body and counts nothing.
    bool operation = true;
    // The command whose settings the run follows (InvokeFromOf), set as a run from
    // idle is claimed, before its plan; 0 leaves InvokeFrom as it is. A run beside it
    // shares its plan, and so its command.
    int32_t invokeFrom = 0;
    // Beside a running run that admits others, under the run lock: may this run
    // start now? Null: this run starts from idle only and admits none beside it.
    std::function<bool(const RunningState&)> admitBeside;
    // Under the run lock, once the run is claimed (its sites' own claims).
    std::function<void(uint64_t runId)> claimed;
    // Under the run lock, for a run from idle: the plan its sites (and those started
    // beside them) share. Null: an open plan.
    std::function<RunPlan()> makePlan;
    // Before a site is released: its own end steps; returns the site's result code.
    std::function<uint8_t(const SiteContext&, bool ok)> siteEnding;
    // Under the run lock, as the site is released; `last`: no site runs any more.
    std::function<void(const SiteContext&, bool last)> releaseSite;
    // Each site's end is reported (SiteFinished) before the run's end.
    bool reportsSites = false;
};

class RunMachine {
public:
    explicit RunMachine(CProject& project) : project_(project) {}
    RunMachine(const RunMachine&) = delete;
    RunMachine& operator=(const RunMachine&) = delete;

    // Claims the run, prepares its plan and starts its sites' workers; false (with
    // the "Another read or write operation" message) when refused.
    bool start(RunRequest request);
    // Sites of some run are under way.
    bool active() const;
    // A run is under way that admits others beside it (a run on sites).
    bool admitsOthers() const;
    // The plan of the run under way (an open plan when none runs).
    std::shared_ptr<const RunPlan> plan() const;
    // The running sites' plan was prepared before they started.
    bool planFixed() const { return planFixed_.load(); }
    // The calling thread is a run worker of this engine.
    static bool onWorkerOf(const CProject* project);

private:
    friend struct ::ProjectTestAccess;
    // Test hook: runs on a site's worker after the site is counted and released,
    // before its end is reported (where a slow worker would be overtaken).
    void setSiteReleasedHook(std::function<void(const SiteContext&, bool last)> hook)
    {
        siteReleasedHook_ = std::move(hook);
    }

    struct Shared;  // one request's hooks, shared by its sites' workers
    void startSite(const std::shared_ptr<const Shared>& run, const SiteContext& site);
    void finishSite(const Shared& run, const SiteContext& site, bool ok);

    CProject& project_;
    mutable std::mutex mutex_;  // the run lock
    int active_ = 0;            // claimed sites not ended yet
    // Claimed sites whose end has not been reported yet: the run ends when the last
    // of them is reported, with the id of the last site to end.
    int unreported_ = 0;
    uint64_t endingRun_ = 0;
    bool admitsOthers_ = false;
    std::shared_ptr<const RunPlan> plan_;
    std::atomic<bool> planFixed_{false};
    std::function<void(const SiteContext&, bool last)> siteReleasedHook_;
};

}  // namespace kova::engine
