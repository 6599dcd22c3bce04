// Operation dispatch: Run, the worker threads and the frame every operation
// runs in (supply, identification, driver preparation, body, bus reset).
#include <optional>

#include "EngineLog.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"

std::array<std::atomic<uint8_t>, Context::kMaxProgrammers> g_inBatchSequence{};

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
    // Without a programmer nothing starts: busy stays clear, result keeps its value.
    const int workers = WorkerCount();
    if (workers == 0) return false;
    m_finishedCount.store(0);
    return StartWorkers(workers, [this, type](int index) { threadRun(type, index); });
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
    std::lock_guard lock(m_idleMutex);
    if (m_onIdle) m_onIdle();
}

void CProject::setIdleHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_idleMutex);
    m_onIdle = std::move(handler);
}

void CProject::threadRun(OPERATION_TYPE opType, int Index)
{
    log_level_add_ascii(0, "CProject::threadRun((opType, Index=0x%d)", Index);
    // Busy was set by StartWorkers before this worker began and is cleared after it.
    Context::CRuntimeContext& runtime = m_context.runtime;
    runtime.setResult(true);
    m_context.chip.setProgress(0);
    const int index = Index == -1 ? 0 : Index;
    m_curIndex.store(index);
    CUSB_SetDevIndex(index);
    g_inBatchSequence[index].store(0);

    if (opType == UPDATE_FIRMWARE) {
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

bool CProject::runOperation(OPERATION_TYPE opType, int index)
{
    if (!CUSB_IsOpen(false)) {
        m_finishedCount += 1;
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
    if (opType != READ_WHOLE_CHIP) vcc.emplace(index, static_cast<uint16_t>(m_context.power.Misc_Vcc), this);
    if (isStopRequested()) return false;

    if (!IdentifyChipBeforeOperation(index)) {
        log_level_add_ascii(0, "CProject::threadRun()-  !IdentifyChipBeforeOperation(Index)==false");
        m_finishedCount += 1;
        return false;
    }
    if (!prepareDriver(opType, index) || isStopRequested()) return false;
    return runOperationBody(opType, index);
}

bool CProject::prepareDriver(OPERATION_TYPE opType, int index)
{
    const bool nand = m_context.is_NandChip;
    if (nand) EnsureNandStores(m_context.serialFlash, index);
    if (nand || opType == PROGRAM_CHIP || opType == ERASE_WHOLE_CHIP || opType == AUTO) {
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

bool CProject::runOperationBody(OPERATION_TYPE opType, int index)
{
    const bool nand = m_context.is_NandChip;
    switch (opType) {
    case BLANKCHECK_WHOLE_CHIP:
        log_level_add_ascii(0, "CProject::threadRun( opType=BLANKCHECK_WHOLE_CHIP,Index=%d)", index);
        return threadBlankCheck(index);
    case PROGRAM_CHIP:
        log_level_add_ascii(0, "CProject::threadRun( opType=PROGRAM_CHIP,Index=%d)", index);
        if (nand) {
            if (!NandCheckGAD(index)) return false;
            m_context.runtime.paddingCharacter = 0xFF;
            return threadNandProgram(index);
        }
        m_context.runtime.paddingCharacter = m_context.Prog_PaddingCharacterWhenProgrammingWholeChip;
        return threadProgram(index);
    case ERASE_WHOLE_CHIP:
        log_level_add_ascii(0, "CProject::threadRun( opType=ERASE_WHOLE_CHIP,Index=%d)", index);
        return threadEraseWholeChip(index);
    case READ_WHOLE_CHIP:
        log_level_add_ascii(0, "CProject::threadRun( opType=READ_WHOLE_CHIP(Edit read),Index=%d)", index);
        if (nand) return threadReadNandChip(CAddressRange(0, getChipId(index).ChipSizeInByte), index);
        return threadReadChip(index);
    case READ_ANY_BY_PREFERENCE_CONFIGURATION:
        log_level_add_ascii(0, "CProject::threadRun( opType=READ_ANY_BY_PREFERENCE_CONFIGURATION,Index=%d)", index);
        if (nand) {
            if (!NandCheckGAD(index)) return false;
            CheckFileOverBBcnt(0, index);
        }
        return threadConfiguredReadChip(index);
    case VERIFY:
        log_level_add_ascii(0, "CProject::threadRun( opType=VERIFY,Index=%d)", index);
        if (nand && !NandCheckGAD(index)) return false;
        return threadCompareFileAndChip(index);
    case AUTO: {
        log_level_add_ascii(0, "CProject::threadRun( opType=AUTO,Index=%d)", index);
        power::CAutoVppPower vpp(index, SupportedVpp(), this);
        return nand ? threadPredefinedNandBatchSequences(index) : threadPredefinedBatchSequences(index);
    }
    default:
        return true;  // a code without a body
    }
}

bool CProject::threadStartOfOperation(int Index)
{
    log_level_add_ascii(0, "CProject::threadStartOfOperation(Index=%d)", Index);
    return ChipStartofOperation(Index);
}

double CProject::SecondsSince(uint64_t startTickMs)
{
    return static_cast<double>(kova::platform::TickCountMs() - startTickMs) / 1000.0;
}

bool CProject::CompleteOperation(int Index, bool R, uint64_t startTickMs, bool showResultLeds)
{
    if (g_inBatchSequence[Index].load()) return R;
    Context::CRuntimeContext& runtime = m_context.runtime;
    runtime.setResult(R);
    runtime.elapsedSeconds = SecondsSince(startTickMs);
    ReportMessage(boost::format("Operation completed. \n%1% seconds elapsed.") % runtime.elapsedSeconds);
    m_finishedCount += 1;
    if (showResultLeds) Dev_SetLEDOnOff(R ? 3 : 2, m_context.chip.ledArg1, m_context.chip.ledArg2, Index);
    return R;
}
