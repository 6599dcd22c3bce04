// A site's configured read: serial NOR from the read preferences (the engine's own
// body), SPI NAND over the area of image 0 as the last program or verify prepared it.
#include "EngineLog.h"
#include "ProgramSteps.h"
#include "Project.h"
#include "SiteBodies.h"
#include "kova/platform/Delay.h"

namespace kova::engine::production {

bool SiteBodies::read(const SiteContext& site)
{
    const int d = site.programmer();
    if (!project_.nandChip(d)) {
        log_level_add_ascii(0, "CProject::threadConfiguredReadChip(SiteIndex=%d)", site.site.number);
        return project_.threadConfiguredReadChip(d);
    }
    log_level_add_ascii(0, "CProject::threadConfiguredReadNandChip(SiteIndex=%d)", site.site.number);
    const uint64_t started = platform::TickCountMs();
    const uint32_t chipSize = project_.getChipId(d).ChipSizeInByte;
    // Without a prepared image area the whole chip is read.
    const auto [start, prepared] = project_.preparedNandArea();
    uint64_t length = prepared;
    if (length == 0 && start < chipSize) length = chipSize - start;
    if (start >= chipSize) {
        project_.ReportMessage(u"Error: Starting address exceeding memory size, operation aborted.");
        site.slot().resultCode = kResultReadFailed;
        return project_.CompleteOperation(d, false, started);
    }
    if (start == 0) return project_.threadReadNandChip({0, chipSize}, d);
    const uint64_t end = start + length;
    if (end > chipSize)
        project_.ReportMessage(
            u"Warning: End address exceeding memory size,\n    - operation aborted when reaching memory capacity.");
    return project_.threadReadNandChip({start, uint32_t(std::min<uint64_t>(end, UINT32_MAX))}, d);
}

}  // namespace kova::engine::production
