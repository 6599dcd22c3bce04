// Files that cannot be written or reached: a full disk, a read-only folder, a folder
// that cannot be searched.
#pragma once
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace kova::test {

// A full disk: files this process writes cannot grow beyond `bytes` for the life of
// the object (RLIMIT_FSIZE, which holds for root too). A write that crosses the
// limit writes what fits and the next one fails with EFBIG, as a disk that fills
// fails with ENOSPC. The limit holds for the whole process: set it only while no
// other thread writes a file (an idle engine).
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousSignal_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousSignal_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous_{};
    sighandler_t previousSignal_ = SIG_DFL;
};

// A folder that cannot be written or searched, for the calling thread and the life
// of the object: writing taken, the folder and the files in it lose their write
// permissions; searching taken, nothing in the folder can be reached by name. A
// process that runs as root (whom permissions do not stop) looks at files as an
// unprivileged user on this thread, and the folders above it (and a folder that
// can still be searched) let that user pass.
class ScopedFolderPermissions {
public:
    enum class Taken { Writing, Searching };
    ScopedFolderPermissions(const std::filesystem::path& folder, Taken what)
    {
        namespace fs = std::filesystem;
        const fs::perms taken = what == Taken::Writing
                                    ? fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write
                                    : fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        keep(folder, fs::status(folder).permissions() & ~taken);
        if (what == Taken::Writing)
            for (const fs::directory_entry& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file()) keep(entry.path(), entry.status().permissions() & ~taken);
        if (::geteuid() != 0) return;
        for (fs::path above = folder; above.has_relative_path(); above = above.parent_path()) {
            if (above == folder && what == Taken::Searching) continue;
            const fs::perms mode = fs::status(above).permissions();
            if ((mode & fs::perms::others_exec) == fs::perms::none) keep(above, mode | fs::perms::others_exec);
        }
        constexpr unsigned kNobody = 65534;  // user nobody, group nogroup
        previousGroup_ = ::setfsgid(kNobody);
        previousUser_ = ::setfsuid(kNobody);
        changedUser_ = true;
    }
    ~ScopedFolderPermissions()
    {
        if (changedUser_) {
            ::setfsuid(previousUser_);
            ::setfsgid(previousGroup_);
        }
        std::error_code ignored;
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
            std::filesystem::permissions(it->first, it->second, ignored);
    }
    ScopedFolderPermissions(const ScopedFolderPermissions&) = delete;
    ScopedFolderPermissions& operator=(const ScopedFolderPermissions&) = delete;

private:
    void keep(const std::filesystem::path& path, std::filesystem::perms now)
    {
        kept_.emplace_back(path, std::filesystem::status(path).permissions());
        std::filesystem::permissions(path, now);
    }

    std::vector<std::pair<std::filesystem::path, std::filesystem::perms>> kept_;
    uid_t previousUser_ = 0;
    gid_t previousGroup_ = 0;
    bool changedUser_ = false;
};

// A read-only folder (its files too).
class ScopedReadOnlyFolder : public ScopedFolderPermissions {
public:
    explicit ScopedReadOnlyFolder(const std::filesystem::path& folder) : ScopedFolderPermissions(folder, Taken::Writing)
    {
    }
};

}  // namespace kova::test
