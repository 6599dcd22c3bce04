// Any bytes as a preferences file: loading and saving must refuse or work, never
// fault, and a file saved from the profiles it held loads back to the same values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "PreferenceDocument.h"
#include "PreferenceKeys.h"
#include "kova/platform/TextCodec.h"

namespace {

// Two profiles whose names differ only in letter case both write into each of the
// two elements, so only files with distinct names keep every value.
bool namesAreDistinct(const std::vector<Context::CKovaContext>& profiles)
{
    for (size_t i = 0; i < profiles.size(); ++i)
        for (size_t k = i + 1; k < profiles.size(); ++k)
            if (kova::platform::EqualsNoCase(profiles[i].profileName, profiles[k].profileName)) return false;
    return true;
}

bool sameValues(const Context::CKovaContext& a, const Context::CKovaContext& b)
{
    if (a.profileName != b.profileName) return false;
    for (const auto& key : kova::prefs::PreferenceKeys())
        if (key.save(a) != key.save(b)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<Context::CKovaContext> profiles;
    std::string error;
    if (!kova::prefs::ParsePreferenceProfiles(bytes, profiles, &error)) return 0;
    std::string saved;
    if (!kova::prefs::UpdatePreferenceProfiles(bytes, profiles, saved, &error) || !namesAreDistinct(profiles))
        return 0;
    std::vector<Context::CKovaContext> reloaded;
    if (!kova::prefs::ParsePreferenceProfiles(saved, reloaded, &error)) std::abort();
    if (reloaded.size() != profiles.size()) std::abort();
    for (size_t i = 0; i < profiles.size(); ++i)
        if (!sameValues(profiles[i], reloaded[i])) std::abort();
    return 0;
}
