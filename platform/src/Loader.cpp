/*
 * Loads shared libraries by bare name or by path and looks up their exports. DynamicLibrary::open
 * checks the name, turns it into a file name in the given folder and passes it to openPath, which
 * returns an owning object, or an empty one with a status and text. The handle has one owner and
 * is closed with it, so addresses from symbol must not be used after that.
 */
#include "kova/platform/Loader.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "PlatformInternal.h"
#include "kova/platform/TextCodec.h"

namespace kova::platform {
namespace {

// Both outputs are optional. Line breaks become spaces so that a loader message stays on one line;
// success reports an empty text.
void Report(LoadStatus value, std::string text, LoadStatus* status, std::string* error)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (status)
        *status = value;
    if (error)
        *error = std::move(text);
}

bool EndsWithNoCase(std::string_view text, std::string_view ending)
{
    return text.size() >= ending.size() && EqualsNoCase(text.substr(text.size() - ending.size()), ending);
}

}  // namespace

namespace detail {

void* FindOwnExport(void* handle, const char* name)
{
    if (!handle || !name)
        return nullptr;
    void* address = dlsym(handle, name);
    if (!address)
        return nullptr;
    // dlsym also searches the module's dependencies: an export found there is not
    // this module's own (a plug-in lacking it must not borrow a library's).
    link_map* own = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || !own)
        return nullptr;
    // dladdr1 names the loaded object that contains the address; only a match with the handle's
    // own link map counts as this module's export.
    Dl_info info{};
    link_map* holder = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != own)
        return nullptr;
    return address;
}

}  // namespace detail

bool IsBareLibraryName(std::u16string_view name)
{
    // Any ".." is refused, even inside a name such as "a..b". An embedded null would cut the path
    // short once it is passed on as a C string.
    return !name.empty() && name.find_first_of(u"/\\", 0, 2) == std::u16string_view::npos &&
           name.find(u"..") == std::u16string_view::npos && name.find(u'\0') == std::u16string_view::npos;
}

// Strips at most one ending, in any letter case: "Scope.DLL" and "Scope" both give "Scope.so".
std::string LibraryFileName(std::u16string_view bareName)
{
    std::string name = Utf16ToUtf8(bareName);
    for (std::string_view extension : {".dll", ".so"}) {
        if (EndsWithNoCase(name, extension)) {
            name.resize(name.size() - extension.size());
            break;
        }
    }
    return name + ".so";
}

DynamicLibrary::~DynamicLibrary()
{
    close();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_))
{
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    // Without this test a self-move would close the library it is meant to keep.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

DynamicLibrary DynamicLibrary::open(const std::filesystem::path& folder, std::u16string_view bareName,
                                    LoadStatus* status, std::string* error)
{
    if (!IsBareLibraryName(bareName)) {
        Report(LoadStatus::BadName, "refused library name \"" + Utf16ToUtf8(bareName) + "\": not a bare file name",
               status, error);
        return {};
    }
    return openPath(folder / LibraryFileName(bareName), status, error);
}

DynamicLibrary DynamicLibrary::openPath(const std::filesystem::path& file, LoadStatus* status, std::string* error)
{
    std::error_code failure;
    // An absolute path keeps dlopen from searching the library path for a bare name.
    const std::filesystem::path full = std::filesystem::absolute(file, failure);
    if (failure || !std::filesystem::exists(full, failure)) {
        Report(LoadStatus::NotFound, "library not found: " + file.string(), status, error);
        return {};
    }
    DynamicLibrary library;
    // RTLD_NOW makes unresolved symbols fail here rather than at a first call; RTLD_LOCAL keeps
    // the library's symbols from satisfying those of libraries loaded later.
    library.handle_ = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle_) {
        // Read once and kept, because dlerror clears its message when called.
        const char* reason = dlerror();
        Report(LoadStatus::OpenFailed, std::string("not a loadable library: ") + (reason ? reason : full.c_str()),
               status, error);
        return {};
    }
    library.path_ = full;
    Report(LoadStatus::Loaded, {}, status, error);
    return library;
}

void* DynamicLibrary::symbol(const char* name) const
{
    return detail::FindOwnExport(handle_, name);
}

void DynamicLibrary::close()
{
    if (handle_)
        dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
}

}  // namespace kova::platform
