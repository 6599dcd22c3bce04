// The preferences file's content: UTF-16LE XML whose root element holds one
// element per profile, the profile's settings as its attributes.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kova/KovaContext.h"

namespace kova::prefs {

// Reads every profile of a file's bytes into `profiles` (replaced on success).
// False, with the reason in `error`, for bytes that are not UTF-16 XML with a root
// element.
bool ParsePreferenceProfiles(std::string_view fileBytes, std::vector<Context::CKovaContext>& profiles,
                             std::string* error);

// Writes each context's values into the attributes that its profile element (the
// element named like its profileName, any letter case) already has, and gives the
// new file bytes: UTF-16LE, no byte-order mark, no declaration, tab indentation.
bool UpdatePreferenceProfiles(std::string_view fileBytes, const std::vector<Context::CKovaContext>& contexts,
                              std::string& newFileBytes, std::string* error);

}  // namespace kova::prefs
