#include "SiteChoice.h"

#include <algorithm>
#include <utility>

#include "ProductionIds.h"

namespace kova::production {

namespace {

std::vector<uint32_t> SerialsOf(const std::vector<SearchProgrammer>& connected)
{
    std::vector<uint32_t> serials;
    for (const SearchProgrammer& p : connected) serials.push_back(p.serial);
    return serials;
}

bool Holds(const std::vector<int>& indexes, int d)
{
    return std::find(indexes.begin(), indexes.end(), d) != indexes.end();
}

}  // namespace

bool ModelFilterAdmits(std::u16string_view filter, std::u16string_view model)
{
    return filter == u"All" || filter == model;
}

void SiteChoice::meet(const std::vector<SearchProgrammer>& connected, std::u16string filter)
{
    chosen_.clear();
    known_ = SerialsOf(connected);
    filter_ = std::move(filter);
}

void SiteChoice::choose(const engine::production::SiteTable& sites, const std::vector<SearchProgrammer>& connected,
                        std::u16string filter)
{
    chosen_.clear();
    for (const engine::Site& site : sites.sites())
        if (size_t(site.programmer) < connected.size()) chosen_.push_back(connected[size_t(site.programmer)].serial);
    known_ = SerialsOf(connected);
    filter_ = std::move(filter);
}

void SiteChoice::follow(const std::vector<SearchProgrammer>& connected)
{
    std::vector<int> sites = sitesOn(connected);
    for (int d = 0; d < int(connected.size()) && sites.size() < size_t(kSiteCount); ++d) {
        const SearchProgrammer& p = connected[size_t(d)];
        const bool known = std::find(known_.begin(), known_.end(), p.serial) != known_.end();
        if (!known && !Holds(sites, d) && ModelFilterAdmits(filter_, p.model)) sites.push_back(d);
    }
    chosen_.clear();
    for (int d : sites) chosen_.push_back(connected[size_t(d)].serial);
    known_ = SerialsOf(connected);
}

std::vector<int> SiteChoice::sitesOn(const std::vector<SearchProgrammer>& connected) const
{
    // Each chosen serial number takes the first programmer with it not placed yet.
    std::vector<int> sites;
    for (const uint32_t serial : chosen_) {
        if (sites.size() == size_t(kSiteCount)) break;
        for (int d = 0; d < int(connected.size()); ++d)
            if (connected[size_t(d)].serial == serial && !Holds(sites, d)) {
                sites.push_back(d);
                break;
            }
    }
    return sites;
}

void SiteChoice::applyTo(engine::production::SiteTable& sites, const std::vector<SearchProgrammer>& connected) const
{
    const std::vector<int> chosen = sitesOn(connected);
    sites.SiteFilter.fill(-1);
    for (size_t s = 0; s < chosen.size(); ++s) sites.SiteFilter[s] = chosen[s];
    sites.SiteCount = int32_t(chosen.size());
}

}  // namespace kova::production
