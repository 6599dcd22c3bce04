// A site's program and verify: the range the run plans for every site, and the
// bodies, which show the site's state around the engine's own program and verify.
#include <algorithm>

#include "EngineLog.h"
#include "ProgramSteps.h"
#include "Project.h"
#include "SiteBodies.h"
#include "kova/platform/Delay.h"

namespace kova::engine::production {

// Returns the start and the end (exclusive) of the bytes to process. A customized range counts
// only when the run was invoked by the command it belongs to; otherwise the file is placed from
// address 0. With a 0x1000000 byte chip, start 0x100000 and length 0, the rest of the chip is
// taken: 0x100000 to 0x1000000.
address_util::CAddressRange SiteProgramRange(const Context::CKovaContext& ctx, uint32_t chipSize)
{
    const uint32_t fileSize = ctx.file.size;
    uint32_t start = 0;
    uint64_t length = fileSize;
    if (ctx.Prog_PartialProgram && ctx.runtime.InvokeFrom == kProgramCommand) {
        start = ctx.Prog_CustomizedAddrFrom;
        length = ctx.Prog_CustomizedDataLength;
    } else if (ctx.Batch_PartialProgram && ctx.runtime.InvokeFrom == kBatchCommand) {
        start = uint32_t(ctx.Batch_CustomizedAddrFrom);
        length = ctx.Batch_CustomizedDataLength;
    }
    if (start >= chipSize) return {start, start};  // refused by the validation
    if (length == 0) length = chipSize - start;
    if (ctx.file.TruncateToFit) length = std::min<uint64_t>(fileSize, chipSize - start);
    // The sum is made in 64 bits because length is 64 bits wide, then capped so that it cannot
    // wrap to an end below the start.
    return {start, uint32_t(std::min<uint64_t>(start + length, UINT32_MAX))};
}

bool SiteBodies::program(const SiteContext& site)
{
    const int d = site.programmer();
    log_level_add_ascii(0, "CProject::threadProgram(SiteIndex=%d)", site.site.number);
    site.report().siteStatus(d, u"Programming...", SiteState::Busy);
    const bool ok = project_.nandChip(d) ? project_.threadNandProgram(d) : project_.threadProgram(d);
    // Every way the body fails names the program as the failed step.
    site.slot().resultCode = ok ? kResultPass : kResultProgramFailed;
    // Within a batch a failed program shows on the site at once; siteEnding() sets the final state
    // and LEDs in either case.
    if (site.slot().inBatch.load() && !ok) {
        site.report().siteStatus(d, u"Programming...", SiteState::Error);
        ShowLeds(project_.get_context(), kLedFail, d);
    }
    return ok;
}

bool SiteBodies::verify(const SiteContext& site)
{
    const int d = site.programmer();
    log_level_add_ascii(0, "CProject::threadCompareFileAndChip(SiteIndex=%d)", site.site.number);
    const uint64_t start = platform::TickCountMs();
    site.report().siteStatus(d, u"Checksum Verifying...", SiteState::Busy);
    bool ok = false;
    // When this enabling step fails the compare is not run, so the operation is completed here
    // with the start time taken above, and ok stays false for the result code and LEDs below.
    if (IsVuRoduTarget(project_.getChipId(d)) && !project_.EnableVuRoduAndSendDIV(d)) {
        site.slot().resultCode = kResultVerifyFailed;
        project_.CompleteOperation(d, false, start);
    } else {
        ok = project_.threadCompareFileAndChip(d);
    }
    site.slot().resultCode = ok ? kResultPass : kResultVerifyFailed;
    site.report().siteStatus(d, u"Checksum Verifying...", ok ? SiteState::Ok : SiteState::Error);
    ShowLeds(project_.get_context(), ok ? kLedPass : kLedFail, d);
    return ok;
}

}  // namespace kova::engine::production
