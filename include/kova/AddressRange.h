// A chip address range; the end is exclusive.
#pragma once
#include <cstdint>

namespace address_util {

struct CAddressRange {
    uint32_t start = 0;
    uint32_t end = 0;

    CAddressRange() = default;
    CAddressRange(uint32_t s, uint32_t e) : start(s), end(e) {}
    uint32_t length() const { return end - start; }
    bool operator==(const CAddressRange&) const = default;
};

}  // namespace address_util
