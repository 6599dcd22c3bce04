// What the engine keeps per programmer index, so that every programmer can run at
// once without touching another's state. The chip records stay one array of their
// own (a driver is handed the start of the records).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ChipLibrary.h"
#include "RangeUpdatePlan.h"
#include "kova/AddressRange.h"
#include "kova/AtomicField.h"
#include "kova/KovaContext.h"
#include "kova/engine/Engine.h"

namespace kova::engine {

constexpr int32_t kNoVppApplied = 255;

// What the bodies tell the run they belong to, beyond the engine's own state: the
// production runs prefix a site's messages with its name and count passes and
// failures. The main program has none.
class RunReportSink {
public:
    virtual ~RunReportSink() = default;
    // The text as the user sees it from the calling thread's site.
    virtual std::u16string decorate(const std::u16string& text) const = 0;
    // A site's panel text and state.
    virtual void siteStatus(int programmer, const std::u16string& text, SiteState state) = 0;
    // A body ended its site (outside a batch sequence) with this outcome.
    virtual void siteCompleted(int programmer, bool ok) = 0;
    // A program step programmed the programmer's chip (the view counts down).
    virtual void chipProgrammed(int programmer) = 0;
    // The site's preparation (identification, the driver's start) has ended; true
    // when its body may start. `driverFailed`: the driver could not be started.
    virtual bool sitePrepared(int programmer, bool prepared, bool driverFailed)
    {
        (void)programmer;
        (void)driverFailed;
        return prepared;
    }
};

struct ProgrammerSlot {
    // ---- binding (GUI thread, while the programmer is idle)
    ChipLibrary library;                          // the bound chip driver (shared with other slots)
    Context::CSerialFlashCmdTable driverCmdTable{};  // the driver's command bytes, taken at binding
    uint32_t at45PageSize = 0, at45ChipSize = 0;  // DataFlash geometry the driver reported at binding
    uint16_t vccCode = 0;        // the Vcc code chosen for the bound chip (production mode)
    // An SPI-NAND chip's sizes with their spare areas, from its own driver (0: none).
    uint32_t nandChipSize = 0, nandBlockSize = 0, nandPageSize = 0;

    // ---- written by this programmer's worker only
    std::vector<uint8_t> readData;    // the last read (m_readData)
    std::atomic<uint8_t> resultCode{0};  // result_code of the last operation (the status rows read it)
    uint8_t identifySupply = 0;       // 1: an identification switches Vcc itself (m_identifySupply)
    uint8_t skippedBlockCount = 0;    // NAND blocks skipped by the last program (m_skippedBlockCount)
    std::vector<uint64_t> fileBBDis;  // NAND skip plan: bad blocks inside the image's blocks
    std::vector<uint64_t> skipAddr;   // NAND skip plan: addresses the program skips
    // The bytes the last write of the chip kept as the chip held them (a range
    // update that keeps its lock range): a verify compares the chip with them
    // there. Gone after any other write, a detection, a chip choice or an image
    // load (CProject::forgetKeptBytes). While the batch option or lock range differ
    // from the ones they were kept under, a verify leaves them aside
    // (CProject::keptBytes).
    KeptBytes kept;
    std::atomic<bool> inBatch{false};  // a batch sequence runs: its steps leave the completion to it
    // This programmer's part of the run is counted as finished (by its completion
    // step, else by its end): once per run.
    std::atomic<bool> counted{false};
    std::atomic<int32_t> appliedVcc{0};             // Vcc code last switched; 0 off
    std::atomic<int32_t> appliedVpp{kNoVppApplied};  // Vpp code last switched; 255 none
    std::atomic<double> elapsedSeconds{0};
    std::atomic<bool> send4ByteFF{false};  // the chip answers only after four 0xFF bytes (m_send4ByteFF)

    // ---- run state the GUI reads at any time
    std::atomic<bool> busy{false};  // claimed by the start of a run, cleared at its site's end
    std::atomic<uint64_t> runId{0};  // the run that claimed it last (its site events carry it)

    // Identification trial text and the site panel's text and state.
    std::u16string identifyingTrials() const
    {
        std::lock_guard lock(textMutex_);
        return trials_;
    }
    void setIdentifyingTrials(std::u16string text)
    {
        std::lock_guard lock(textMutex_);
        trials_ = std::move(text);
    }
    void setSiteStatus(int site, std::u16string text, SiteState state)
    {
        std::lock_guard lock(textMutex_);
        site_ = site;
        statusText_ = std::move(text);
        state_ = state;
    }
    void setSiteState(SiteState state)
    {
        std::lock_guard lock(textMutex_);
        state_ = state;
    }
    std::u16string statusText() const
    {
        std::lock_guard lock(textMutex_);
        return statusText_;
    }
    void setSite(int site)
    {
        std::lock_guard lock(textMutex_);
        site_ = site;
    }
    int site() const
    {
        std::lock_guard lock(textMutex_);
        return site_;
    }
    // Why the last save, or read into a file, could not write its file (the
    // system's words); empty when it could or no reason is known. Written by the
    // save's worker, read by the view once the save has ended.
    std::u16string fileFailure() const
    {
        std::lock_guard lock(textMutex_);
        return fileFailure_;
    }
    void setFileFailure(std::u16string text)
    {
        std::lock_guard lock(textMutex_);
        fileFailure_ = std::move(text);
    }
    // The row a site panel shows.
    ProgrammerRow row(int programmer, int32_t progress) const
    {
        std::lock_guard lock(textMutex_);
        return {programmer, site_,       busy.load(), resultCode.load(),
                progress,   statusText_, state_,      elapsedSeconds.load()};
    }

private:
    mutable std::mutex textMutex_;
    std::u16string trials_;
    std::u16string statusText_;
    std::u16string fileFailure_;
    SiteState state_ = SiteState::Idle;
    int site_ = -1;
};

}  // namespace kova::engine
