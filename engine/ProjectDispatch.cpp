// Operation dispatch: Run, the worker threads and the frame every operation
// runs in (supply, identification, driver preparation, body, bus reset).
#include <optional>

#include "EngineLog.h"
#include "ProgramSteps.h"
#include "production/SiteRunner.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"

using kova::engine::Operation;

namespace {

// The engine whose worker runs on this thread (nullptr on other threads).
thread_local const CProject* t_workerEngine = nullptr;

const std::u16string kAnotherOperation = u"Error: Another read or write operation is running. Aborted.";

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
        ReportMessage(kAnotherOperation);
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
    m_finishedCount.store(0);
    // What every worker shares is set once here, before any of them starts: each
    // worker's outcome is ANDed into the result, so a late one never hides a failure.
    m_context.runtime.setResult(true);
    m_context.chip.setProgress(0);
    return StartWorkers(workers, [this, op = *op](int index) { threadRun(op, index); });
}

bool CProject::StartWorkers(int count, std::function<void(int index)> body)
{
    if (count <= 0) return false;
    // Busy from here on, so that no poll and no second start sees the engine idle
    // before the work has begun.
    if (!claimBusy(m_context.runtime)) {
        ReportMessage(kAnotherOperation);
        return false;
    }
    m_runningWorkers.store(count);
    for (int i = 0; i < count; ++i) {
        try {
            m_workers.start([this, body, i] {
                t_workerEngine = this;
                try {
                    body(i);
                } catch (const std::exception& e) {
                    log_level_add_ascii(0, "\t\tworker exception: %s", e.what());
                    m_context.runtime.setResult(false);
                    ReportMessage(u"Error: Operation Aborted.");
                } catch (...) {
                    m_context.runtime.setResult(false);
                    ReportMessage(u"Error: Operation Aborted.");
                }
                workerFinished();
            });
        } catch (...) {
            // The rest never start; the engine must not stay busy for them.
            log_level_add_ascii(0, "\t\tno worker thread could be started");
            m_context.runtime.setResult(false);
            ReportMessage(u"Error: Operation Aborted.");
            for (int k = i; k < count; ++k) workerFinished();
            return i > 0;
        }
    }
    return true;
}

bool CProject::onOwnWorker() const { return t_workerEngine == this; }

void CProject::workerFinished()
{
    // The last worker clears busy as its very last step, after the supply is off
    // and the bus is reset, so a new operation never overlaps the old one's end.
    if (m_runningWorkers.fetch_sub(1) != 1) return;
    m_context.runtime.setBusy(false);
    notifyIdle();
}

void CProject::notifyIdle()
{
    std::lock_guard lock(m_idleMutex);
    if (m_onIdle) m_onIdle();
}

void CProject::emitEvent(const kova::engine::EngineEvent& event)
{
    std::lock_guard lock(m_idleMutex);
    if (m_onEvent) m_onEvent(event);
}

void CProject::setIdleHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_idleMutex);
    m_onIdle = std::move(handler);
}

void CProject::setEventHandler(std::function<void(const kova::engine::EngineEvent&)> handler)
{
    std::lock_guard lock(m_idleMutex);
    m_onEvent = std::move(handler);
}

void CProject::startSiteWorker(std::function<void()> body)
{
    m_workers.start([this, body = std::move(body)] {
        t_workerEngine = this;
        body();
    });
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

void CProject::threadRun(Operation opType, int Index)
{
    log_level_add_ascii(0, "CProject::threadRun((opType, Index=0x%d)", Index);
    // Busy was set by StartWorkers before this worker began and is cleared after it.
    Context::CRuntimeContext& runtime = m_context.runtime;
    const int index = Index == -1 ? 0 : Index;
    CUSB_SetDevIndex(index);
    programmer(index).inBatch.store(false);

    if (opType == Operation::UpdateFirmware) {
        log_level_add_ascii(0, "CProject::threadRun( opType=UPDATE_FIRMWARE,Index=%d)", Index);
        if (!UpdateFirmware(index)) runtime.setResult(false);
    } else {
        if (!runOperation(opType, index)) runtime.setResult(false);
        resetBus(index);
    }
    // A programmer pulled out during the operation is named as the cause.
    if (!CUSB_IsOpen(false)) {
        runtime.setResult(false);
        ReportMessage(u"Error: USB communication failed.");
    }
    log_level_add_ascii(0, "end thread run");
}

bool CProject::runOperation(Operation opType, int index)
{
    if (!CUSB_IsOpen(false)) {
        if (!m_siteSink) m_finishedCount += 1;  // a site run counts its sites itself
        return false;
    }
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

    if (!IdentifyChipBeforeOperation(index)) {
        log_level_add_ascii(0, "CProject::threadRun()-  !IdentifyChipBeforeOperation(Index)==false");
        if (!m_siteSink) m_finishedCount += 1;
        if (m_siteSink) {
            programmer(index).resultCode = kova::engine::kResultIdentifyFailed;
            m_siteSink->siteStatus(index, u"Search Device ...", kova::engine::SiteState::Error);
        }
        return false;
    }
    const bool driverStarted = prepareDriver(opType, index);
    const bool prepared = driverStarted && !isStopRequested();
    // Sites of one run start their bodies once every site is prepared.
    if (m_siteSink && !m_siteSink->sitePrepared(index, prepared, !driverStarted)) return false;
    if (!prepared) return false;
    // The production program's sites run their own bodies.
    return m_sites ? m_sites->runBody(opType, index) : runOperationBody(opType, index);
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
    if (!productionMode()) return ChipStartofOperation(Index);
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
    if (!m_siteSink) m_finishedCount += 1;
    if (showResultLeds) Dev_SetLEDOnOff(R ? 3 : 2, m_context.chip.ledArg1, m_context.chip.ledArg2, Index);
    if (m_siteSink) m_siteSink->siteCompleted(Index, R);
    return R;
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
    return planFixed() ? programmer(Index).plannedRange : m_context.runtime.OperationRange;
}
