#include "kova/platform/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "PlatformInternal.h"

namespace kova::platform {

AppendFile::~AppendFile()
{
    close();
}

bool AppendFile::open(const std::filesystem::path& file, Start start, std::string* error)
{
    close();
    failed_ = false;
    cutBackTo_.reset();
    file_ = file;
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (start == Start::Truncate ? O_TRUNC : 0);
    fd_ = ::open(file.c_str(), flags, 0666);
    if (fd_ < 0) {
        if (error) *error = "Cannot open " + file.string() + ": " + detail::ErrorText(errno) + ".";
        return false;
    }
    return true;
}

bool AppendFile::append(std::string_view bytes, std::string* error)
{
    if (fd_ < 0) return fail(EBADF, error);
    if (bytes.empty()) return true;
    // What an earlier failed append left behind goes first: no record follows a
    // partial one.
    if (cutBackTo_) {
        if (::ftruncate(fd_, *cutBackTo_) != 0) return fail(errno, error);
        cutBackTo_.reset();
    }
    struct stat before {};
    if (::fstat(fd_, &before) != 0) return fail(errno, error);
    // O_APPEND places the bytes at the end; the whole text normally goes in one
    // write. A short write only happens when the disk is full (the next write
    // then tells why) or the process is being killed.
    int reason = 0;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            reason = written < 0 ? errno : EIO;
            break;
        }
        done += size_t(written);
    }
    if (reason == 0 && ::fdatasync(fd_) != 0) reason = errno;
    if (reason == 0) {
        failed_ = false;
        return true;
    }
    if (S_ISREG(before.st_mode) && ::ftruncate(fd_, before.st_size) != 0) cutBackTo_ = before.st_size;
    return fail(reason, error);
}

bool AppendFile::fail(int error, std::string* text)
{
    failed_ = true;
    if (text) *text = "Cannot write " + file_.string() + ": " + detail::ErrorText(error) + ".";
    return false;
}

void AppendFile::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AppendFile::AppendOnce(const std::filesystem::path& file, std::string_view bytes, std::string* error)
{
    AppendFile out;
    return out.open(file, Start::Keep, error) && out.append(bytes, error);
}

}  // namespace kova::platform
