// The production program's site bodies: what one site does for an operation once
// the run's frame (supply, identification, the driver's start of operation) has
// prepared its programmer. The batch sequences follow the production step mask
// (Batch_ProductionOption); the scan serves alone or as a step of a batch; blank
// check and erase are the engine's own bodies, and program, verify and read build
// on them; the project download sends the run's project bytes to a site's
// programmer.
//
// A body ends its site itself outside a batch (result, elapsed time, LEDs, final
// state); inside a batch (the programmer's inBatch flag) a failing step only shows
// its failure and the batch ends the site. Every body writes its programmer's
// result code, so the run's tally never finds an earlier outcome.
//
// Threads: every body runs on its site's worker with the site's context and writes
// only its programmer's slot; the run's shared plan (range, fill byte, project
// bytes) was prepared before the sites started and is only read here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Run.h"
#include "kova/AddressRange.h"
#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"
#include "kova/engine/Engine.h"

namespace kova::engine {
class CProject;
}  // namespace kova::engine

namespace kova::engine::production {

// The NOR batch steps of Batch_ProductionOption.
enum BatchStep : uint8_t {
    kStepVerify = 0x01,
    kStepProgram = 0x02,
    kStepErase = 0x04,
    kStepBlankCheck = 0x08,
    kStepIdentify = 0x10,
};

// The range a site's program writes and its verify compares (end exclusive):
// the program or batch customised range when the command asks for it, else the
// image; no length means to the chip's end, and cutting to fit bounds it by the
// image and the chip. A start beyond the chip gives an empty range there (the
// validation names it).
address_util::CAddressRange SiteProgramRange(const Context::CKovaContext& ctx, uint32_t chipSize);

// A microcontroller reached through its VuRodu interface.
bool IsVuRoduTarget(const memory::memory_id& chip);

// The programmer's model accepts stand-alone projects (ZellPlus, Quor).
bool AcceptsProjectDownload(const Context::CBoardContext& board);
// The programmer reports its current stand-alone project's name (Quor, or Zell
// firmware above 7.1.9).
bool ReportsStandaloneProjectName(const Context::CBoardContext& board);

class SiteBodies {
public:
    explicit SiteBodies(CProject& project) : project_(project) {}

    // The body of an operation on a site, after the frame.
    bool run(Operation op, const SiteContext& site);

    // The site's download of the engine's project bytes onto its programmer, its
    // lines naming the project's path; the outcome of the site.
    bool download(const SiteContext& site, const std::u16string& path);

    // ---- the bodies (also steps of a batch)
    bool norBatch(const SiteContext& site);
    bool nandBatch(const SiteContext& site);
    bool scan(const SiteContext& site);
    bool program(const SiteContext& site);
    bool verify(const SiteContext& site);
    bool read(const SiteContext& site);

private:
    // The end of the scan: outside a batch the site's completion; inside, a failure
    // shows the fail LED.
    bool endStep(const SiteContext& site, bool ok, uint64_t startTick);

    CProject& project_;
};

}  // namespace kova::engine::production
