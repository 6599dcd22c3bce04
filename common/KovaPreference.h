// The user's settings: "KovaPreference.xml" in the user data folder, one profile
// per element, read into working contexts and written back from them.
#pragma once
#include <string>
#include <vector>

#include "kova/KovaContext.h"

class CKovaPreference {
public:
    static constexpr const char* kPreferenceFileName = "KovaPreference.xml";
    static constexpr const char* kProgrammerIniFileName = "KovatronProgrammer.ini";

    // The user's preferences file: prepares the folders and loads every profile.
    CKovaPreference();
    // A store of the given file for saving only: no folder preparation, no load.
    explicit CKovaPreference(std::u16string filePath);

    // Creates the user data folder and copies the two seed files from the common
    // data folder into it, never over a file that is there already.
    void PrepareFolders();
    // Reads every profile into `profiles`; on failure there are none.
    bool Load();
    // Writes the context's values into its profile (matched by profileName).
    bool Save(const Context::CKovaContext& context);
    // Writes each context into the attributes its profile element already has;
    // the file is replaced only when the new one is complete, and only when its
    // text changes. A missing file is not created.
    bool WriteFile(const std::vector<Context::CKovaContext>& contexts);

    // The profile at `index` (0-based), or nullptr with the reason in `error` when
    // the file holds fewer profiles.
    const Context::CKovaContext* Profile(size_t index);

    bool loaded = false;     // the last load succeeded; cleared by a failed save
    std::u16string path;     // full path of the preferences file
    std::vector<Context::CKovaContext> profiles;  // in file order
    std::string error;       // why the last load or save failed
};
