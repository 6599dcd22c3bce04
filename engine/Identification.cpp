// Chip identification. Not built yet: every step reports that and fails, so no
// operation runs on an unchecked chip.
#include "EngineLog.h"
#include "Project.h"

bool CProject::IdentifyChipBeforeOperation(int Index)
{
    log_level_add_ascii(0, "CProject::IdentifyChipBeforeOperation(Index=%d)", Index);
    return ReportUnavailable(u"Chip identification");
}

bool CProject::IsS25FL128Chip(int Index) { return ReportUnavailable(u"Chip identification"); }
