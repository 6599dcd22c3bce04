/*
 * Makes the workers of a run wait for one another: each listed programmer reports once, through
 * prepared() or ended(), and the last report wakes the waiting ones. One mutex guards all the
 * state, and begin() has to list the programmers before their workers report.
 */
#include "SitePreparation.h"

#include <algorithm>

namespace kova::engine::production {

void SitePreparation::begin(const std::vector<int>& programmers)
{
    std::lock_guard lock(mutex_);
    order_ = programmers;
    reported_.assign(programmers.size(), false);
    reportedCount_ = 0;
    stopAt_ = npos;
}

void SitePreparation::clear() { begin({}); }

std::size_t SitePreparation::positionOf(int programmer) const
{
    const auto found = std::find(order_.begin(), order_.end(), programmer);
    return found == order_.end() ? npos : std::size_t(found - order_.begin());
}

void SitePreparation::noteLocked(std::size_t position, bool stopsLaterSites)
{
    // Only the first report counts, so ended() after prepared() changes nothing.
    if (reported_[position]) return;
    reported_[position] = true;
    ++reportedCount_;
    // Keeps the earliest failure: with positions 3 and 1 failing, stopAt_ becomes 1 and only
    // position 0 may start.
    if (stopsLaterSites) stopAt_ = std::min(stopAt_, position);
    if (reportedCount_ == order_.size()) allPrepared_.notify_all();
}

bool SitePreparation::prepared(int programmer, bool prepared, bool stopsLaterSites)
{
    std::unique_lock lock(mutex_);
    const std::size_t position = positionOf(programmer);
    if (position == npos) return prepared;
    noteLocked(position, stopsLaterSites);
    allPrepared_.wait(lock, [this] { return reportedCount_ == order_.size(); });
    return prepared && (stopAt_ == npos || position < stopAt_);
}

void SitePreparation::ended(int programmer)
{
    std::lock_guard lock(mutex_);
    const std::size_t position = positionOf(programmer);
    if (position != npos) noteLocked(position, false);
}

}  // namespace kova::engine::production
