/*
 * Keeps recorded frames in a bounded ring built from blocks, passing each new one to the consumer
 * first if one is set. An entry holds only the first bytes of each direction but counts them all.
 * Once the ring is full, each new entry overwrites the oldest.
 */
#include "kova/emu/Trace.h"

#include <algorithm>

namespace kova::emu {

uint32_t TraceEntry::address(unsigned bytes) const
{
    // head[0] is skipped: 03 01 02 03 with three bytes gives 0x010203. A shorter head contributes
    // only the bytes it holds.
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
    store(entry);
}

void Trace::store(const TraceEntry& entry)
{
    if (size_ < capacity_) {
        if (size_ % kBlockEntries == 0) blocks_.emplace_back().reserve(kBlockEntries);
        blocks_.back().push_back(entry);
        ++size_;
        return;
    }
    ++dropped_;
    // With a capacity of zero there is no slot to overwrite, so the entry is only counted.
    if (size_ == 0) return;
    at(oldest_) = entry;
    if (++oldest_ == size_) oldest_ = 0;
}

std::vector<TraceEntry> Trace::entries() const
{
    std::vector<TraceEntry> result;
    result.reserve(size_);
    for (size_t k = 0; k < size_; ++k) result.push_back(at((oldest_ + k) % size_));
    return result;
}

void Trace::setCapacity(size_t capacity)
{
    // The newest entries that fit, oldest first again.
    auto kept = entries();
    const size_t drop = kept.size() > capacity ? kept.size() - capacity : 0;
    dropped_ += drop;
    blocks_.clear();
    size_ = 0;
    oldest_ = 0;
    capacity_ = capacity;
    // Goes through store(), not record(), so the consumer does not get these entries twice.
    for (auto e = kept.begin() + long(drop); e != kept.end(); ++e) store(*e);
}

}  // namespace kova::emu
