// The production program's sites: the site table that maps a site number to the
// index of the programmer serving it, and the result codes a site's programmer row
// carries after an operation.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "kova/KovaContext.h"
#include "kova/engine/Engine.h"

namespace kova::engine::production {

// Result codes of a programmer's last operation (ProgrammerRow::resultCode).
enum ResultCode : uint8_t {
    kResultNone = 0x00,
    kResultPass = 0x01,
    kResultProgramFailed = 0x10,
    kResultVerifyFailed = 0x20,
    kResultBlankCheckFailed = 0x30,
    kResultEraseFailed = 0x40,
    kResultSpecificDataFailed = 0x50,
    kResultReadFailed = 0x60,
    kResultIdentifyFailed = 0x70,
    // A batch that could not start and touched no chip: no image loaded, or no
    // batch step selected.
    kResultNoImage = 0x80,
    kResultNoBatchStep = 0x90,
};

// Whether a site's end touched its chip: a batch that could not start did not.
inline bool TouchedChip(uint8_t resultCode) { return resultCode != kResultNoImage && resultCode != kResultNoBatchStep; }

// Rows 0..SiteCount-1 of SiteFilter are the sites in use; entry s is the programmer
// index of site s, -1 for a row without programmer.
struct SiteTable {
    std::array<int32_t, Context::kMaxProgrammers> SiteFilter;
    int32_t SiteCount = 0;

    SiteTable() { SiteFilter.fill(-1); }

    // The sites in use that have a programmer, in site order.
    std::vector<Site> sites() const
    {
        std::vector<Site> used;
        for (int32_t s = 0; s < SiteCount && s < int32_t(SiteFilter.size()); ++s)
            if (SiteFilter[size_t(s)] >= 0) used.push_back({s, SiteFilter[size_t(s)]});
        return used;
    }
};

}  // namespace kova::engine::production
