// Verify and read bodies. Not built yet: each body reports that and fails.
#include "Project.h"

bool CProject::threadCompareFileAndChip(int Index) { return ReportUnavailable(u"Verify"); }
bool CProject::threadConfiguredReadChip(int Index) { return ReportUnavailable(u"Read"); }
bool CProject::threadReadChip(int Index) { return ReportUnavailable(u"Read"); }
bool CProject::threadReadNandChip(const CAddressRange& range, int Index) { return ReportUnavailable(u"Read"); }
