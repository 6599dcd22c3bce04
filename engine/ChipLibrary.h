// The chip-driver plug-in bound to a programmer: opened by the bare name that the
// chip record gives, from the folder ChipDll beside the program; its exports are
// looked up by name at the moment of each call. Programmers bound to the same
// name share one opened library (LibraryCache): it is loaded once and closed when
// the last programmer lets it go.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kova/ChipExports.h"
#include "kova/platform/Loader.h"

namespace kova::engine {

// The libraries an engine has open, by name; each held by the programmers bound to it.
class LibraryCache {
public:
    // The library of `bareName` (opened now unless a programmer holds it already);
    // nullptr (the reason in `error`) when the name is not a bare file name or the
    // library does not open.
    std::shared_ptr<const platform::DynamicLibrary> open(std::u16string_view bareName, std::string* error);
    // How often a library file was actually opened.
    int openCount() const;

private:
    mutable std::mutex mutex_;
    std::map<std::u16string, std::weak_ptr<const platform::DynamicLibrary>> open_;
    int openCount_ = 0;
};

class ChipLibrary {
public:
    // <module folder>/ChipDll
    static std::filesystem::path Folder();

    // Lets the library bound before go, then binds `bareName` through `cache`. False
    // (nothing bound; the reason in `error`) when the name is not a bare file name
    // or the library does not open.
    bool load(LibraryCache& cache, std::u16string_view bareName, std::string* error = nullptr);
    void free();
    bool isBound() const;
    std::filesystem::path path() const;

    // The export, or nullptr when nothing is bound or the library lacks it.
    template <class Fn>
    Fn lookup(const chip::Export<Fn>& e) const
    {
        std::lock_guard lock(mutex_);
        return library_ ? library_->function<Fn>(e.name) : nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const platform::DynamicLibrary> library_;
};

}  // namespace kova::engine
