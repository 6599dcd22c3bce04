/*
 * Reads the version details that a module exports as a resource, and turns version data into text
 * or numbers. GetFileVersionInfo has to run first: it copies the fixed fields, strings and build
 * date into the object, and GetValue then searches that copy. GetVersionText and IsReleaseBuild
 * take both steps on a fresh object for the running program. The other public functions keep no
 * state: they split a dotted version, look up a name or describe the running Linux system.
 */
#include "kova/platform/ModuleVersion.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <charconv>
#include <fstream>

#include "PlatformInternal.h"
#include "kova/platform/TextCodec.h"

namespace KovaVersion {
namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;

void* ProgramHandle()
{
    // Opened on first use and kept for the life of the process; a null file name makes dlopen
    // return the main program's handle.
    static void* const handle = dlopen(nullptr, RTLD_NOW);
    return handle;
}

// Resumes behind the inserted text, so a replacement that contains `from` is not replaced again.
// `from` must not be empty: an empty pattern matches everywhere and the loop would not end.
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to)
{
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Digits count in base 16, so "12" gives 18. A piece without a leading hex digit, or one above 32
// bits, gives 0.
uint32_t ParseHexPiece(std::u16string_view piece)
{
    const std::string narrow = kova::platform::Utf16ToUtf8(piece);
    uint32_t value = 0;
    // Reads the leading hexadecimal digits, as the system's number reader does.
    const auto result = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value, 16);
    return result.ec == std::errc() ? value : 0;
}

struct VersionName {
    uint32_t major;
    uint32_t minor;
    const char16_t* name;
};

std::u16string NameFromTable(uint32_t major, uint32_t minor, std::initializer_list<VersionName> table)
{
    for (const VersionName& entry : table) {
        if (major == entry.major && minor == entry.minor)
            return entry.name;
    }
    return u"Unrecognized";
}

// The distribution's own name, e.g. "Debian GNU/Linux 12 (bookworm)"; empty when unknown.
std::string DistributionName()
{
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream stream(file);
        for (std::string line; std::getline(stream, line);) {
            if (!line.starts_with("PRETTY_NAME="))
                continue;
            std::string value = line.substr(12);
            // The length test comes first because front() and back() need a character, and a lone
            // quote would match itself.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

}  // namespace

bool CModuleVersion::GetFileVersionInfo(void* moduleHandle)
{
    fixedInfo = {};
    values_.clear();
    buildDate_.clear();
    void* const module = moduleHandle ? moduleHandle : ProgramHandle();
    const auto readResource = reinterpret_cast<KovaModuleVersionResourceFn>(
        kova::platform::detail::FindOwnExport(module, KOVA_VERSION_RESOURCE_SYMBOL));
    const KovaVersionResource* resource = readResource ? readResource() : nullptr;
    if (!resource)
        return false;
    fixedInfo = resource->fixedInfo;
    language = resource->language;
    codePage = resource->codePage;
    buildDate_ = resource->buildDate ? resource->buildDate : "";
    for (size_t i = 0; resource->strings && i < resource->stringCount; ++i) {
        const KovaVersionStringEntry& entry = resource->strings[i];
        if (entry.key)
            values_.emplace_back(entry.key, entry.value ? entry.value : u"");
    }
    // The strings stay readable through GetValue even when the signature differs and the result is
    // false.
    return fixedInfo.dwSignature == kFixedInfoSignature;
}

std::u16string CModuleVersion::GetValue(const std::u16string& key) const
{
    // The first of several equal keys wins; a missing key and an empty value both give empty text.
    for (const auto& [name, value] : values_) {
        if (name == key)
            return value;
    }
    return {};
}

std::u16string GetVersionText(bool withDetails)
{
    CModuleVersion version;
    version.GetFileVersionInfo(nullptr);
    std::u16string text = version.GetValue(u"SpecialBuild") + u" " + version.GetValue(u"FileVersion");
    ReplaceAll(text, u", ", u".");
    if (withDetails) {
        text += u"\r\nLast Built on " + kova::platform::Utf8ToUtf16(version.GetBuildDate()) + u"\r\n" +
                version.GetValue(u"LegalCopyright") + u"\r\n" + version.GetValue(u"LegalTrademarks");
    }
    return text;
}

bool IsReleaseBuild()
{
    CModuleVersion version;
    version.GetFileVersionInfo(nullptr);
    // A resource that could not be read leaves no strings, so it counts as a release build too.
    return version.GetValue(u"PrivateBuild").empty();
}

std::array<uint32_t, 4> ParseVersionNumbers(const std::u16string& text)
{
    std::array<uint32_t, 4> numbers{};
    if (text.empty())
        return numbers;
    std::vector<std::u16string_view> pieces;
    for (std::u16string_view rest = text;;) {
        const size_t dot = rest.find(u'.');
        pieces.push_back(rest.substr(0, dot));
        if (dot == std::u16string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    // More than four pieces give all zeros, not the first four, and a trailing dot adds an empty
    // piece. "4.1" gives 4, 1, 0, 0.
    if (pieces.size() > numbers.size())
        return numbers;
    for (size_t i = 0; i < pieces.size(); ++i)
        numbers[i] = ParseHexPiece(pieces[i]);
    return numbers;
}

std::u16string WindowsVersionNameFromPeb(uint32_t major, uint32_t minor)
{
    return NameFromTable(major, minor,
                         {{10, 0, u"Windows 10"},
                          {6, 3, u"Windows 8.1"},
                          {6, 2, u"Windows 8"},
                          {6, 1, u"Windows 7"},
                          {6, 0, u"Windows Vista"},
                          {5, 2, u"Windows Server 2003"}});
}

std::u16string WindowsVersionNameFromQuery(uint32_t major, uint32_t minor)
{
    return NameFromTable(major, minor,
                         {{5, 0, u"Windows Server 2000"},
                          {5, 1, u"Windows XP"},
                          {5, 2, u"Windows Server 2003"},
                          {6, 0, u"Windows Vista"},
                          {6, 1, u"Windows 7"}});
}

std::u16string GetWindowsVersionText()
{
    utsname system{};
    std::string text = "Linux";
    if (uname(&system) == 0) {
        // Cuts at the first character that is neither digit nor dot: "6.1.0-18-amd64" gives
        // "6.1.0".
        const std::string_view release = system.release;
        text += " " + std::string(release.substr(0, release.find_first_not_of("0123456789.")));
    }
    if (const std::string distribution = DistributionName(); !distribution.empty())
        text += " (" + distribution + ")";
    return kova::platform::Utf8ToUtf16(text);
}

}  // namespace KovaVersion
