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

void TraceEntry::addIn(std::span<const uint8_t> bytes)
{
    const size_t keep = std::min(bytes.size(), answer.size() - answerLength);
    std::copy_n(bytes.begin(), keep, answer.begin() + answerLength);
    answerLength = uint8_t(answerLength + keep);
    bytesIn += bytes.size();
}

void Trace::record(const TraceEntry& entry)
{
    if (consumer_) consumer_(entry);
    if (capacity_ == 0) {
        ++dropped_;
        return;
    }
    if (entries_.size() >= capacity_) {
        entries_.pop_front();
        ++dropped_;
    }
    entries_.push_back(entry);
}

void Trace::setCapacity(size_t capacity)
{
    capacity_ = capacity;
    while (entries_.size() > capacity_) {
        entries_.pop_front();
        ++dropped_;
    }
}

}  // namespace kova::emu
