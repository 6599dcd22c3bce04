#include "kova/emu/Trace.h"

#include <algorithm>

namespace kova::emu {

uint32_t TraceEntry::address(unsigned bytes) const
{
    uint32_t result = 0;
    for (unsigned k = 1; k <= bytes && k < headLength; ++k) result = (result << 8) | head[k];
    return result;
}

void TraceEntry::addOut(std::span<const uint8_t> bytes)
{
    const size_t keep = std::min(bytes.size(), head.size() - headLength);
    std::copy_n(bytes.begin(), keep, head.begin() + headLength);
    headLength = uint8_t(headLength + keep);
    bytesOut += bytes.size();
}

void Trace::record(const TraceEntry& entry)
{
    if (capacity_ == 0) return;
    if (entries_.size() >= capacity_) entries_.pop_front();
    entries_.push_back(entry);
}

void Trace::setCapacity(size_t capacity)
{
    capacity_ = capacity;
    while (entries_.size() > capacity_) entries_.pop_front();
}

}  // namespace kova::emu
