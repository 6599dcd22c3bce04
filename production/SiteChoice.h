// The operator's choice of programmers: which programmer, known by its model and
// serial number, serves which site, and the model filter it was made under. The
// programmer search makes it (Accept); the sites in use are this choice put on the
// programmers connected now, and the search opens with it. After a programmer is
// plugged in or unplugged the choice follows: a chosen programmer that goes keeps its
// place while it is away and serves it again when it comes back, a newly connected
// one joins when the filter admits its model, and one that was connected and left
// out stays out until a search takes it. Programmers that share a model and serial
// number (none reported: 0xFFFFFF) are counted: two chosen twins are two sites, a
// twin left out stays out.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kova/engine/production/SiteTable.h"

namespace kova::production {

// One connected programmer as the search lists it (a copy of its board record).
struct SearchProgrammer {
    std::u16string model;      // the model text: "ZellPlus" for a ZellPlus, else the board's type
    std::u16string boardText;  // the board's own programmer text (rows restored at opening)
    uint32_t serial = 0;       // 0xFFFFFF: none
    bool quor = false;
};

// Whether the search's model filter admits a programmer of this model: the filter
// text names the model whole (case-sensitive), or is "All".
bool ModelFilterAdmits(std::u16string_view filter, std::u16string_view model);

// What an accepted search leaves. Accepted as it opened (nothing moved, rescanned or
// filtered anew), it keeps the choice as it stands, chosen programmers that are away
// included; otherwise its rows, in site order, under its filter are the new choice.
struct SearchAnswer {
    bool keepsChoice = false;
    std::vector<SearchProgrammer> sites;
    std::u16string filter;
};

class SiteChoice {
public:
    // The programmers connected when the program first finds some: each is known,
    // none is chosen, and no search has been accepted yet; `filter` is the saved
    // model filter.
    void meet(const std::vector<SearchProgrammer>& connected, std::u16string filter);
    // An accepted search, with the programmers connected now.
    void accept(const SearchAnswer& answer, const std::vector<SearchProgrammer>& connected);
    // The programmers connected after a plug or an unplug. Until a search has been
    // accepted no programmer joins.
    void follow(const std::vector<SearchProgrammer>& connected);

    // The indexes into `connected` of the chosen programmers there now, in site
    // order (those away leave no gap), at most eight.
    std::vector<int> sitesOn(const std::vector<SearchProgrammer>& connected) const;
    // `sites` set to the choice on `connected`: those sites in use, no other row.
    void applyTo(engine::production::SiteTable& sites, const std::vector<SearchProgrammer>& connected) const;

    const std::u16string& filter() const { return filter_; }
    // A search has been accepted since the program started.
    bool made() const { return made_; }

private:
    using Key = std::pair<std::u16string, uint32_t>;  // model, serial number
    // Each programmer connected now counts as known, twins as many times as connected.
    void learn(const std::vector<SearchProgrammer>& connected);

    std::vector<Key> chosen_;      // in site order, those away included
    std::map<Key, size_t> known_;  // the most programmers of a key the operator has had at once
    std::u16string filter_;
    bool made_ = false;
};

}  // namespace kova::production
