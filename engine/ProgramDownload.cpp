#include "ProgramDownload.h"

#include <algorithm>

namespace kova::engine {

DownloadPlan PlanDownload(const address_util::CAddressRange& operation, uint32_t imageBytes,
                          const PageAddressing& addressing)
{
    const uint32_t S = operation.start;
    const uint64_t length = operation.end > S ? operation.end - S : 0;
    DownloadPlan plan;
    plan.imageBytes = imageBytes;
    if (addressing.isPaged()) {
        const uint32_t page = addressing.pageSize();
        plan.imageOffset = S % page;
        const uint64_t pages = (plan.imageOffset + length + page - 1) / page;
        plan.size = uint32_t(pages * page);
        const uint32_t start = addressing.deviceAddress(S - plan.imageOffset);
        plan.range = {start, start + plan.size};
        return plan;
    }
    constexpr uint64_t kUnit = 512;
    const uint64_t first = S & ~(kUnit - 1);
    const uint64_t last = std::min<uint64_t>((S + length + kUnit - 1) & ~(kUnit - 1), UINT32_MAX);
    plan.range = {uint32_t(first), uint32_t(last)};
    plan.size = uint32_t(last - first);
    plan.imageOffset = uint32_t(S - first);
    return plan;
}

}  // namespace kova::engine
