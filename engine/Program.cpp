// Programming parameters and the program bodies. Not built yet: each body
// reports that and fails.
#include "Project.h"

bool CProject::threadProgram(int Index) { return ReportUnavailable(u"Program"); }
bool CProject::threadNandProgram(int Index) { return ReportUnavailable(u"Program"); }
