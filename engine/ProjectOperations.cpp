// Project files, stand-alone download and NAND bad blocks. Not built yet: each
// step reports that and fails.
#include "Project.h"

bool CProject::NandScanBadBlock(unsigned imgCnt, int Index) { return ReportUnavailable(u"Bad-block scan"); }
bool CProject::NandCheckGAD(int Index) { return ReportUnavailable(u"Guarded-area check"); }
