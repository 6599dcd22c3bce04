// Identification of the chip behind one site's programmer, as the production
// program does it: the chip record's own ID command first (detection), or the
// standard ID methods with the Zell's socket retries (the check before an
// operation). Every method works on the site's own programmer and record; the
// raw ID exchanges of all sites never interleave (CFlashIdentifier::ReadID).
#pragma once
#include <vector>

#include "kova/ChipRecord.h"

namespace kova::engine {
class CProject;
}

namespace kova::engine::production {

// The chips that answer on programmer `index` (detection and the batch's identify
// step). True when one matched; a chip reached without an ID command leaves `match`
// as it was and answers true.
bool ReadSiteIds(CProject& project, std::vector<memory::memory_id>& match, int index);
// The identification made before an operation on the site.
bool ReadSiteIdsFromStartMode(CProject& project, std::vector<memory::memory_id>& match, int index);
// The chip on the programmer is the chip of its record (reports the failure when the
// batch's identify step is chosen).
bool IdentifySiteChipBeforeOperation(CProject& project, int index);
// Selects a programmer's target memory and keeps it as the programmer's target.
void SetTargetFlash(CProject& project, uint16_t mode, int index);

}  // namespace kova::engine::production
