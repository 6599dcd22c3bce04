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
    if (ring_.size() < capacity_) {
        // Room for the usual capacity at once: growing by copies would write every
        // entry again and touch twice the memory.
        if (ring_.empty()) ring_.reserve(std::min(capacity_, kDefaultCapacity));
        ring_.push_back(entry);
        return;
    }
    ++dropped_;
    if (ring_.empty()) return;
    ring_[oldest_] = entry;
    if (++oldest_ == ring_.size()) oldest_ = 0;
}

std::vector<TraceEntry> Trace::entries() const
{
    std::vector<TraceEntry> result;
    result.reserve(ring_.size());
    result.insert(result.end(), ring_.begin() + long(oldest_), ring_.end());
    result.insert(result.end(), ring_.begin(), ring_.begin() + long(oldest_));
    return result;
}

void Trace::setCapacity(size_t capacity)
{
    // Oldest first again, then the oldest beyond the new capacity go.
    std::rotate(ring_.begin(), ring_.begin() + long(oldest_), ring_.end());
    oldest_ = 0;
    if (ring_.size() > capacity) {
        dropped_ += ring_.size() - capacity;
        ring_.erase(ring_.begin(), ring_.begin() + long(ring_.size() - capacity));
    }
    capacity_ = capacity;
}

}  // namespace kova::emu
