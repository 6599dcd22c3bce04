// File-buffer loading and the NAND bad-block skip plan. Not built yet.
#include "Project.h"

void CProject::CheckFileOverBBcnt(unsigned imgCnt, int USBIndex) { ReportUnavailable(u"Bad-block skip plan"); }
