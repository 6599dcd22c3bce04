#include "kova/platform/AtomicFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <random>

namespace kova::platform {

namespace {
std::string reason(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error) + ".";
}
}  // namespace

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

bool AtomicFileWriter::open(const std::filesystem::path& target, std::string* error)
{
    discard();
    if (target.empty() || !target.has_filename()) {
        if (error) *error = "Cannot create the file: no file name.";
        return false;
    }
    // The target's name must fit the folder: the file is refused now, not after it was written.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax > 0 && target.filename().native().size() > size_t(nameMax)) {
        if (error) *error = reason("Cannot create the file", ENAMETOOLONG);
        return false;
    }
    target_ = target;
    // A fresh, unguessable name of its own beside the target (short, so that any
    // name the folder takes can be written), never an existing file or a link: a
    // file of an earlier writer is neither taken nor removed.
    static std::atomic<unsigned> serial{0};
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temporary_ = folder / (".kovatron.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" +
                               std::to_string(random()));
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        if (error) *error = reason("Cannot create the file", errno);
        temporary_.clear();
        return false;
    }
    // A replaced file keeps its permissions.
    struct stat previous {};
    if (::stat(target.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)) ::fchmod(fd_, previous.st_mode & 07777);
    failed_ = false;
    return true;
}

bool AtomicFileWriter::write(const void* data, size_t size) { return put(data, size, -1); }

bool AtomicFileWriter::writeAt(uint64_t offset, const void* data, size_t size)
{
    return put(data, size, int64_t(offset));
}

// Appends (offset < 0) or writes at an offset; the first failure sticks.
bool AtomicFileWriter::put(const void* data, size_t size, int64_t offset)
{
    const auto* bytes = static_cast<const char*>(data);
    while (!failed_ && fd_ >= 0 && size > 0) {
        const ssize_t n = offset < 0 ? ::write(fd_, bytes, size) : ::pwrite(fd_, bytes, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            savedErrno_ = n < 0 ? errno : EIO;
            break;
        }
        bytes += n;
        if (offset >= 0) offset += n;
        size -= size_t(n);
    }
    return !failed_ && fd_ >= 0;
}

bool AtomicFileWriter::commit(std::string* error)
{
    if (fd_ < 0) {
        if (error) *error = "No file is open for writing.";
        return false;
    }
    if (!failed_ && ::fdatasync(fd_) != 0) {
        failed_ = true;
        savedErrno_ = errno;
    }
    if (::close(fd_) != 0 && !failed_) {
        failed_ = true;
        savedErrno_ = errno;
    }
    fd_ = -1;
    if (!failed_ && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        failed_ = true;
        savedErrno_ = errno;
    }
    if (failed_) {
        if (error) *error = reason("Cannot write the file", savedErrno_);
        discard();
        return false;
    }
    temporary_.clear();
    // Makes the rename itself durable; the data is already safe, so this is best effort.
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void AtomicFileWriter::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace kova::platform
