#include "SiteRunner.h"

#include <algorithm>
#include <set>
#include <utility>

#include "EngineLog.h"
#include "FirmwareCheck.h"
#include "ProgramSteps.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "SiteBusSettings.h"
#include "SiteIdentification.h"
#include "SiteImage.h"
#include "kova/platform/Delay.h"
#include "kova/platform/ModuleVersion.h"
#include "kova/platform/TextCodec.h"

namespace kova::engine::production {

namespace {

const std::u16string kAnotherOperation = u"Error: Another read or write operation is running. Aborted.";

// The site the calling thread's worker serves; -1 off the site workers.
thread_local int t_siteNumber = -1;

const char* NameOf(Operation op)
{
    switch (op) {
    case Operation::BlankCheck: return "BLANKCHECK_WHOLE_CHIP";
    case Operation::Program: return "PROGRAM_CHIP";
    case Operation::Erase: return "ERASE_WHOLE_CHIP";
    case Operation::ReadWholeChip: return "READ_WHOLE_CHIP";
    case Operation::ReadByConfiguration: return "READ_ANY_BY_PREFERENCE_CONFIGURATION";
    case Operation::Verify: return "VERIFY";
    case Operation::Auto: return "AUTO";
    case Operation::RunProject: return "RUN_PROJECT";
    case Operation::NandScanBadBlocks: return "NAND_SCAN_BB";
    case Operation::ProjectDownload: return "PROJECT_DOWNLOAD";
    case Operation::Blink: return "OP_BLINK_SITE";
    case Operation::UpdateFirmware: return "UPDATE_FIRMWARE";
    }
    return "default";
}

}  // namespace

SiteRunner::Plan SiteRunner::planOf(Operation op)
{
    switch (op) {
    case Operation::Program:
    case Operation::Verify: return Plan::Program;
    case Operation::Auto:
    case Operation::RunProject: return Plan::Batch;
    case Operation::ProjectDownload: return Plan::Download;
    default: return Plan::None;
    }
}

bool SiteRunner::active() const
{
    std::lock_guard lock(mutex_);
    return active_ > 0;
}

bool SiteRunner::programmerBusy(int programmer) const
{
    std::lock_guard lock(mutex_);
    return several_ || (active_ == 0 && project_.get_context().runtime.isBusy()) ||
           project_.programmer(programmer).busy.load();
}

bool SiteRunner::validSites(const std::vector<Site>& sites) const
{
    if (sites.empty()) return false;
    const int served = project_.WorkerCount();
    std::set<int> programmers;
    for (const Site& site : sites) {
        if (site.programmer < 0 || site.programmer >= served || site.number < 0 ||
            site.number >= Context::kMaxProgrammers) {
            log_level_add_ascii(0, "\t\tsite %d: programmer %d is not served", site.number, site.programmer);
            return false;
        }
        if (!programmers.insert(site.programmer).second) {
            log_level_add_ascii(0, "\t\tprogrammer %d named for two sites", site.programmer);
            return false;
        }
    }
    return true;
}

bool SiteRunner::runSites(Operation op, const std::vector<Site>& requested)
{
    log_level_add_ascii(0, "CProject::RunMulti(type)");
    log_level_add_ascii(0, "CProject::threadRunMulti(opType)");
    if (op == Operation::Blink || op == Operation::UpdateFirmware || !validSites(requested)) return false;
    // An SPI NAND chip is served on the first site only; beside serial-flash chips,
    // on the first of the sites that hold one (the drivers read one NAND range set).
    std::vector<Site> sites = requested;
    if (op != Operation::ProjectDownload) {
        if (project_.get_context().is_NandChip) {
            sites.resize(1);
        } else {
            bool nandServed = false;
            std::erase_if(sites, [&](const Site& site) {
                if (!project_.nandChip(site.programmer)) return false;
                return std::exchange(nandServed, true);
            });
        }
    }
    if (!claim(op, sites, true)) return false;
    std::vector<int> programmers;
    for (const Site& site : sites) programmers.push_back(site.programmer);
    preparation_.begin(programmers);
    for (const Site& site : sites) start(op, site);
    return true;
}

bool SiteRunner::runSite(Operation op, const Site& site)
{
    log_level_add_ascii(0, "CProject::RunSingle(type,SiteIndex=%d)", site.number);
    if (op == Operation::UpdateFirmware || !validSites({site})) return false;
    if (!claim(op, {site}, false)) return false;
    start(op, site);
    return true;
}

bool SiteRunner::claim(Operation op, const std::vector<Site>& sites, bool several)
{
    Context::CRuntimeContext& runtime = project_.get_context().runtime;
    {
        std::lock_guard lock(mutex_);
        // A blink beside a running run takes only its own programmer.
        bool refused = (several_ && op != Operation::Blink) || (active_ == 0 && runtime.isBusy());
        if (several) refused = refused || active_ > 0;
        for (const Site& site : sites) refused = refused || project_.programmer(site.programmer).busy.load();
        // Sites beside a running one share its plan: a different one would change it under them.
        const Plan plan = planOf(op);
        if (active_ > 0 && plan != Plan::None && plan_ != Plan::None && plan != plan_) refused = true;
        if (active_ > 0 && plan != Plan::None && plan_ == Plan::None) refused = true;
        // A run from idle claims the engine's busy; beside a running one it only
        // gets a run id of its own.
        const bool fromIdle = active_ == 0;
        uint64_t runId = 0;
        if (!refused) runId = fromIdle ? project_.claimRun() : project_.numberRun();
        if (runId == 0) {
            log_level_add_ascii(0, "\t\trun refused: busy");
        } else {
            if (fromIdle) {
                runtime.setResult(true);
                project_.m_finishedCount.store(0);
            }
            active_ += int(sites.size());
            if (several) several_ = true;
            for (const Site& site : sites) {
                ProgrammerSlot& slot = project_.programmer(site.programmer);
                slot.busy.store(true);
                slot.runId.store(runId);
                slot.resultCode.store(kResultNone);
                slot.inBatch.store(false);
                slot.setSiteStatus(site.number, {}, SiteState::Busy);
                project_.get_context().chip.setProgress(0, site.programmer);
            }
            // What the sites share is set now, before any of their workers starts.
            if (fromIdle) {
                plan_ = planOf(op);
                preparePlan(op);
            }
            return true;
        }
    }
    project_.ReportMessage(kAnotherOperation);
    return false;
}

void SiteRunner::preparePlan(Operation op)
{
    Context::CKovaContext& ctx = project_.get_context();
    ctx.chip.setProgress(0);
    project_.setProgressSpan(0, 100);
    planOk_ = true;
    const int served = project_.WorkerCount();
    for (int i = 0; i < served; ++i) project_.programmer(i).plannedNand = false;
    if (plan_ == Plan::Download) {
        // Every site sends the same bytes: read and checked once, here.
        planOk_ = bodies_.prepareDownload(project_.m_projectPath);
    } else if (plan_ != Plan::None && !ctx.is_NandChip) {
        project_.setRunFill(ctx.Prog_PaddingCharacterWhenProgrammingWholeChip);
        project_.ReCaculateChecksum();
        // Every served programmer's range now, from its own chip: a site started
        // beside a running one finds its own ready. An SPI-NAND chip among them gets
        // the image laid out over its own blocks.
        for (int i = 0; i < served; ++i) {
            ProgrammerSlot& slot = project_.programmer(i);
            slot.plannedRange = SiteProgramRange(ctx, project_.chipSizeOf(i));
            slot.plannedEndsBeforeImage = false;
            if (i == 0) ctx.runtime.OperationRange = slot.plannedRange;  // what a driver reads
            if (project_.nandChip(i)) DescribeSerialImageForNand(project_, i);
        }
    } else if (plan_ != Plan::None) {
        project_.setRunFill(0xFF);
    }
    (void)op;
    project_.m_planFixed.store(true);
}

void SiteRunner::start(Operation op, const Site& site)
{
    log_level_add_ascii(0, "\t\topType==%s", NameOf(op));
    try {
        project_.startSiteWorker([this, op, site] { runOne(op, site); });
    } catch (...) {
        log_level_add_ascii(0, "\t\tno worker thread could be started");
        finish(site, false);
    }
}

void SiteRunner::runOne(Operation op, const Site& site)
{
    t_siteNumber = site.number;
    bool ok = false;
    try {
        ok = siteBody(op, site);
    } catch (const std::exception& e) {
        log_level_add_ascii(0, "\t\tsite worker exception: %s", e.what());
        project_.ReportMessage(u"Error: Operation Aborted.");
    }
    finish(site, ok);
    t_siteNumber = -1;
}

bool SiteRunner::siteBody(Operation op, const Site& site)
{
    const int d = site.programmer;
    ProgrammerSlot& slot = project_.programmer(d);
    const Context::CKovaContext& ctx = project_.get_context();
    log_level_add_ascii(0, "\t\topType=%s,SiteFilter[SiteChoosen]=%d", NameOf(op), d);
    switch (op) {
    case Operation::Blink: {
        log_level_add_ascii(0, "CProject::BlinkSite(SiteIndex=%d)", d);
        const uint64_t t0 = platform::TickCountMs();
        const bool ok = Dev_BlinkProgBoard(true, ctx.chip.ledArg1, ctx.chip.ledArg2, d);
        slot.elapsedSeconds.store(CProject::SecondsSince(t0));
        return ok;
    }
    case Operation::ProjectDownload: return bodies_.download(project_.m_projectPath, planOk_, site.number, d);
    default: break;
    }
    if (!planOk_) return false;
    if (!CUSB_IsOpen(false)) return false;
    const bool ok = project_.runOperation(op, d);
    project_.resetBus(d);
    return ok;
}

void SiteRunner::finish(const Site& site, bool ok)
{
    preparation_.ended(site.programmer);
    ProgrammerSlot& slot = project_.programmer(site.programmer);
    Context::CKovaContext& ctx = project_.get_context();
    if (ok && slot.resultCode == kResultNone) slot.resultCode.store(kResultPass);
    // Read while the site still holds its programmer: once released, the next run's
    // claim writes the slot.
    const uint8_t resultCode = slot.resultCode;
    // A programmer that left fails here alone: its transfers failed.
    ShowLeds(ctx, ok ? kLedPass : kLedFail, site.programmer);
    slot.setSiteState(ok ? SiteState::Ok : SiteState::Error);

    bool last = false;
    {
        std::lock_guard lock(mutex_);
        project_.andResult(ok);
        project_.m_finishedCount += 1;  // the one count of a site (its body counts nothing here)
        slot.busy.store(false);
        last = --active_ == 0;
        if (last) {
            preparation_.clear();
            several_ = false;
            plan_ = Plan::None;
            project_.m_planFixed.store(false);
        }
    }
    const uint64_t runId = slot.runId.load();
    EngineEvent finished(EngineEvent::Kind::SiteFinished);
    finished.runId = runId;
    finished.programmer = site.programmer;
    finished.site = site.number;
    finished.passed = ok;
    finished.resultCode = resultCode;
    project_.emitEvent(finished);
    // The run ends only after its last site's end has been reported, so whoever waits
    // for the engine to be idle has every site's report by then.
    if (last) project_.endRun(runId);
}

bool SiteRunner::runBody(Operation op, int programmer) { return bodies_.run(op, t_siteNumber, programmer); }

bool SiteRunner::readIds(std::vector<memory::memory_id>& match, int index)
{
    return ReadSiteIds(project_, match, index);
}

bool SiteRunner::readIdsFromStartMode(std::vector<memory::memory_id>& match, int index)
{
    return ReadSiteIdsFromStartMode(project_, match, index);
}

bool SiteRunner::identifyBeforeOperation(int index) { return IdentifySiteChipBeforeOperation(project_, index); }

const CommandRowTable& SiteRunner::commandRows() const { return SiteCommandRows(); }

bool SiteRunner::loadNandFile(const std::u16string& path) { return LoadSiteNandFile(project_, path); }

std::u16string SiteRunner::firmwareUnsuitability(const Site& site) const
{
    const bool windows81 = IsWindows8Point1OrGreater(KovaVersion::GetWindowsVersionText());
    const Context::CBoardContext& board = project_.get_context().board[site.programmer];
    return FirmwareUnsuitability(board, board.FirmwareVersionNumber, windows81, site.number);
}

std::u16string SiteRunner::decorate(const std::u16string& text) const
{
    if (t_siteNumber < 0) return text;
    return u"P" + platform::Utf8ToUtf16(std::to_string(t_siteNumber + 1)) + u"-" + text;
}

void SiteRunner::siteStatus(int programmer, const std::u16string& text, SiteState state)
{
    ProgrammerSlot& slot = project_.programmer(programmer);
    const int site = slot.site();
    slot.setSiteStatus(site, text, state);
    EngineEvent event(EngineEvent::Kind::SiteStatusChanged);
    event.runId = slot.runId.load();
    event.programmer = programmer;
    event.site = site;
    event.text = text;
    event.state = state;
    project_.emitEvent(event);
}

void SiteRunner::chipProgrammed(int programmer)
{
    EngineEvent event(EngineEvent::Kind::ChipProgrammed);
    event.runId = project_.programmer(programmer).runId.load();
    event.programmer = programmer;
    event.site = project_.programmer(programmer).site();
    project_.emitEvent(event);
}

bool SiteRunner::sitePrepared(int programmer, bool prepared, bool driverFailed)
{
    return preparation_.prepared(programmer, prepared, driverFailed);
}

void SiteRunner::siteCompleted(int programmer, bool ok)
{
    ProgrammerSlot& slot = project_.programmer(programmer);
    siteStatus(programmer, slot.statusText(), ok ? SiteState::Ok : SiteState::Error);
}

}  // namespace kova::engine::production

namespace kova::engine {

std::unique_ptr<SiteServices> MakeSiteServices(CProject& project)
{
    return std::make_unique<production::SiteRunner>(project);
}

}  // namespace kova::engine
