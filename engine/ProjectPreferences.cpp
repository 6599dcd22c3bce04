// The preferences profile the engine works with.
#include "Project.h"

void CProject::loadPreferences() {}
void CProject::savePreferences() {}
