#include "kova/platform/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>

#include "PlatformInternal.h"
#include "kova/platform/TextCodec.h"

namespace kova::platform {
namespace detail {

std::optional<std::string> EnvironmentText(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::string ErrorText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace detail

namespace {

std::filesystem::path WithSeparator(std::filesystem::path folder)
{
    if (folder.empty() || folder.native().back() != '/')
        folder += "/";
    return folder;
}

bool Fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Creates a fresh, unguessable temporary file beside `file` (never an existing one).
int CreateTemporaryBeside(const std::filesystem::path& file, std::filesystem::path& temporary)
{
    static std::atomic<unsigned> serial{0};
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = file;
        temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" +
                     std::to_string(random());
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

std::filesystem::path GetModulePath()
{
    std::error_code failure;
    return std::filesystem::read_symlink("/proc/self/exe", failure);
}

std::filesystem::path GetModuleFolder()
{
    if (auto folder = detail::EnvironmentText("KOVATRON_MODULE_DIR"))
        return WithSeparator(*folder);
    const std::filesystem::path program = GetModulePath();
    return program.has_parent_path() ? WithSeparator(program.parent_path()) : std::filesystem::path();
}

std::filesystem::path GetCommonDataFolder()
{
    if (auto folder = detail::EnvironmentText("KOVATRON_COMMON_DATA"))
        return WithSeparator(*folder);
    return WithSeparator((GetModuleFolder() / ".." / "share" / "kovatron").lexically_normal());
}

std::filesystem::path GetUserDataFolder()
{
    // A relative XDG_DATA_HOME is invalid by its own rules and is ignored.
    if (auto data = detail::EnvironmentText("XDG_DATA_HOME"); data && data->front() == '/')
        return WithSeparator(std::filesystem::path(*data) / "Kovatron");
    if (auto home = detail::EnvironmentText("HOME"))
        return WithSeparator(std::filesystem::path(*home) / ".local" / "share" / "Kovatron");
    return WithSeparator(std::filesystem::path(".") / "Kovatron");
}

bool EnsureFolder(const std::filesystem::path& folder)
{
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    return std::filesystem::is_directory(folder, failure);
}

bool WriteFileAtomically(const std::filesystem::path& file, const void* data, size_t size, std::string* error)
{
    const std::string what = "cannot write " + file.string() + ": ";
    if (file.empty() || !file.has_filename())
        return Fail(error, what + "no file name");
    std::filesystem::path temporary;
    const int fd = CreateTemporaryBeside(file, temporary);
    if (fd < 0)
        return Fail(error, what + detail::ErrorText(errno));

    // A replaced file keeps its permissions.
    struct stat previous {};
    if (::stat(file.c_str(), &previous) == 0 && S_ISREG(previous.st_mode))
        ::fchmod(fd, previous.st_mode & 07777);

    bool written = WriteAll(fd, data, size) && ::fsync(fd) == 0;
    int failure = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0) {
        written = false;
        failure = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return Fail(error, what + detail::ErrorText(failure ? failure : EIO));
    }
    // Makes the rename itself durable; the data is already safe, so this is best effort.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::filesystem::path PathFromText(const std::u16string& text)
{
    return std::filesystem::path(Utf16ToUtf8(text));
}

std::u16string TextFromPath(const std::filesystem::path& path)
{
    return Utf8ToUtf16(path.native());
}

}  // namespace kova::platform
