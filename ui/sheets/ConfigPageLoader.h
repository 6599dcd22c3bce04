// Opens a settings-page plug-in from the ConfigDll folder by its bare name and
// asks it for its page (kova/ConfigPage.h). A library, once opened, stays loaded
// until the program ends: its pages' code lives in it.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "kova/ConfigPage.h"

namespace kova::ui {

// The page of `libraryFile` (a bare file name, with or without extension) in
// `folder`, or nullptr when the name is not bare, the library is missing or has
// no GetPropertyPage, or it returns no page. `why` (optional) gets the reason.
ConfigPage* LoadConfigPage(memory::memory_id* chip, Context::CKovaContext* context,
                           const std::filesystem::path& folder, std::u16string_view libraryFile,
                           std::string* why = nullptr);

// The program's "ConfigDll" folder.
std::filesystem::path ConfigPageFolder();

}  // namespace kova::ui
