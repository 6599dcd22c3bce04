// Runs of the production program on its sites: on several sites at once or on one
// site beside others. They run on the engine's one run machine (Run.h); what this
// object adds is what differs for sites: which run may start beside a running one,
// the plan the sites share, the preparation barrier of a run on several sites, the
// sites' bodies and their report sink (a site's name in front of its messages, its
// panel state, its completion).
//
// Threads: runSites and runSite come from the view's thread; the run machine claims
// the sites and prepares their plan there, before any site's worker starts; each
// worker then writes only its own programmer's slot.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "ProgrammerSlot.h"
#include "Run.h"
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
    explicit SiteRunner(CProject& project) : project_(project), bodies_(project) {}

    // False (nothing started) when refused: busy, an empty list, a programmer index
    // out of range or not connected, a programmer twice, an operation the run does
    // not serve.
    bool runSites(Operation op, const std::vector<Site>& sites) override;
    bool runSite(Operation op, const Site& site) override;
    // The programmer's start button may not start: a run holds it, a run on
    // several sites is under way, or an engine job (a file load) runs.
    bool programmerBusy(int programmer) const override;

    // The site body of an operation on a site, inside the run's frame, on the site's
    // worker.
    bool runBody(Operation op, const SiteContext& site) override;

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
    bool validSites(const std::vector<Site>& sites) const;
    // Starts the run on the sites (several: a run on several sites, beside which
    // only a blink may start); false with the "Another read or write operation"
    // message when refused.
    bool start(Operation op, const std::vector<Site>& sites, bool several);
    // The plan the sites of a run share, made on the calling thread under the run lock.
    RunPlan makePlan(RunPlan::Kind kind);
    bool siteBody(Operation op, const SiteContext& site);
    // A site's own end steps (the pass or fail LEDs when shown); its result code.
    uint8_t siteEnding(const SiteContext& site, bool ok, bool showResultLeds);

    CProject& project_;
    SiteBodies bodies_;
    std::atomic<bool> several_{false};  // a run on several sites is under way (written under the run lock)
    SitePreparation preparation_;       // the preparations of a run on several sites
};

}  // namespace kova::engine::production
