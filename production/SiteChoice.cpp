#include "SiteChoice.h"

#include <algorithm>

#include "ProductionIds.h"

namespace kova::production {

namespace {

std::pair<std::u16string, uint32_t> KeyOf(const SearchProgrammer& p) { return {p.model, p.serial}; }

bool Holds(const std::vector<int>& indexes, int d)
{
    return std::find(indexes.begin(), indexes.end(), d) != indexes.end();
}

}  // namespace

bool ModelFilterAdmits(std::u16string_view filter, std::u16string_view model)
{
    return filter == u"All" || filter == model;
}

void SiteChoice::learn(const std::vector<SearchProgrammer>& connected)
{
    std::map<Key, size_t> now;
    for (const SearchProgrammer& p : connected) ++now[KeyOf(p)];
    for (const auto& [key, count] : now) known_[key] = std::max(known_[key], count);
}

void SiteChoice::meet(const std::vector<SearchProgrammer>& connected, std::u16string filter)
{
    chosen_.clear();
    known_.clear();
    learn(connected);
    filter_ = std::move(filter);
    made_ = false;
}

void SiteChoice::accept(const SearchAnswer& answer, const std::vector<SearchProgrammer>& connected)
{
    if (!answer.keepsChoice) {
        chosen_.clear();
        for (const SearchProgrammer& p : answer.sites) chosen_.push_back(KeyOf(p));
        filter_ = answer.filter;
    }
    made_ = true;
    learn(connected);
}

void SiteChoice::follow(const std::vector<SearchProgrammer>& connected)
{
    if (made_) {
        std::vector<int> sites = sitesOn(connected);
        // Of each key, the programmers connected beyond the most the operator has had
        // at once are new; the first of them not serving a chosen place count as such.
        std::map<Key, size_t> fresh;
        for (const SearchProgrammer& p : connected) ++fresh[KeyOf(p)];
        for (auto& [key, count] : fresh) {
            const auto known = known_.find(key);
            count -= std::min(count, known == known_.end() ? size_t(0) : known->second);
        }
        for (int d = 0; d < int(connected.size()) && sites.size() < size_t(kSiteCount); ++d) {
            const SearchProgrammer& p = connected[size_t(d)];
            size_t& left = fresh[KeyOf(p)];
            if (Holds(sites, d) || left == 0) continue;
            --left;
            if (!ModelFilterAdmits(filter_, p.model)) continue;
            chosen_.push_back(KeyOf(p));
            sites.push_back(d);
        }
    }
    learn(connected);
}

std::vector<int> SiteChoice::sitesOn(const std::vector<SearchProgrammer>& connected) const
{
    // Each chosen place takes the first programmer of its key not placed yet.
    std::vector<int> sites;
    for (const Key& key : chosen_) {
        if (sites.size() == size_t(kSiteCount)) break;
        for (int d = 0; d < int(connected.size()); ++d)
            if (KeyOf(connected[size_t(d)]) == key && !Holds(sites, d)) {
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
