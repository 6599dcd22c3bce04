/*
 * Loads image texts, turns digit pairs into bytes and words the reasons for failures. A text is
 * either copied into a string or mapped; views of a mapped one are valid only while its MappedFile
 * lives. Failures come back as false, with the reason stored only if the caller passed a place for
 * it.
 */
#include "ImageText.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace kova::image {

namespace {

// Maps a character code to its digit value, or -1, so a sign test is enough to spot a bad
// character.
struct HexDigitTable {
    int8_t value[256];
    constexpr HexDigitTable() : value{}
    {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int d = 0; d < 10; ++d) value['0' + d] = int8_t(d);
        for (int d = 0; d < 6; ++d) value['A' + d] = value['a' + d] = int8_t(10 + d);
    }
};
constexpr HexDigitTable kDigits;

}  // namespace

bool ReadWholeFile(const std::filesystem::path& file, std::string& content, std::string* error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = CannotOpenReason(errno);
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) {
        if (error) *error = "Cannot read the file.";
        return false;
    }
    // From here on the caller's old content is gone, even if the read then fails.
    content.resize(size_t(size));
    if (size > 0 && !in.read(content.data(), size)) {
        if (error) *error = "Cannot read the file.";
        return false;
    }
    return true;
}

MappedFile::~MappedFile()
{
    // A nonzero size_ means a mapping exists, as open() sets it only after mmap succeeds.
    if (size_ > 0) ::munmap(const_cast<char*>(data_), size_);
}

bool MappedFile::open(const std::filesystem::path& file, std::string* error)
{
    // Not blocking: a pipe or device named in place of a file is refused below, not waited on.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error) *error = CannotOpenReason(errno);
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // mmap rejects a length of zero, so an empty file is not mapped and succeeds with an empty
    // text.
    if (ok && info.st_size > 0) {
        // The mapping outlives the descriptor, which can therefore be closed below.
        void* map = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ok = map != MAP_FAILED;
        if (ok) {
            ::madvise(map, size_t(info.st_size), MADV_SEQUENTIAL);
            data_ = static_cast<const char*>(map);
            size_ = size_t(info.st_size);
        }
    }
    ::close(fd);
    if (!ok && error) *error = "Cannot read the file.";
    return ok;
}

// `bytes` needs room for half the digits; an odd last digit is ignored, and pairs before a bad one
// are already written.
bool DecodeHexBytes(std::string_view digits, uint8_t* bytes, char* bad)
{
    const size_t count = digits.size() / 2;
    // Unsigned, so that characters above 127 do not become negative table indexes.
    const auto* text = reinterpret_cast<const unsigned char*>(digits.data());
    for (size_t i = 0; i < count; ++i) {
        const int high = kDigits.value[text[2 * i]];
        const int low = kDigits.value[text[2 * i + 1]];
        // The OR is negative if either value is -1.
        if ((high | low) < 0) {
            *bad = char(high < 0 ? text[2 * i] : text[2 * i + 1]);
            return false;
        }
        bytes[i] = uint8_t(high << 4 | low);
    }
    return true;
}

std::string CannotOpenReason(int error)
{
    return "Cannot open the file: " + std::string(std::strerror(error)) + ".";
}

std::u16string FailedToOpenLine(const std::u16string& path) { return u"Error: Failed to open file: " + path; }

std::string OutsideWindowReason(uint64_t address, uint64_t window, std::string_view format)
{
    char what[160];
    // With a window of 0x1000000, a record starting at 0xFFFFF0 that runs over is reported at
    // 0x1000000, one starting at 0x1200000 at its own address.
    std::snprintf(what, sizeof what, "data at 0x%llX lies outside the %llu MiB an %.*s image can hold (0x0 to 0x%llX).",
                  static_cast<unsigned long long>(std::max(address, window)),
                  static_cast<unsigned long long>(window >> 20), int(format.size()), format.data(),
                  static_cast<unsigned long long>(window - 1));
    return what;
}

std::string LineError(int line, std::string_view what)
{
    return "Line " + std::to_string(line) + ": " + std::string(what);
}

}  // namespace kova::image
