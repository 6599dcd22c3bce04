// Small helpers of the platform tests: temporary folders, environment overrides and
// child processes.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

namespace kova::platform::test {

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kovatest-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or with nullptr unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }

private:
    std::string name_;
    std::optional<std::string> old_;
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

inline size_t CountEntries(const std::filesystem::path& folder)
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// A forked process that runs `body`, hands its result to the parent, then waits until
// the parent lets it end (or kills it). Objects the body should hold meanwhile are
// made with `new`: the child ends with _exit, so only the process end releases them.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body)
    {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ < 0)
            std::abort();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const char result = static_cast<char>(body());
            (void)!::write(ready[1], &result, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);  // returns when the parent lets go or dies
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char result = -1;
        if (::read(ready[0], &result, 1) == 1)
            result_ = result;
        ::close(ready[0]);
    }
    ~ChildProcess() { finish(); }

    // What the body returned.
    int result() const { return result_; }
    // Lets the child end.
    void finish()
    {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Ends the child the hard way: no destructor, no clean-up.
    void kill()
    {
        ::kill(pid_, SIGKILL);
        finish();
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    int result_ = -1;
};

}  // namespace kova::platform::test
