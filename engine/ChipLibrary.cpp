#include "ChipLibrary.h"

#include "kova/platform/Folders.h"

namespace kova::engine {

std::filesystem::path ChipLibrary::Folder() { return platform::GetModuleFolder() / "ChipDll"; }

bool ChipLibrary::load(std::u16string_view bareName, std::string* error)
{
    std::lock_guard lock(mutex_);
    library_.close();
    platform::LoadStatus status = platform::LoadStatus::Loaded;
    library_ = platform::DynamicLibrary::open(Folder(), bareName, &status, error);
    return library_.isLoaded();
}

void ChipLibrary::free()
{
    std::lock_guard lock(mutex_);
    library_.close();
}

bool ChipLibrary::isBound() const
{
    std::lock_guard lock(mutex_);
    return library_.isLoaded();
}

std::filesystem::path ChipLibrary::path() const
{
    std::lock_guard lock(mutex_);
    return library_.path();
}

}  // namespace kova::engine
