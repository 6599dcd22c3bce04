#include "KovaPreference.h"

#include <filesystem>

#include "ImageText.h"
#include "PreferenceDocument.h"
#include "kova/lib/logsink.h"
#include "kova/platform/Folders.h"

namespace fs = std::filesystem;
using kova::platform::PathFromText;

CKovaPreference::CKovaPreference()
    : path(kova::platform::TextFromPath(kova::platform::GetUserDataFolder() / kPreferenceFileName))
{
    PrepareFolders();
    loaded = Load();
}

CKovaPreference::CKovaPreference(std::u16string filePath) : path(std::move(filePath)) {}

void CKovaPreference::PrepareFolders()
{
    const fs::path userFolder = kova::platform::GetUserDataFolder();
    kova::platform::EnsureFolder(userFolder);
    const fs::path commonFolder = kova::platform::GetCommonDataFolder();
    for (const char* name : {kPreferenceFileName, kProgrammerIniFileName}) {
        // A missing seed or a failed copy is passed over. The copy arrives whole or
        // not at all (a full disk): the next start seeds the file again.
        std::error_code missing;
        if (fs::exists(fs::symlink_status(userFolder / name, missing))) continue;
        std::string seed, reason;
        if (kova::image::ReadWholeFile(commonFolder / name, seed, &reason) &&
            kova::platform::WriteFileAtomically(userFolder / name, seed.data(), seed.size(), &reason))
            continue;
        log_level_add_ascii(0, "\t\t%s: %s", name, reason.c_str());
    }
}

bool CKovaPreference::Load()
{
    profiles.clear();
    std::string bytes;
    if (!kova::image::ReadWholeFile(PathFromText(path), bytes, &error) ||
        !kova::prefs::ParsePreferenceProfiles(bytes, profiles, &error)) {
        log_level_add_ascii(0, "\t\tKovaPreference.xml: %s", error.c_str());
        return false;
    }
    return true;
}

const Context::CKovaContext* CKovaPreference::Profile(size_t index)
{
    if (index < profiles.size()) return &profiles[index];
    error = "The preferences file holds no profile " + std::to_string(index + 1) + " (it holds " +
            std::to_string(profiles.size()) + ").";
    return nullptr;
}

bool CKovaPreference::Save(const Context::CKovaContext& context)
{
    return WriteFile({context});
}

bool CKovaPreference::WriteFile(const std::vector<Context::CKovaContext>& contexts)
{
    std::string bytes;
    std::string updated;
    const fs::path file = PathFromText(path);
    // A file that would not change is left as it is: no write, no wait for the disk.
    const bool saved =
        kova::image::ReadWholeFile(file, bytes, &error) &&
        kova::prefs::UpdatePreferenceProfiles(bytes, contexts, updated, &error) &&
        (updated == bytes || kova::platform::WriteFileAtomically(file, updated.data(), updated.size(), &error));
    if (!saved) {
        loaded = false;
        log_level_add_ascii(0, "\t\tKovaPreference.xml: %s", error.c_str());
    }
    return saved;
}
