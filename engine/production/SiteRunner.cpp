/*
 * Starts operations on one or several sites and supplies the callbacks that a run calls as it
 * goes. A request is checked, reduced to the sites that can be served and turned into a
 * RunRequest; its callbacks claim the programmers, make the shared plan, run each site's body and
 * release the programmers again. The slots hold each programmer's busy flag, run and result, while
 * several_ marks a run on several sites and preparation_ lets its sites wait for one another.
 * Texts and states go out as events carrying the run and site.
 */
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

// What the sites of a run share, by the operation that needs it.
RunPlan::Kind PlanOf(Operation op)
{
    // Program and Verify share a kind, as do Auto and RunProject, so admitBeside lets a site start
    // one beside the other. Operations that end in None use nothing that is planned for the run.
    switch (op) {
    case Operation::Program:
    case Operation::Verify: return RunPlan::Kind::Program;
    case Operation::Auto:
    case Operation::RunProject: return RunPlan::Kind::Batch;
    case Operation::ProjectDownload: return RunPlan::Kind::Download;
    default: return RunPlan::Kind::None;
    }
}

}  // namespace

// A run on several sites makes every programmer busy, including those it does not use. Otherwise a
// programmer is busy when the current run admits no others, or when its own slot is claimed.
bool SiteRunner::programmerBusy(int programmer) const
{
    return several_.load() || (!project_.runs().admitsOthers() && project_.get_context().runtime.isBusy()) ||
           project_.programmer(programmer).busy.load();
}

// Accepts a list only if it is not empty, each programmer is among the served ones, each site
// number lies from 0 to kMaxProgrammers - 1 and no programmer appears twice. Later code indexes
// slots and boards with these numbers without checking them again.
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
    // A project download skips this reduction and goes to all requested sites.
    if (op != Operation::ProjectDownload) {
        if (project_.get_context().is_NandChip) {
            // resize(1) can only shorten the list here, because validSites() has refused an empty
            // one.
            sites.resize(1);
        } else {
            bool nandServed = false;
            std::erase_if(sites, [&](const Site& site) {
                if (!project_.nandChip(site.programmer)) return false;
                // exchange returns the old flag, so the first NAND site is kept and later ones are
                // removed: with NAND chips on programmers 1 and 2 beside serial flash on 0, the
                // sites 0 and 1 remain.
                return std::exchange(nandServed, true);
            });
        }
    }
    return start(op, sites, true);
}

bool SiteRunner::runSite(Operation op, const Site& site)
{
    log_level_add_ascii(0, "CProject::RunSingle(type,SiteIndex=%d)", site.number);
    if (op == Operation::UpdateFirmware || !validSites({site})) return false;
    return start(op, {site}, false);
}

// Builds the request for both entry points. The callbacks capture the site list by copy, so they
// do not depend on the caller's vector once this method has returned.
bool SiteRunner::start(Operation op, const std::vector<Site>& sites, bool several)
{
    log_level_add_ascii(0, "\t\topType==%s", NameOf(op));
    // A download without a project handed over starts no site.
    if (op == Operation::ProjectDownload && !project_.hasDownloadProject()) {
        log_level_add_ascii(0, "\t\tno project to download");
        return false;
    }
    const RunPlan::Kind kind = PlanOf(op);
    RunRequest run;
    run.sites = sites;
    run.sink = this;
    run.reportsSites = true;
    run.invokeFrom = InvokeFromOf(op);
    // Decides whether this request may join a run already going on. For example, Verify may join
    // Program on a free programmer, but Auto may not, since its plan is of the Batch kind.
    run.admitBeside = [this, op, sites, several, kind](const RunningState& running) {
        // Nothing starts beside a run on several sites but a blink, which takes only its
        // own programmer; a run on several sites starts from idle only.
        if (several || (several_.load() && op != Operation::Blink)) return false;
        for (const Site& site : sites)
            if (project_.programmer(site.programmer).busy.load()) return false;
        // Sites beside a running one share its plan: a different one would change it under them.
        return kind == RunPlan::Kind::None || running.plan->kind == kind;
    };
    // Clears what the last run left in each slot, so that siteEnding() can tell a result set by
    // this run from none at all.
    run.claimed = [this, sites, several](uint64_t runId) {
        if (several) several_.store(true);
        for (const Site& site : sites) {
            ProgrammerSlot& slot = project_.programmer(site.programmer);
            slot.busy.store(true);
            slot.runId.store(runId);
            slot.resultCode.store(kResultNone);
            slot.inBatch.store(false);
            slot.setSiteStatus(site.number, {}, SiteState::Busy);
            project_.get_context().chip.setProgress(0, site.programmer);
        }
        // A single site never enters the preparation list, so sitePrepared() answers it at once
        // instead of waiting.
        if (!several) return;
        std::vector<int> programmers;
        for (const Site& site : sites) programmers.push_back(site.programmer);
        preparation_.begin(programmers);
    };
    run.makePlan = [this, kind] { return makePlan(kind); };
    run.body = [this, op](const SiteContext& site) {
        // Set on the worker itself, since decorate() reads the number of the calling thread;
        // siteEnding() takes it back.
        t_siteNumber = site.site.number;
        return siteBody(op, site);
    };
    // A blink leaves the LEDs as it left them: no pass or fail is shown for it.
    run.siteEnding = [this, op](const SiteContext& site, bool ok) {
        return siteEnding(site, ok, op != Operation::Blink);
    };
    run.releaseSite = [this](const SiteContext& site, bool last) {
        site.slot().busy.store(false);
        if (!last) return;
        // The list is emptied before several_ drops, because that flag is what keeps other runs
        // out; the other order could wipe the list of a run that has just begun.
        preparation_.clear();
        several_.store(false);
    };
    return project_.runs().start(std::move(run));
}

