/*
 * Opens a page library, fetches its page through the exported function and parks the library in a
 * list that is never emptied. LoadConfigPage stops at the first step that fails and reports it
 * through `why`.
 */
#include "ConfigPageLoader.h"

#include <mutex>
#include <vector>

#include "kova/platform/Folders.h"
#include "kova/platform/Loader.h"

namespace kova::ui {

namespace {
// Every library a page came from (or was asked for), open for the program's life.
void KeepLoaded(platform::DynamicLibrary library)
{
    static std::mutex mutex;
    // Never deleted, so no destructor at program exit closes a library whose page code may still
    // be in use.
    static auto* kept = new std::vector<platform::DynamicLibrary>;
    std::lock_guard lock(mutex);
    kept->push_back(std::move(library));
}
}  // namespace

ConfigPage* LoadConfigPage(memory::memory_id* chip, Context::CKovaContext* context,
                           const std::filesystem::path& folder, std::u16string_view libraryFile, std::string* why)
{
    platform::LoadStatus status = platform::LoadStatus::Loaded;
    std::string error;
    platform::DynamicLibrary library = platform::DynamicLibrary::open(folder, libraryFile, &status, &error);
    if (!library) {
        if (why) *why = status == platform::LoadStatus::BadName ? "not a bare library name" : error;
        return nullptr;
    }
    const auto getPage = library.function<GetPropertyPage_t>(kGetPropertyPageExport);
    ConfigPage* page = getPage ? getPage(chip, context) : nullptr;
    if (why && !getPage) *why = "no GetPropertyPage export";
    else if (why && !page) *why = "the library gave no page";
    // Must follow the lookup and the call, as the move gives the handle away. A library that gave
    // no page is kept too.
    KeepLoaded(std::move(library));
    return page;
}

std::filesystem::path ConfigPageFolder() { return platform::GetModuleFolder() / "ConfigDll"; }

}  // namespace kova::ui
