/*
 * Keeps a chip driver loaded for as long as some programmer is bound to it. ChipLibrary::load
 * drops its old library, then asks the cache, which holds weak references, so the last owner to
 * let go closes the file. The cache and each binding have their own mutex.
 */
#include "ChipLibrary.h"

#include <algorithm>

#include "kova/platform/Folders.h"

namespace kova::engine {

namespace {

// "chipdrv_x", "chipdrv_x.so" and "CHIPDRV_X.dll" name one library file.
std::u16string LibraryKey(std::u16string_view bareName)
{
    std::u16string key(bareName);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; });
    // The endings come off in this order: "a.so.dll" becomes "a". A name that is nothing but an
    // ending keeps it.
    for (std::u16string_view ext : {std::u16string_view(u".dll"), std::u16string_view(u".so")})
        if (key.size() > ext.size() && key.ends_with(ext)) key.resize(key.size() - ext.size());
    return key;
}

}  // namespace

std::shared_ptr<const platform::DynamicLibrary> LibraryCache::open(std::u16string_view bareName, std::string* error)
{
    const std::u16string key = LibraryKey(bareName);
    // Held through the load, so two programmers asking at once cannot both open the file.
    std::lock_guard lock(mutex_);
    if (auto held = open_[key].lock()) return held;
    platform::LoadStatus status = platform::LoadStatus::Loaded;
    auto library = std::make_shared<platform::DynamicLibrary>(
        platform::DynamicLibrary::open(ChipLibrary::Folder(), bareName, &status, error));
    if (!library->isLoaded()) {
        // The lookup above added an empty entry for this key; a failed name must not stay in the
        // map.
        open_.erase(key);
        return nullptr;
    }
    ++openCount_;
    open_[key] = library;
    return library;
}

int LibraryCache::openCount() const
{
    std::lock_guard lock(mutex_);
    return openCount_;
}

std::filesystem::path ChipLibrary::Folder() { return platform::GetModuleFolder() / "ChipDll"; }

bool ChipLibrary::load(LibraryCache& cache, std::u16string_view bareName, std::string* error)
{
    free();
    auto library = cache.open(bareName, error);
    std::lock_guard lock(mutex_);
    library_ = std::move(library);
    return library_ != nullptr;
}

void ChipLibrary::free()
{
    // Declared before the lock and so destroyed after it: a last owner closes the library with the
    // mutex already released.
    std::shared_ptr<const platform::DynamicLibrary> released;
    std::lock_guard lock(mutex_);
    released.swap(library_);
}

bool ChipLibrary::isBound() const
{
    std::lock_guard lock(mutex_);
    return library_ != nullptr;
}

std::filesystem::path ChipLibrary::path() const
{
    std::lock_guard lock(mutex_);
    return library_ ? library_->path() : std::filesystem::path();
}

}  // namespace kova::engine
