// The keys of a preferences profile: each names a member of the working context
// and says how its value is written in the file.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/KovaContext.h"

namespace kova::prefs {

struct PreferenceKey {
    std::string_view name;
    // Sets the member from the attribute value; nullptr when the attribute is missing
    // (numbers then read 0, flags false, texts empty).
    std::function<void(Context::CKovaContext&, const std::string* value)> load;
    // The member's value as the file writes it.
    std::function<std::string(const Context::CKovaContext&)> save;
};

// The 81 keys in the order a load reads them.
const std::vector<PreferenceKey>& PreferenceKeys();
// Written by a save (always "0") where the profile has it; not read.
constexpr std::string_view kStartupModeKey = "StartupMode";

// Value syntax: hexadecimal numbers ("0x1f", 0 as "0"), flags ("true"/"false").
uint32_t ParseHexValue(const std::string& text);
std::string HexValueText(uint32_t value);
bool ParseBoolValue(const std::string& text);

}  // namespace kova::prefs
