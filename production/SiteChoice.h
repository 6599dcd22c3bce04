// The operator's choice of programmers: which programmer serves which site, and the
// model filter it was made under. The programmer search makes it (Accept); the sites
// in use are this choice put on the programmers connected now, and the search opens
// with it.
//
// A programmer is known by its device-interface name while it stays plugged (that
// tells apart twins, programmers of one model that report one serial number or none),
// and by its model and serial number across its own unplug and plug. After a
// programmer is plugged in or unplugged the choice follows:
// - a programmer that stays connected keeps its place, or stays out;
// - a chosen programmer that goes keeps its place while it is away (the sites in use
//   close up over it) and takes it again when it comes back; of twins, one that comes
//   back takes the first place kept for its model and serial number;
// - a programmer never connected before joins at the end when the filter admits its
//   model and a place is free: a place kept for one away counts against the eight, so
//   no cable event takes a site from a programmer that serves one;
// - one that was connected and left out stays out until a search takes it.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kova/engine/production/SiteTable.h"

namespace kova::production {

// One programmer as the search lists it (a copy of its board record).
struct SearchProgrammer {
    std::u16string model;      // the model text: "ZellPlus" for a ZellPlus, else the board's type
    std::u16string boardText;  // the board's own programmer text (rows of the choice show it)
    uint32_t serial = 0;       // 0xFFFFFF: none
    bool quor = false;
    std::string device;  // its device-interface name; empty when the port names none
};

// Whether the search's model filter admits a programmer of this model: the filter
// text names the model whole (case-sensitive), or is "All".
bool ModelFilterAdmits(std::u16string_view filter, std::u16string_view model);

// One place of the choice, in site order: the programmer connected that serves it, or
// the one chosen for it while that one is away.
struct ChoiceRow {
    SearchProgrammer who;
    int programmer = -1;  // index into the programmers connected; -1: away
    bool away() const { return programmer < 0; }
};

// What an accepted search leaves. Accepted as it opened (nothing moved, rescanned or
// filtered anew), it keeps the choice as it stands; otherwise its rows, in site
// order (those away included), under its filter are the new choice.
struct SearchAnswer {
    bool keepsChoice = false;
    std::vector<ChoiceRow> sites;
    std::u16string filter;
};

class SiteChoice {
public:
    // The programmers connected when the program first finds some: none is chosen
    // and no search has been accepted yet; `filter` is the saved model filter.
    void meet(const std::vector<SearchProgrammer>& connected, std::u16string filter);
    // An accepted search, with the programmers connected now.
    void accept(const SearchAnswer& answer, const std::vector<SearchProgrammer>& connected);
    // The programmers connected after a plug or an unplug. Until a search has been
    // accepted no programmer joins.
    void follow(const std::vector<SearchProgrammer>& connected);

    // Every place of the choice in site order, at most eight, each with the
    // programmer of `connected` that serves it or away.
    std::vector<ChoiceRow> rowsOn(const std::vector<SearchProgrammer>& connected) const;
    // The indexes into `connected` of the programmers that serve the sites in use, in
    // site order (those away leave no gap).
    std::vector<int> sitesOn(const std::vector<SearchProgrammer>& connected) const;
    // `sites` set to the choice on `connected`: those sites in use, no other row.
    void applyTo(engine::production::SiteTable& sites, const std::vector<SearchProgrammer>& connected) const;

    const std::u16string& filter() const { return filter_; }
    // A search has been accepted since the program started.
    bool made() const { return made_; }

private:
    using Key = std::pair<std::u16string, uint32_t>;  // model, serial number
    // Who a connected programmer is while it stays plugged: its device-interface
    // name, or (a port that names none) its key and its count among its twins.
    using Identity = std::tuple<std::string, std::u16string, uint32_t, size_t>;
    struct Place {
        SearchProgrammer who;
        Identity id;
        bool away = false;
    };
    static Key KeyOf(const SearchProgrammer& p) { return {p.model, p.serial}; }
    static std::vector<Identity> Identities(const std::vector<SearchProgrammer>& connected);
    // The programmers connected now are the ones present; each key counts as known as
    // many times as connected at once.
    void learn(const std::vector<SearchProgrammer>& connected);

    std::vector<Place> places_;    // in site order, those away included; eight at most
    std::set<Identity> present_;   // the programmers connected at the last change
    std::map<Key, size_t> known_;  // the most programmers of a key the operator has had at once
    std::u16string filter_;
    bool made_ = false;
};

}  // namespace kova::production
