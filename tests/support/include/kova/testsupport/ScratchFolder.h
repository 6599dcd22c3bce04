// A fresh folder per test and environment overrides for its life.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kova::test {

// A new, empty folder of its own (mkdtemp under the temporary folder), removed with
// everything in it when the object goes. Sub-folders named at construction are made.
class ScratchFolder {
public:
    explicit ScratchFolder(std::initializer_list<const char*> subFolders = {})
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kovatest-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::filesystem::filesystem_error("mkdtemp", pattern, {});
        path_ = pattern;
        for (const char* sub : subFolders) std::filesystem::create_directories(path_ / sub);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The process's current folder for the life of the object.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// Sets (or with nullptr unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ScopedEnv(const char* name, const std::filesystem::path& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Several overrides for the life of the object (a fixture's member), undone last
// first, so a later override of the same variable gives way to the earlier one.
class ScopedEnvSet {
public:
    ScopedEnvSet() = default;
    ~ScopedEnvSet() { clear(); }
    ScopedEnvSet(const ScopedEnvSet&) = delete;
    ScopedEnvSet& operator=(const ScopedEnvSet&) = delete;

    void set(const char* name, const char* value) { entries_.push_back(std::make_unique<ScopedEnv>(name, value)); }
    void set(const char* name, const std::filesystem::path& value) { set(name, value.c_str()); }
    void unset(const char* name) { set(name, static_cast<const char*>(nullptr)); }
    void clear()
    {
        while (!entries_.empty()) entries_.pop_back();
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> entries_;
};

inline std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& file, const std::string& content)
{
    std::ofstream(file, std::ios::binary) << content;
}

// A FIFO at `file` with no writer: a reader that opens it in the ordinary way waits
// for ever.
inline std::filesystem::path MakeFifo(const std::filesystem::path& file)
{
    if (::mkfifo(file.c_str(), 0600) != 0) throw std::filesystem::filesystem_error("mkfifo", file, {});
    return file;
}

inline size_t CountEntries(const std::filesystem::path& folder)
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

}  // namespace kova::test
