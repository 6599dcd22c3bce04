// Operation dispatch: Run, the worker threads and the frame every operation
// runs in (supply, identification, driver preparation, body, bus reset).
#include <optional>

#include "EngineLog.h"
#include "ProgramSteps.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "SiteServices.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"

using kova::engine::Operation;

namespace {

// Run ids of every engine of the process: a view that replaced its engine never
// mistakes the old engine's late events for its new run's.
std::atomic<uint64_t> g_lastRunId{0};

// Marks busy unless it already is; false when another job holds it.
bool claimBusy(Context::CRuntimeContext& runtime)
{
    bool idle = false;
    return std::atomic_ref<bool>(runtime.busy).compare_exchange_strong(idle, true, std::memory_order_acq_rel);
}

// The stores the NAND drivers fill for a programmer: the 512-byte bad-block table
// and the 1024-byte IC-information answer of the programmer's erase and scan.
void EnsureNandStores(Context::CSerialFlashContext& flash, int index)
{
    if (flash.nand_bbt_buff_ptr[index] == 0) flash.nand_bbt_buff_ptr[index] = vm_alloc(512);
    if (flash.nand_icinfo_buff_ptr[index] == 0) flash.nand_icinfo_buff_ptr[index] = vm_alloc(1024);
}

}  // namespace

bool CProject::Run(OPERATION_TYPE type)
{
    log_level_add_ascii(0, "CProject::Run(type)");
    if (m_context.runtime.isBusy()) {
        ReportMessage(kova::engine::kAnotherOperation);
        return false;
    }
    if (m_firmwareUpdated.load()) {
        ReportMessage(u"Error: Please replug USB after firmware updated.");
        return false;
    }
    // A number without an operation starts nothing (it would leave busy set).
    const std::optional<Operation> op = kova::engine::OperationOf(type);
    if (!op) {
        log_level_add_ascii(0, "\t\topType=default");
        return false;
    }
    // Without a programmer nothing starts: busy stays clear, result keeps its value.
    const int workers = WorkerCount();
    if (workers == 0) return false;
    for (int i = 0; i < workers; ++i) m_context.chip.setProgress(0, i);
    // The main program's run: one site per served programmer, each worker's outcome
    // ANDed into the result, so a late one never hides a failure.
    kova::engine::RunRequest run;
    for (int i = 0; i < workers; ++i) run.sites.push_back({i, i});
    run.invokeFrom = kova::engine::InvokeFromOf(*op);
    run.body = [this, op = *op](const kova::engine::SiteContext& site) { return threadRun(op, site); };
    return m_runs.start(std::move(run));
}

bool CProject::StartWorkers(int count, std::function<void(int index)> body)
{
    if (count <= 0) return false;
    // An engine job: busy from here on, so that no poll and no second start sees the
    // engine idle before the work has begun; its body sets the result itself.
    kova::engine::RunRequest job;
    for (int i = 0; i < count; ++i) job.sites.push_back({i, i});
    job.operation = false;
    job.body = [body = std::move(body)](const kova::engine::SiteContext& site) {
        body(site.programmer());
        return true;
    };
    return m_runs.start(std::move(job));
}

bool CProject::onOwnWorker() const { return kova::engine::RunMachine::onWorkerOf(this); }

uint64_t CProject::claimRun()
{
    std::lock_guard lock(m_eventMutex);
    if (!claimBusy(m_context.runtime)) return 0;
    const uint64_t runId = ++g_lastRunId;
    m_lastRunId.store(runId);
    return runId;
}

uint64_t CProject::numberRun()
{
    const uint64_t runId = ++g_lastRunId;
    m_lastRunId.store(runId);
    return runId;
}

void CProject::endRun(uint64_t runId)
{
    std::lock_guard lock(m_eventMutex);
    m_context.runtime.setBusy(false);
    if (m_endOfRunHook) m_endOfRunHook(runId);
    kova::engine::EngineEvent finished(kova::engine::EngineEvent::Kind::OperationFinished);
    finished.runId = runId;
    if (m_onEvent) m_onEvent(finished);
}

void CProject::setEndOfRunHook(std::function<void(uint64_t runId)> hook)
{
    std::lock_guard lock(m_eventMutex);
    m_endOfRunHook = std::move(hook);
}

void CProject::emitEvent(const kova::engine::EngineEvent& event)
{
    std::lock_guard lock(m_eventMutex);
    if (m_onEvent) m_onEvent(event);
}

void CProject::setEventHandler(std::function<void(const kova::engine::EngineEvent&)> handler)
{
    std::lock_guard lock(m_eventMutex);
    m_onEvent = std::move(handler);
}

bool CProject::RunSites(Operation op, const std::vector<kova::engine::Site>& sites)
{
    if (!m_sites) return false;  // the main program runs through Run
    return m_sites->runSites(op, sites);
}

