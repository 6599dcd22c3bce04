/*
 * Writes go to a uniquely named temporary file, which a rename then puts in the target's place.
 * open() must succeed first, writeAt() may follow at offsets in any order, and commit() ends the
 * sequence. A failed open or write sets failed_, which blocks commit() until a later open()
 * succeeds.
 */
#include "StagedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace kova {

StagedFile::~StagedFile() { discard(); }

bool StagedFile::open(const std::filesystem::path& target)
{
    // Shared by all instances, so two threads staging the same target get different names; the
    // process id separates processes.
    static std::atomic<unsigned> counter{0};
    discard();
    target_ = target;
    failed_ = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = target;
        candidate += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // 0666 before the umask: the finished file gets the permissions of a new file.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            // A replaced file keeps its permissions.
            struct stat previous {};
            if (::stat(target.c_str(), &previous) == 0 && S_ISREG(previous.st_mode))
                ::fchmod(fd, previous.st_mode & 07777);
            fd_ = fd;
            temporary_ = candidate;
            return true;
        }
        // Only a name already taken is worth another try, with the next counter value.
        if (errno != EEXIST) break;
    }
    failed_ = true;
    return false;
}

bool StagedFile::writeAt(uint64_t offset, const void* data, size_t length)
{
    if (fd_ < 0) {
        failed_ = true;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    // pwrite may store less than asked: of 10 bytes at offset 100, a result of 4 leaves 6 to write
    // at 104.
    while (length > 0) {
        ssize_t n = ::pwrite(fd_, bytes, length, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        bytes += n;
        offset += uint64_t(n);
        length -= size_t(n);
    }
    return true;
}

bool StagedFile::commit()
{
    if (fd_ < 0 || failed_) return false;
    bool ok = ::fsync(fd_) == 0;
    // close() stands before "&& ok" so that the descriptor is released even when fsync() failed.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok) ok = ::rename(temporary_.c_str(), target_.c_str()) == 0;
    if (!ok) {
        failed_ = true;
        ::unlink(temporary_.c_str());
    }
    // An empty path keeps discard() from unlinking the name again.
    temporary_.clear();
    if (ok) {
        // Makes the rename durable; the data is already safe, so this is best effort.
        const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
        if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return ok;
}

void StagedFile::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace kova
