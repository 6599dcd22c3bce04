// The operator's choice of programmers: which programmer, known by its serial
// number, serves which site, and the model filter it was made under. The programmer
// search makes it (Accept); the site table is this choice put on the programmers
// connected now, the search opens with it and its Cancel puts it back. After a
// programmer is plugged in or unplugged the choice follows: the programmers it chose
// that stay keep their order, a newly connected one joins when the filter admits its
// model, and one that was connected and left out stays out until a search takes it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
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

class SiteChoice {
public:
    // The programmers connected when the program first finds some: each is known,
    // none is chosen yet; `filter` is the saved model filter.
    void meet(const std::vector<SearchProgrammer>& connected, std::u16string filter);
    // An accepted search: the sites in use of `sites` (indexes into `connected`), in
    // their order, under `filter`; every programmer connected is known.
    void choose(const engine::production::SiteTable& sites, const std::vector<SearchProgrammer>& connected,
                std::u16string filter);
    // The programmers connected after a plug or an unplug.
    void follow(const std::vector<SearchProgrammer>& connected);

    // The indexes into `connected` of the chosen programmers, in site order.
    std::vector<int> sitesOn(const std::vector<SearchProgrammer>& connected) const;
    // `sites` set to the choice on `connected`: those sites in use, no other row.
    void applyTo(engine::production::SiteTable& sites, const std::vector<SearchProgrammer>& connected) const;

    const std::u16string& filter() const { return filter_; }

private:
    std::vector<uint32_t> chosen_;  // serial numbers, in site order
    std::vector<uint32_t> known_;   // serial numbers of the programmers the operator has had
    std::u16string filter_;
};

}  // namespace kova::production