bool CProject::RunSite(Operation op, const kova::engine::Site& site)
{
    if (!m_sites) return false;
    return m_sites->runSite(op, site);
}

bool CProject::threadRun(Operation opType, const kova::engine::SiteContext& site)
{
    const int Index = site.programmer();
    log_level_add_ascii(0, "CProject::threadRun((opType, Index=0x%d)", Index);
    // Busy was claimed by the run before this worker began and is cleared after it.
    const int index = Index == -1 ? 0 : Index;
    CUSB_SetDevIndex(index);
    programmer(index).inBatch.store(false);

    bool ok = false;
    if (opType == Operation::UpdateFirmware) {
        log_level_add_ascii(0, "CProject::threadRun( opType=UPDATE_FIRMWARE,Index=%d)", Index);
        ok = UpdateFirmware(index);
    } else {
        ok = runOperation(opType, site);
        resetBus(index);
    }
    // A programmer pulled out during the operation is named as the cause.
    if (!CUSB_IsOpen(false)) {
        ok = false;
        ReportMessage(u"Error: USB communication failed.");
    }
    log_level_add_ascii(0, "end thread run");
    return ok;
}

bool CProject::runOperation(Operation opType, const kova::engine::SiteContext& site)
{
    const int index = site.programmer();
    if (!CUSB_IsOpen(false)) return false;
    if (is_memoryChipChangedAfterLastDetection(index)) {
        ReportMessage(u"Error: It seems that the memory chip is changed after last detection, please detect it again.");
        ReportMessage(u"Operation Aborted.");
        return false;
    }
    // The whole-chip read of the hex editor runs on the supply it finds; every other
    // operation holds Vcc until it ends, whichever way it ends.
    std::optional<power::CAutoVccPower> vcc;
    if (opType != Operation::ReadWholeChip) vcc.emplace(index, VccCode(index), this);
    if (isStopRequested()) return false;
    // Whatever an earlier update kept, this write is what the next verify checks.
    if (opType == Operation::Program || opType == Operation::Erase || opType == Operation::Auto ||
        opType == Operation::RunProject)
        programmer(index).kept = {};

    if (!IdentifyChipBeforeOperation(index)) {
        log_level_add_ascii(0, "CProject::threadRun()-  !IdentifyChipBeforeOperation(Index)==false");
        if (m_sites) {
            programmer(index).resultCode = kova::engine::kResultIdentifyFailed;
            m_sites->siteStatus(index, u"Search Device ...", kova::engine::SiteState::Error);
        }
        return false;
    }
    const bool driverStarted = prepareDriver(opType, index);
    const bool prepared = driverStarted && !isStopRequested();
    // Sites of one run start their bodies once every site is prepared.
    if (m_sites && !m_sites->sitePrepared(index, prepared, !driverStarted)) return false;
    if (!prepared) return false;
    // The production program's sites run their own bodies.
    return m_sites ? m_sites->runBody(opType, site) : runOperationBody(opType, index);
}

bool CProject::prepareDriver(Operation opType, int index)
{
    const bool nand = nandChip(index);
    if (nand) EnsureNandStores(m_context.serialFlash, index);
    // A project run starts the operation on a serial-flash chip without the driver.
    if (nand || opType == Operation::Program || opType == Operation::Erase || opType == Operation::Auto) {
        if (!threadStartOfOperation(index)) {
            log_level_add_ascii(0, "CProject::threadRun()-  !threadStartOfOperation()");
            return false;
        }
    }
    if (nand && !NandScanBadBlock(0, index) && !m_context.BatchNand_ForceErase) {
        log_level_add_ascii(0,
                            "CProject::threadRun()-  (!NandScanBadBlock(0,Index))&&(!get_context().BatchNand_ForceErase)");
        return false;
    }
    return true;
}

