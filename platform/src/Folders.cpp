/*
 * Resolves where the program lives and where its shared and per-user data belong, and offers
 * helpers for creating folders, replacing files and converting paths. The folder getters try
 * environment variables first, then fall back to paths built from the running program or the home
 * folder. They only compute a path: creating it is left to EnsureFolder. The variables are read
 * again at every call, while the program path is cached.
 */
#include "kova/platform/Folders.h"
#include "kova/platform/AtomicFileWriter.h"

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

// A variable set to an empty string counts as unset, so callers may look at the first character
// without a check.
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

// Uses += because joining "/" with the path operator would replace the whole path by the root. An
// empty path becomes "/", which is why GetModuleFolder tests for a parent first.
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

}  // namespace

std::filesystem::path GetModulePath()
{
    // Read once: the program a process runs stays the same, and the engine asks for
    // its data folder at every operation.
    static const std::filesystem::path program = [] {
        std::error_code failure;
        return std::filesystem::read_symlink("/proc/self/exe", failure);
    }();
    return program;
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
    // Normalised as text only: "/opt/app/bin/" gives "/opt/app/share/kovatron/", without following
    // links.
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
    // Asks for the end state, since create_directories also returns false when the folder already
    // exists.
    return std::filesystem::is_directory(folder, failure);
}

bool WriteFileAtomically(const std::filesystem::path& file, const void* data, size_t size, std::string* error)
{
    AtomicFileWriter out;
    std::string reason;
    if (out.open(file, &reason)) {
        out.write(data, size);  // a failed write is reported by the commit, with its reason
        if (out.commit(&reason)) return true;
    }
    return Fail(error, "cannot write " + file.string() + ": " + reason);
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
