// The preferences profile the engine works with: the second profile of the
// user's preferences file, saved back when the engine goes away.
#include "KovaPreference.h"
#include "Project.h"
#include "UserPrompt.h"
#include "kova/platform/Folders.h"
#include "kova/platform/TextCodec.h"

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
    // The program log has the reason too (the store writes it); the user learns that
    // the settings of this session are lost before the program goes on or ends.
    if (!store.Save(m_context))
        kova::ShowMessageBox(u"Warning: The settings were not saved in " + store.path + u": " +
                                 kova::platform::Utf8ToUtf16(store.error),
                             u"Kovatron", kova::UserPrompt::Buttons::Ok, kova::UserPrompt::Icon::Warning);
}
