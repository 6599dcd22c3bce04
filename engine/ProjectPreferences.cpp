// The preferences profile the engine works with: the second profile of the
// user's preferences file, saved back when the engine goes away.
#include "KovaPreference.h"
#include "Project.h"
#include "kova/platform/Folders.h"

void CProject::loadPreferences()
{
    CKovaPreference store;
    // A file with a single profile still gives the user's settings; with none the
    // engine starts from the record's defaults.
    const size_t profile = store.profiles.size() >= 2 ? 1 : 0;
    if (profile < store.profiles.size()) m_context = store.profiles[profile];
}

void CProject::savePreferences()
{
    CKovaPreference store(kova::platform::TextFromPath(kova::platform::GetUserDataFolder() /
                                                       CKovaPreference::kPreferenceFileName));
    store.Save(m_context);
}
