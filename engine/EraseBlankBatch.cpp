// Whole-chip blank check and erase, and the batch sequences. Not built yet:
// each body reports that and fails.
#include "Project.h"

bool CProject::threadBlankCheck(int Index) { return ReportUnavailable(u"Blank check"); }
bool CProject::threadEraseWholeChip(int Index) { return ReportUnavailable(u"Erase"); }
bool CProject::threadPredefinedBatchSequences(int Index) { return ReportUnavailable(u"Batch"); }
bool CProject::threadPredefinedNandBatchSequences(int Index) { return ReportUnavailable(u"Batch"); }
