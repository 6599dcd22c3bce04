#include "kova/platform/AppendFile.h"

#include <fcntl.h>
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
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (start == Start::Truncate ? O_TRUNC : 0);
    fd_ = ::open(file.c_str(), flags, 0666);
    if (fd_ < 0) {
        if (error) *error = "Cannot open " + file.string() + ": " + detail::ErrorText(errno) + ".";
        return false;
    }
    return true;
}

bool AppendFile::append(std::string_view bytes)
{
    if (!good()) return false;
    if (bytes.empty()) return true;
    // One write: O_APPEND places it at the end as a whole. A short write only
    // happens when the disk is full or the process is being killed; the file is
    // then in error and takes nothing more.
    ssize_t written;
    do {
        written = ::write(fd_, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written != ssize_t(bytes.size()) || ::fdatasync(fd_) != 0) {
        failed_ = true;
        return false;
    }
    return true;
}

void AppendFile::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AppendFile::AppendOnce(const std::filesystem::path& file, std::string_view bytes, std::string* error)
{
    AppendFile out;
    if (!out.open(file, Start::Keep, error)) return false;
    if (out.append(bytes)) return true;
    if (error) *error = "Cannot write " + file.string() + ".";
    return false;
}

}  // namespace kova::platform
