// The chip-driver plug-in bound to an engine: opened by the bare name that the
// chip record gives, from the folder ChipDll beside the program; its exports are
// looked up by name at the moment of each call.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "kova/ChipExports.h"
#include "kova/platform/Loader.h"

namespace kova::engine {

class ChipLibrary {
public:
    // <module folder>/ChipDll
    static std::filesystem::path Folder();

    // Frees the library bound before, then opens `bareName` from Folder(). False
    // (nothing bound; the reason in `error`) when the name is not a bare file name
    // or the library does not open.
    bool load(std::u16string_view bareName, std::string* error = nullptr);
    void free();
    bool isBound() const;
    std::filesystem::path path() const;

    // The export, or nullptr when nothing is bound or the library lacks it.
    template <class Fn>
    Fn lookup(const chip::Export<Fn>& e) const
    {
        std::lock_guard lock(mutex_);
        return library_.function<Fn>(e.name);
    }

private:
    mutable std::mutex mutex_;
    platform::DynamicLibrary library_;
};

}  // namespace kova::engine