// Works out once what the sites then read. It also writes to the shared context (progress, fill,
// operation range, image description), so it must not run while sites are using those values.
RunPlan SiteRunner::makePlan(RunPlan::Kind kind)
{
    Context::CKovaContext& ctx = project_.get_context();
    ctx.chip.setProgress(0);
    project_.setProgressSpan(0, 100);
    RunPlan plan;
    plan.kind = kind;
    plan.fixed = true;
    plan.fill = ctx.runtime.paddingCharacter;
    const int served = project_.WorkerCount();
    if (kind == RunPlan::Kind::Download) {
        // Every site sends the bytes handed over before the run, with the capacity
        // every Quor is checked against.
        plan.projectPath = project_.m_projectPath;
        for (int i = 0; i < served; ++i)
            if (ctx.board[size_t(i)].Is_Quor) {
                // One Quor among the served boards is enough to need the capacity; it is read
                // once, from programmer 0, whichever board was found.
                plan.storeInfo = Dev_GetOnBoardNandInfo(0);
                break;
            }
    } else if (kind != RunPlan::Kind::None && !ctx.is_NandChip) {
        plan.fill = ctx.Prog_PaddingCharacterWhenProgrammingWholeChip;
        project_.setRunFill(plan.fill);
        project_.ReCaculateChecksum();
        // Every served programmer's range now, from its own chip: a site started
        // beside a running one finds its own ready. An SPI-NAND chip among them gets
        // the image laid out over its own blocks.
        for (int i = 0; i < served; ++i) {
            plan.range[i].range = SiteProgramRange(ctx, project_.chipSizeOf(i));
            if (i == 0) ctx.runtime.OperationRange = plan.range[i].range;  // what a driver reads
            // This call may rewrite the description of the loaded image in the context, but not
            // the file size from which the ranges are computed.
            if (project_.nandChip(i)) plan.nandFile[i] = DescribeSerialImageForNand(project_, i);
        }
    } else if (kind != RunPlan::Kind::None) {
        // Erased NAND flash reads as 0xFF, so filling with it leaves those bytes as an erase does.
        plan.fill = 0xFF;
        project_.setRunFill(plan.fill);
    }
    return plan;
}

// Blink and download return from the switch, so they pass neither the open check nor the bus reset
// below; the other operations go through runOperation().
bool SiteRunner::siteBody(Operation op, const SiteContext& site)
{
    const int d = site.programmer();
    ProgrammerSlot& slot = site.slot();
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
    case Operation::ProjectDownload: return bodies_.download(site, site.plan->projectPath);
    default: break;
    }
    if (!CUSB_IsOpen(false)) return false;
    const bool ok = project_.runOperation(op, site);
    // The bus is reset whether the operation passed or failed.
    project_.resetBus(d);
    return ok;
}

uint8_t SiteRunner::siteEnding(const SiteContext& site, bool ok, bool showResultLeds)
{
    // Frees the sites still waiting if this one failed before it reported; if it has already
    // reported, the call has no effect.
    preparation_.ended(site.programmer());
    ProgrammerSlot& slot = site.slot();
    // A body that succeeded without naming a result counts as passed, while a code it did set is
    // kept.
    if (ok && slot.resultCode == kResultNone) slot.resultCode.store(kResultPass);
    // A programmer that left fails here alone: its transfers failed.
    if (showResultLeds) ShowLeds(project_.get_context(), ok ? kLedPass : kLedFail, site.programmer());
    slot.setSiteState(ok ? SiteState::Ok : SiteState::Error);
    t_siteNumber = -1;
    // Read while the site still holds its programmer: once released, the next run's
    // claim writes the slot.
    return slot.resultCode;
}

bool SiteRunner::runBody(Operation op, const SiteContext& site) { return bodies_.run(op, site); }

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

// Site numbers count from 0 but are shown from 1, so a text from site 0 starts with "P1-". Threads
// that serve no site get the text unchanged.
std::u16string SiteRunner::decorate(const std::u16string& text) const
{
    if (t_siteNumber < 0) return text;
    return u"P" + platform::Utf8ToUtf16(std::to_string(t_siteNumber + 1)) + u"-" + text;
}

// The slot is written before the event goes out, so a listener that reads the slot finds the new
// state. The site number comes from the slot, where the claim put it.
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

// Blocks the calling worker until all sites of the run have reported, so it must not be called
// with a lock that another site needs to finish its preparation.
bool SiteRunner::sitePrepared(int programmer, bool prepared, bool driverFailed)
{
    return preparation_.prepared(programmer, prepared, driverFailed);
}

void SiteRunner::siteCompleted(int programmer, bool ok)
{
    ProgrammerSlot& slot = project_.programmer(programmer);
    // Sends the text already shown once more, so that only the state changes.
    siteStatus(programmer, slot.statusText(), ok ? SiteState::Ok : SiteState::Error);
}

}  // namespace kova::engine::production

namespace kova::engine {

std::unique_ptr<SiteServices> MakeSiteServices(CProject& project)
{
    return std::make_unique<production::SiteRunner>(project);
}

}  // namespace kova::engine
