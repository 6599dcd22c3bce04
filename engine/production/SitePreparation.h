// The preparations of a run on several sites: every site identifies its chip and
// starts its driver on its own worker, all at once, and no site's body starts
// before every site's preparation has ended. A site whose driver could not be
// started stops the sites listed after it (they start nothing); sites before it
// run, and a site whose chip was not found fails alone.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace kova::engine::production {

class SitePreparation {
public:
    // A new run on these programmers, in the order of the run's site list.
    void begin(const std::vector<int>& programmers);
    // The preparation of a programmer has ended; `stopsLaterSites`: its driver could
    // not be started. Waits until every site of the run has ended its preparation;
    // true when the programmer's body may start (it was prepared and no site before
    // it stopped the run). Outside a run on several sites: `prepared` at once.
    bool prepared(int programmer, bool prepared, bool stopsLaterSites);
    // A site that ends without reaching the end of its preparation (no connection,
    // no chip, no worker) counts as prepared, unsuccessfully, without stopping others.
    void ended(int programmer);
    void clear();

private:
    // Position of the programmer in the run's list; npos when it is not in the run.
    std::size_t positionOf(int programmer) const;
    void noteLocked(std::size_t position, bool stopsLaterSites);

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::mutex mutex_;
    std::condition_variable allPrepared_;
    std::vector<int> order_;
    std::vector<bool> reported_;
    std::size_t reportedCount_ = 0;
    std::size_t stopAt_ = npos;  // the first site whose driver could not start
};

}  // namespace kova::engine::production
