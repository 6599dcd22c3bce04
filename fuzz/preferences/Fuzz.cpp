// Any bytes as a preferences file: loading and saving must refuse or work, never fault.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PreferenceDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<Context::CKovaContext> profiles;
    std::string error;
    if (!kova::prefs::ParsePreferenceProfiles(bytes, profiles, &error)) return 0;
    std::string saved;
    kova::prefs::UpdatePreferenceProfiles(bytes, profiles, saved, &error);
    return 0;
}
