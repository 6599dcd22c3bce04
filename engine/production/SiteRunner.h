// Runs of the production program on its sites: on several sites at once or on one
// site beside others. The engine's bodies run unchanged; what differs between the
// programs is this object, which is also the bodies' report sink (a site's name
// in front of its messages, its panel state, its completion).
//
// Threads: runSites and runSite come from the view's thread. They claim the sites
// and prepare what the sites share there, before any site's worker starts; each
// worker then writes only its own programmer's slot. Completion ANDs the site's
// outcome into the run's result and counts finished sites under one lock, and the
// last site to finish ends the run.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "ProgrammerSlot.h"
#include "SiteBodies.h"
#include "SitePreparation.h"
#include "SiteServices.h"
#include "kova/engine/Engine.h"

namespace kova::engine {
class CProject;
}

namespace kova::engine::production {

class SiteRunner final : public SiteServices {
public:
    explicit SiteRunner(CProject& project) : project_(project), bodies_(project, *this) {}

    // False (nothing started) when refused: busy, an empty list, a programmer index
    // out of range or not connected, a programmer twice, an operation the run does
    // not serve.
    bool runSites(Operation op, const std::vector<Site>& sites) override;
    bool runSite(Operation op, const Site& site) override;
    // A site run occupies some programmer.
    bool active() const override;
    // The programmer's start button may not start: a run holds it, a run on
    // several sites is under way, or an engine job (a file load) runs.
    bool programmerBusy(int programmer) const override;

    // The site body of an operation on a programmer, inside the run's frame, on the
    // site's worker.
    bool runBody(Operation op, int programmer) override;

    bool readIds(std::vector<memory::memory_id>& match, int index) override;
    bool readIdsFromStartMode(std::vector<memory::memory_id>& match, int index) override;
    bool identifyBeforeOperation(int index) override;
    const CommandRowTable& commandRows() const override;
    bool loadNandFile(const std::u16string& path) override;
    std::u16string firmwareUnsuitability(const Site& site) const override;

    std::u16string decorate(const std::u16string& text) const override;
    void siteStatus(int programmer, const std::u16string& text, SiteState state) override;
    void siteCompleted(int programmer, bool ok) override;
    void chipProgrammed(int programmer) override;
    bool sitePrepared(int programmer, bool prepared, bool driverFailed) override;

private:
    // What the sites of a run share, by the operation that needs it.
    enum class Plan { None, Program, Batch, Download };
    static Plan planOf(Operation op);

    bool validSites(const std::vector<Site>& sites) const;
    // Claims the sites (their busy flags, the run's counts) and prepares the plan;
    // false with the "Another read or write operation" message when refused.
    bool claim(Operation op, const std::vector<Site>& sites, bool several);
    void preparePlan(Operation op);
    void start(Operation op, const Site& site);
    void runOne(Operation op, const Site& site);
    bool siteBody(Operation op, const Site& site);
    void finish(const Site& site, bool ok);

    CProject& project_;
    SiteBodies bodies_;
    mutable std::mutex mutex_;
    int active_ = 0;         // claimed sites not finished yet
    bool several_ = false;   // a run on several sites is under way
    Plan plan_ = Plan::None; // the plan the running sites share
    bool planOk_ = true;     // the plan could be made (the project to download was read)
    SitePreparation preparation_;  // the preparations of a run on several sites
};

}  // namespace kova::engine::production
