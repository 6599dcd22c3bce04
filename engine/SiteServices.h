// What an engine that serves every programmer asks of its site layer
// (engine/production/, which builds on this core and is never included by it):
// the runs on sites and their report sink, and the ways in which a site differs
// from the main program's one programmer (identification, the bus command rows,
// the NAND image load, the firmware table). An engine that serves one programmer
// has none.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "BusSetup.h"
#include "ProgrammerSlot.h"
#include "Run.h"
#include "kova/ChipRecord.h"
#include "kova/engine/Engine.h"

namespace kova::engine {

class CProject;

class SiteServices : public RunReportSink {
public:
    // ---- runs (see SiteRunner): false when refused
    virtual bool runSites(Operation op, const std::vector<Site>& sites) = 0;
    virtual bool runSite(Operation op, const Site& site) = 0;
    // The programmer's start button may not start a run now.
    virtual bool programmerBusy(int programmer) const = 0;
    // The site body of an operation on a site, inside the run's frame.
    virtual bool runBody(Operation op, const SiteContext& site) = 0;

    // ---- a site's own ways
    virtual bool readIds(std::vector<memory::memory_id>& match, int index) = 0;
    virtual bool readIdsFromStartMode(std::vector<memory::memory_id>& match, int index) = 0;
    virtual bool identifyBeforeOperation(int index) = 0;
    virtual const CommandRowTable& commandRows() const = 0;
    // Loads the SPI-NAND image the production program's image dialog chose.
    virtual bool loadNandFile(const std::u16string& path) = 0;
    // Why a site's programmer firmware does not suit this software (empty: it does).
    virtual std::u16string firmwareUnsuitability(const Site& site) const = 0;
};

// The site layer of an engine that serves every programmer (made by engine/production/).
std::unique_ptr<SiteServices> MakeSiteServices(CProject& project);

}  // namespace kova::engine
