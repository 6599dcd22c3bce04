/*
 * Keeps the chosen programmers in site order and matches them to whatever is connected now. The
 * state starts with meet, is replaced by accept and is adjusted by follow after each cable change;
 * all three end up in learn, which records who is present and how many of each key have been seen.
 * rowsOn, sitesOn and applyTo only read it: each builds on the one before, from all places, to the
 * serving ones, to the site table. Indexes are valid only for the list passed in, so places are
 * matched by identity or key.
 */
#include "SiteChoice.h"

#include <algorithm>

#include "ProductionIds.h"

namespace kova::production {

bool ModelFilterAdmits(std::u16string_view filter, std::u16string_view model)
{
    return filter == u"All" || filter == model;
}

std::vector<SiteChoice::Identity> SiteChoice::Identities(const std::vector<SearchProgrammer>& connected)
{
    std::vector<Identity> ids;
    std::map<Key, size_t> seen;
    for (const SearchProgrammer& p : connected) {
        // A device name alone is the identity. Without one, twins are told apart by their order in
        // the list: two with the same model and serial get counts 0 and 1.
        if (!p.device.empty())
            ids.emplace_back(p.device, std::u16string(), 0, 0);
        else
            ids.emplace_back(std::string(), p.model, p.serial, seen[KeyOf(p)]++);
    }
    return ids;
}

void SiteChoice::learn(const std::vector<SearchProgrammer>& connected)
{
    const std::vector<Identity> ids = Identities(connected);
    present_ = std::set<Identity>(ids.begin(), ids.end());
    std::map<Key, size_t> now;
    for (const SearchProgrammer& p : connected) ++now[KeyOf(p)];
    // The count only grows, so a programmer that was unplugged and returns is not taken for a new
    // one.
    for (const auto& [key, count] : now) known_[key] = std::max(known_[key], count);
}

void SiteChoice::meet(const std::vector<SearchProgrammer>& connected, std::u16string filter)
{
    // Both are emptied before learn, which would otherwise keep the old maximum counts.
    places_.clear();
    known_.clear();
    learn(connected);
    filter_ = std::move(filter);
    made_ = false;
}

void SiteChoice::accept(const SearchAnswer& answer, const std::vector<SearchProgrammer>& connected)
{
    if (!answer.keepsChoice) {
        // Each site gets the programmer of its row, the one the operator saw and moved;
        // a row of one away keeps its place for it.
        const std::vector<Identity> ids = Identities(connected);
        places_.clear();
        std::set<int> taken;
        for (const ChoiceRow& row : answer.sites) {
            if (places_.size() == size_t(kSiteCount)) break;
            const int d = row.programmer;
            // The index was made for the list the search worked on. If it is out of range or now
            // points at another model or serial, the row is kept as away instead of taking the
            // wrong programmer.
            if (d >= 0 && size_t(d) < connected.size() && KeyOf(connected[size_t(d)]) == KeyOf(row.who)) {
                // A programmer named by two rows gets only the first place.
                if (taken.insert(d).second) places_.push_back({connected[size_t(d)], ids[size_t(d)], false});
            } else {
                places_.push_back({row.who, Identity{}, true});
            }
        }
        filter_ = answer.filter;
    }
    made_ = true;
    learn(connected);
}

void SiteChoice::follow(const std::vector<SearchProgrammer>& connected)
{
    // Before the first accepted search only learn runs, so what is connected until then counts as
    // known.
    if (made_) {
        const std::vector<Identity> ids = Identities(connected);
        for (Place& place : places_)
            if (!place.away && std::find(ids.begin(), ids.end(), place.id) == ids.end()) place.away = true;
        // Of each key, the programmers connected beyond the most the operator has had
        // at once are new.
        std::map<Key, size_t> fresh;
        for (const SearchProgrammer& p : connected) ++fresh[KeyOf(p)];
        for (auto& [key, count] : fresh) {
            const auto known = known_.find(key);
            // The min keeps the unsigned count from wrapping: 3 connected with 2 known leaves 1
            // new, 1 connected with 2 known leaves 0.
            count -= std::min(count, known == known_.end() ? size_t(0) : known->second);
        }
        for (size_t d = 0; d < connected.size(); ++d) {
            // One that stayed connected keeps its place, or stays out.
            if (present_.contains(ids[d])) continue;
            const SearchProgrammer& p = connected[d];
            const auto kept = std::find_if(places_.begin(), places_.end(), [&](const Place& place) {
                return place.away && KeyOf(place.who) == KeyOf(p);
            });
            if (kept != places_.end()) {
                *kept = Place{p, ids[d], false};  // back in its own place
                continue;
            }
            size_t& left = fresh[KeyOf(p)];
            if (left == 0) continue;  // connected before and left out
            --left;
            if (ModelFilterAdmits(filter_, p.model) && places_.size() < size_t(kSiteCount))
                places_.push_back({p, ids[d], false});
        }
    }
    // Must come last: the steps above compare with the present and known programmers from before
    // this change.
    learn(connected);
}

std::vector<ChoiceRow> SiteChoice::rowsOn(const std::vector<SearchProgrammer>& connected) const
{
    const std::vector<Identity> ids = Identities(connected);
    std::vector<ChoiceRow> rows;
    std::set<int> taken;
    for (const Place& place : places_) {
        if (rows.size() == size_t(kSiteCount)) break;
        int found = -1;
        if (!place.away)
            for (int d = 0; d < int(ids.size()); ++d)
                if (ids[size_t(d)] == place.id && !taken.contains(d)) {
                    found = d;
                    break;
                }
        if (found >= 0) {
            taken.insert(found);
            rows.push_back({connected[size_t(found)], found});
        } else {
            rows.push_back({place.who, -1});
        }
    }
    return rows;
}

std::vector<int> SiteChoice::sitesOn(const std::vector<SearchProgrammer>& connected) const
{
    std::vector<int> sites;
    for (const ChoiceRow& row : rowsOn(connected))
        if (!row.away()) sites.push_back(row.programmer);
    return sites;
}

void SiteChoice::applyTo(engine::production::SiteTable& sites, const std::vector<SearchProgrammer>& connected) const
{
    const std::vector<int> chosen = sitesOn(connected);
    // Clears every entry first, so sites left from a longer choice do not stay in use.
    sites.SiteFilter.fill(-1);
    for (size_t s = 0; s < chosen.size(); ++s) sites.SiteFilter[s] = chosen[s];
    sites.SiteCount = int32_t(chosen.size());
}

}  // namespace kova::production
