#include "kova/platform/Instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "PlatformInternal.h"
#include "kova/platform/TextCodec.h"

namespace kova::platform {
namespace {

constexpr std::string_view kEnginePrefix = "engine-";
constexpr std::string_view kLockSuffix = ".lock";

// The runtime folder when it can be used safely: a real folder of this user that
// nobody else may write to (lock files in a folder others control could be
// replaced under us).
std::optional<std::string> UsableRuntimeFolder()
{
    std::string folder;
    if (auto dir = detail::EnvironmentText("KOVATRON_RUNTIME_DIR"))
        folder = *dir;
    else if (auto xdg = detail::EnvironmentText("XDG_RUNTIME_DIR"))
        folder = *xdg + "/kovatron";
    else
        folder = "/tmp/kovatron-" + std::to_string(::geteuid());
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 022) != 0)
        return std::nullopt;
    return folder;
}

// A lock-file name made only of safe characters, so a name can never leave the folder.
std::string LockFileName(std::string_view prefix, std::string_view name)
{
    std::string file(prefix);
    for (char c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        file.push_back(safe ? c : '_');
    }
    return file.append(kLockSuffix);
}

int OpenLockFile(const std::string& path, int flags)
{
    return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool SameFile(int fd, const std::string& path)
{
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// A program name compared the way the system's programs are named: letter case and
// a ".exe" ending do not count.
std::string ProgramKey(std::string_view name)
{
    std::string key = ToLowerAscii(name);
    if (key.size() >= 4 && key.compare(key.size() - 4, 4, ".exe") == 0)
        key.resize(key.size() - 4);
    return key;
}

bool ProcessHasName(const std::filesystem::path& processFolder, const std::string& wanted)
{
    std::string comm;
    if (std::ifstream stream(processFolder / "comm"); std::getline(stream, comm) && ProgramKey(comm) == wanted)
        return true;
    std::error_code failure;
    std::string exe = std::filesystem::read_symlink(processFolder / "exe", failure).filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return !failure && ProgramKey(exe) == wanted;
}

}  // namespace

std::string RuntimeFolder()
{
    return UsableRuntimeFolder().value_or(std::string());
}

SingleInstanceLock::SingleInstanceLock(std::string_view name)
{
    const auto folder = UsableRuntimeFolder();
    if (folder)
        fd_ = OpenLockFile(*folder + "/" + LockFileName("instance-", name), O_RDWR | O_CREAT);
    if (fd_ < 0) {
        // Without a lock file nothing can be guarded: run, as without named objects.
        acquired_ = true;
        return;
    }
    // The kernel drops an flock when its holder ends in any way, a crash included.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        acquired_ = true;
        return;
    }
    acquired_ = errno != EWOULDBLOCK;
    ::close(fd_);
    fd_ = -1;
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool SingleInstanceLock::acquired() const
{
    return acquired_;
}

struct EngineCounterEntry::Impl {
    int fd = -1;
    std::string path;
};

// Each engine holds an flock on a lock file of its own; the count is the number of
// those files whose lock is held, so an engine whose process died stops counting.
EngineCounterEntry::EngineCounterEntry() : impl_(std::make_unique<Impl>())
{
    const auto folder = UsableRuntimeFolder();
    if (!folder)
        return;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && impl_->fd < 0; ++attempt) {
        const std::string id = std::to_string(::getpid()) + "-" + std::to_string(random()) + std::to_string(random());
        // The file is locked before it appears under its counted name, so a counter
        // never takes a new entry for one left by a crash.
        const std::string temporary = *folder + "/.pending-" + id;
        const int fd = OpenLockFile(temporary, O_RDWR | O_CREAT | O_EXCL);
        if (fd < 0)
            continue;
        const std::string path = *folder + "/" + LockFileName(kEnginePrefix, id);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::link(temporary.c_str(), path.c_str()) == 0) {
            impl_->fd = fd;
            impl_->path = path;
        } else {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
    }
}

EngineCounterEntry::~EngineCounterEntry()
{
    if (impl_->fd < 0)
        return;
    ::unlink(impl_->path.c_str());
    ::close(impl_->fd);
}

int CountLiveEngines()
{
    const auto folder = UsableRuntimeFolder();
    if (!folder)
        return 0;
    DIR* dir = ::opendir(folder->c_str());
    if (!dir)
        return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kEnginePrefix) || !name.ends_with(kLockSuffix))
            continue;
        const std::string path = *folder + "/" + std::string(name);
        const int fd = OpenLockFile(path, O_RDONLY);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                ++count;
        } else if (SameFile(fd, path)) {
            ::unlink(path.c_str());  // left by an engine whose process died
        }
        ::close(fd);
    }
    ::closedir(dir);
    return count;
}

bool IsProcessRunning(std::string_view programName)
{
    const std::string wanted = ProgramKey(programName);
    if (wanted.empty())
        return false;
    std::error_code failure;
    for (std::filesystem::directory_iterator it("/proc", failure), end; !failure && it != end;
         it.increment(failure)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") == std::string::npos && ProcessHasName(it->path(), wanted))
            return true;
    }
    return false;
}

}  // namespace kova::platform