bool CProject::runOperationBody(Operation opType, int index)
{
    const bool nand = nandChip(index);
    switch (opType) {
    case Operation::BlankCheck:
        log_level_add_ascii(0, "CProject::threadRun( opType=BLANKCHECK_WHOLE_CHIP,Index=%d)", index);
        return threadBlankCheck(index);
    case Operation::Program:
        log_level_add_ascii(0, "CProject::threadRun( opType=PROGRAM_CHIP,Index=%d)", index);
        if (nand) {
            if (!NandCheckGAD(index)) return false;
            setRunFill(0xFF);
            return threadNandProgram(index);
        }
        setRunFill(m_context.Prog_PaddingCharacterWhenProgrammingWholeChip);
        return threadProgram(index);
    case Operation::Erase:
        log_level_add_ascii(0, "CProject::threadRun( opType=ERASE_WHOLE_CHIP,Index=%d)", index);
        return threadEraseWholeChip(index);
    case Operation::ReadWholeChip:
        log_level_add_ascii(0, "CProject::threadRun( opType=READ_WHOLE_CHIP(Edit read),Index=%d)", index);
        if (nand) return threadReadNandChip(CAddressRange(0, getChipId(index).ChipSizeInByte), index);
        return threadReadChip(index);
    case Operation::ReadByConfiguration:
        log_level_add_ascii(0, "CProject::threadRun( opType=READ_ANY_BY_PREFERENCE_CONFIGURATION,Index=%d)", index);
        if (nand) {
            if (!NandCheckGAD(index)) return false;
            CheckFileOverBBcnt(0, index);
        }
        return threadConfiguredReadChip(index);
    case Operation::Verify:
        log_level_add_ascii(0, "CProject::threadRun( opType=VERIFY,Index=%d)", index);
        if (nand && !NandCheckGAD(index)) return false;
        return threadCompareFileAndChip(index);
    case Operation::RunProject:
    case Operation::Auto: {
        log_level_add_ascii(0, "CProject::threadRun( opType=AUTO,Index=%d)", index);
        power::CAutoVppPower vpp(index, SupportedVpp(), this);
        return nand ? threadPredefinedNandBatchSequences(index) : threadPredefinedBatchSequences(index);
    }
    case Operation::NandScanBadBlocks: {
        log_level_add_ascii(0, "CProject::threadRun( opType=NAND_SCAN_BB,Index=%d)", index);
        power::CAutoVppPower vpp(index, SupportedVpp(), this);
        return threadScanBadBlocks(index);
    }
    case Operation::ProjectDownload:
    case Operation::Blink:
    case Operation::UpdateFirmware:
        break;  // not run inside the operation frame
    }
    return false;
}

bool CProject::threadStartOfOperation(int Index)
{
    log_level_add_ascii(0, "CProject::threadStartOfOperation(Index=%d)", Index);
    if (!serving().everyProgrammer()) return ChipStartofOperation(Index);
    // A site's LEDs show the driver's start: busy while it runs, then how it went.
    kova::engine::ShowLeds(m_context, kova::engine::kLedBusy, Index);
    const bool ok = ChipStartofOperation(Index);
    kova::engine::ShowLeds(m_context, ok ? kova::engine::kLedPass : kova::engine::kLedFail, Index);
    log_level_add_ascii(0,
                        ok ? "\t\t!ChipStartofOperation((USBIndex=%d)  return true"
                           : "\t\t!ChipStartofOperation((USBIndex=%d)  return false",
                        Index);
    return ok;
}

double CProject::SecondsSince(uint64_t startTickMs)
{
    return static_cast<double>(kova::platform::TickCountMs() - startTickMs) / 1000.0;
}

bool CProject::CompleteBatch(int Index, bool R, uint64_t startTickMs)
{
    return completeOperation(Index, R, startTickMs, true, false);
}

bool CProject::CompleteOperation(int Index, bool R, uint64_t startTickMs, bool showResultLeds)
{
    return completeOperation(Index, R, startTickMs, showResultLeds, true);
}

bool CProject::completeOperation(int Index, bool R, uint64_t startTickMs, bool showResultLeds, bool namesSite)
{
    kova::engine::ProgrammerSlot& slot = programmer(Index);
    if (slot.inBatch.load()) return R;
    const double elapsed = SecondsSince(startTickMs);
    slot.elapsedSeconds.store(elapsed);
    andResult(R);
    // The run's elapsed time is the last finished site's (one site in the main program).
    if (!planFixed()) m_context.runtime.elapsedSeconds = elapsed;
    if (namesSite)
        ReportMessage(boost::format(sharedText(kova::engine::SharedText::OperationCompleted)) % elapsed);
    else
        ReportUnnamedMessage(boost::format("Operation completed. \n%1% seconds elapsed.") % elapsed);
    countFinished(Index);
    if (showResultLeds) Dev_SetLEDOnOff(R ? 3 : 2, m_context.chip.ledArg1, m_context.chip.ledArg2, Index);
    if (m_sites) m_sites->siteCompleted(Index, R);
    return R;
}

void CProject::countFinished(int Index)
{
    if (!programmer(Index).counted.exchange(true)) m_finishedCount += 1;
}

void CProject::andResult(bool ok)
{
    std::lock_guard lock(m_resultMutex);
    if (!ok) m_context.runtime.setResult(false);
}

void CProject::setRunFill(uint8_t fill)
{
    if (!planFixed()) m_context.runtime.paddingCharacter = fill;
}

void CProject::setRunRange(const CAddressRange& range)
{
    if (!planFixed()) m_context.runtime.OperationRange = range;
}

address_util::CAddressRange CProject::runRange(int Index) const
{
    if (!planFixed()) return m_context.runtime.OperationRange;
    return m_runs.plan()->range.at(Index).range;
}

uint8_t CProject::runFill() const
{
    if (!planFixed()) return m_context.runtime.paddingCharacter;
    return m_runs.plan()->fill;
}
