#include "Run.h"

#include <exception>
#include <string>

#include "EngineLog.h"
#include "Project.h"

namespace kova::engine {

namespace {

const std::u16string kAborted = u"Error: Operation Aborted.";

// The engine whose run worker this thread is (nullptr on other threads).
thread_local const CProject* t_runEngine = nullptr;

}  // namespace

int32_t InvokeFromOf(Operation op)
{
    switch (op) {
    case Operation::Auto:
    case Operation::RunProject: return kBatchCommand;
    case Operation::Program: return kProgramCommand;
    default: return 0;
    }
}

struct RunMachine::Shared {
    std::function<bool(const SiteContext&)> body;
    std::function<uint8_t(const SiteContext&, bool ok)> siteEnding;
    std::function<void(const SiteContext&, bool last)> releaseSite;
    bool reportsSites = false;
    bool operation = true;
};

bool RunMachine::onWorkerOf(const CProject* project) { return t_runEngine == project; }

bool RunMachine::start(RunRequest request)
{
    if (request.sites.empty()) return false;
    std::vector<SiteContext> sites;
    {
        std::lock_guard lock(mutex_);
        const bool fromIdle = active_ == 0;
        uint64_t runId = 0;
        if (fromIdle) {
            runId = project_.claimRun();  // 0 while busy (an engine job outside any run)
        } else if (admitsOthers_ && request.admitBeside && request.admitBeside({active_, plan_.get()})) {
            runId = project_.numberRun();
        }
        if (runId == 0) {
            log_level_add_ascii(0, "\t\trun refused: busy");
        } else {
            if (fromIdle) {
                if (request.operation) {
                    project_.get_context().runtime.setResult(true);
                    project_.m_finishedCount.store(0);
                }
                // The run follows the settings of the command that starts it, never
                // those of an earlier run.
                if (request.invokeFrom != 0) project_.get_context().runtime.InvokeFrom = request.invokeFrom;
                admitsOthers_ = bool(request.admitBeside);
            }
            active_ += int(request.sites.size());
            unreported_ += int(request.sites.size());
            if (request.operation)
                for (const Site& site : request.sites) project_.programmer(site.programmer).counted.store(false);
            if (request.claimed) request.claimed(runId);
            // What the sites share is prepared now, before any of their workers starts;
            // a site started beside them shares theirs.
            if (fromIdle) {
                plan_ = std::make_shared<const RunPlan>(request.makePlan ? request.makePlan() : RunPlan{});
                planFixed_.store(plan_->fixed);
            }
            for (const Site& site : request.sites)
                sites.push_back({site, runId, plan_, project_.m_slots.at(site.programmer), request.sink});
        }
    }
    if (sites.empty()) {
        project_.ReportMessage(kAnotherOperation);
        return false;
    }
    auto run =
        std::make_shared<const Shared>(Shared{std::move(request.body), std::move(request.siteEnding),
                                              std::move(request.releaseSite), request.reportsSites, request.operation});
    for (const SiteContext& site : sites) startSite(run, site);
    return true;
}

void RunMachine::startSite(const std::shared_ptr<const Shared>& run, const SiteContext& site)
{
    try {
        project_.m_workers.start([this, run, site] {
            t_runEngine = &project_;
            bool ok = false;
            try {
                ok = run->body(site);
            } catch (const std::exception& e) {
                log_level_add_ascii(0, "\t\tworker exception: %s", e.what());
                project_.ReportMessage(kAborted);
            } catch (...) {
                project_.ReportMessage(kAborted);
            }
            finishSite(*run, site, ok);
        });
    } catch (...) {
        // The site never starts; the run must not stay busy for it.
        log_level_add_ascii(0, "\t\tno worker thread could be started");
        project_.ReportMessage(kAborted);
        finishSite(*run, site, false);
    }
}

void RunMachine::finishSite(const Shared& run, const SiteContext& site, bool ok)
{
    const uint8_t resultCode = run.siteEnding ? run.siteEnding(site, ok) : 0;
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        project_.andResult(ok);
        // A site that ended without its completion step is counted at its end.
        if (run.operation) project_.countFinished(site.programmer());
        last = --active_ == 0;
        if (run.releaseSite) run.releaseSite(site, last);
        if (last) {
            admitsOthers_ = false;
            plan_.reset();
            planFixed_.store(false);
            endingRun_ = site.runId;
        }
    }
    if (siteReleasedHook_) siteReleasedHook_(site, last);
    if (run.reportsSites) {
        EngineEvent finished(EngineEvent::Kind::SiteFinished);
        finished.runId = site.runId;
        finished.programmer = site.site.programmer;
        finished.site = site.site.number;
        finished.passed = ok;
        finished.resultCode = resultCode;
        project_.emitEvent(finished);
    }
    // The run ends only after every site's end has been reported (the last site to
    // end may report before one that ended earlier), and after the last site's supply
    // is off and its bus reset: a new run never overlaps the old one's end. No run
    // is claimed meanwhile: the engine stays busy until endRun.
    uint64_t endingRun = 0;
    {
        std::lock_guard lock(mutex_);
        if (--unreported_ == 0) endingRun = endingRun_;
    }
    if (endingRun != 0) project_.endRun(endingRun);
}

bool RunMachine::active() const
{
    std::lock_guard lock(mutex_);
    return active_ > 0;
}

bool RunMachine::admitsOthers() const
{
    std::lock_guard lock(mutex_);
    return active_ > 0 && admitsOthers_;
}

std::shared_ptr<const RunPlan> RunMachine::plan() const
{
    std::lock_guard lock(mutex_);
    if (plan_) return plan_;
    static const auto open = std::make_shared<const RunPlan>();
    return open;
}

}  // namespace kova::engine
