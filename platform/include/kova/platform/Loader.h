// Opens the system's plug-ins (chip drivers, settings pages) and looks up their exports.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace kova::platform {

enum class LoadStatus {
    Loaded,
    BadName,      // empty, or holds '/', '\\' or ".."
    NotFound,     // no such file in the folder
    OpenFailed,   // the file exists but could not be opened as a library
};

// A loaded shared library; closes it when destroyed. Move-only.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Opens the library named `bareName` in `folder`. The name is a bare file name,
    // with or without extension ("chipdrv_m25pxx", "chipdrv_m25pxx.dll" and
    // "chipdrv_m25pxx.so" all open folder/chipdrv_m25pxx.so). `error` (optional)
    // receives a one-line reason on failure.
    static DynamicLibrary open(const std::filesystem::path& folder, std::u16string_view bareName,
                               LoadStatus* status = nullptr, std::string* error = nullptr);
    // Opens a library by full path (tests and the platform's own use).
    static DynamicLibrary openPath(const std::filesystem::path& file, LoadStatus* status = nullptr,
                                   std::string* error = nullptr);

    bool isLoaded() const { return handle_ != nullptr; }
    explicit operator bool() const { return isLoaded(); }
    const std::filesystem::path& path() const { return path_; }
    void* nativeHandle() const { return handle_; }

    // The address of an export, nullptr when the library does not export it itself
    // (an export of a library it depends on does not count).
    void* symbol(const char* name) const;
    template <class Fn>
    Fn function(const char* name) const { return reinterpret_cast<Fn>(symbol(name)); }

    void close();

private:
    void* handle_ = nullptr;
    std::filesystem::path path_;
};

// True when `name` is a bare library name (no path separator, no "..", not empty).
bool IsBareLibraryName(std::u16string_view name);
// The file name a bare library name opens: extension ".dll"/".so" replaced by ".so".
std::string LibraryFileName(std::u16string_view bareName);

}  // namespace kova::platform
