// Pieces shared by the Intel HEX and S-record readers and writers: whole-file
// reading, line splitting for any line ending, hexadecimal digits and the image
// the readers build.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova::image {

// Reads a whole file; false with a reason in `error` when it cannot be opened or read.
bool ReadWholeFile(const std::filesystem::path& file, std::string& content, std::string* error);

// A whole file mapped for reading (large image texts are read in place).
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // False with a reason in `error` when the file cannot be opened or mapped.
    bool open(const std::filesystem::path& file, std::string* error);
    std::string_view text() const { return {data_, size_}; }

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

// The lines of a text, each without its ending: "\n", a lone "\r" and "\r\n" all
// end a line, so files made on any system read alike; a run of "\r" before the
// ending (a file converted to CR LF twice) belongs to that one ending.
class TextLines {
public:
    explicit TextLines(std::string_view text) : text_(text) {}
    // The next line and its 1-based number; false after the last one.
    bool next(std::string_view& line)
    {
        if (pos_ >= text_.size()) return false;
        const char* data = text_.data();
        // The next "\n" is looked for once, however many lone "\r" endings come first.
        if (newline_ == std::string_view::npos || newline_ < pos_) {
            const void* found = std::memchr(data + pos_, '\n', text_.size() - pos_);
            newline_ = found ? size_t(static_cast<const char*>(found) - data) : text_.size();
        }
        size_t end = newline_;
        if (const void* cr = std::memchr(data + pos_, '\r', newline_ - pos_))
            end = size_t(static_cast<const char*>(cr) - data);
        line = text_.substr(pos_, end - pos_);
        while (end < text_.size() && data[end] == '\r') ++end;
        if (end < text_.size() && data[end] == '\n') ++end;
        pos_ = end;
        ++number_;
        return true;
    }
    int number() const { return number_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t newline_ = std::string_view::npos;
    int number_ = 0;
};

// Decodes the hexadecimal byte pairs of `digits` into `bytes` (one byte per pair).
// False at the first character that is no hexadecimal digit; `bad` then gets it.
bool DecodeHexBytes(std::string_view digits, uint8_t* bytes, char* bad);

// Upper-case two-digit hexadecimal text of every byte value (kHexPairs.of[b]).
struct HexPairTable {
    char of[256][2];
    constexpr HexPairTable() : of{}
    {
        constexpr char digits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            of[b][0] = digits[b >> 4];
            of[b][1] = digits[b & 15];
        }
    }
};
inline constexpr HexPairTable kHexPairs;

// Where a HEX or S-record read puts the image it builds: bytes from address 0 up
// to the highest address written, the fill byte wherever the file gives no data;
// later records overwrite earlier ones.
class ImageSink {
public:
    virtual ~ImageSink() = default;
    // False when the bytes cannot be kept; `reason` then says why.
    virtual bool put(uint64_t address, const uint8_t* data, size_t count) = 0;
    virtual std::string reason() const = 0;
};

// The image in a byte vector.
class VectorImage final : public ImageSink {
public:
    // `expectedSize` reserves room (the text holds at least two digits per byte), so
    // that a dense image is not copied while it grows.
    VectorImage(uint8_t fill, uint64_t expectedSize) : fill_(fill) { bytes_.reserve(size_t(expectedSize)); }
    bool put(uint64_t address, const uint8_t* data, size_t count) override
    {
        if (address + count > bytes_.size()) bytes_.resize(address + count, fill_);
        std::copy(data, data + count, bytes_.begin() + ptrdiff_t(address));
        return true;
    }
    std::string reason() const override { return {}; }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    uint8_t fill_;
    std::vector<uint8_t> bytes_;
};

// True when what follows a record on its line is white space only (or nothing).
inline bool OnlySpaceAfter(std::string_view rest)
{
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; });
}

// The reason given for a record from `address` that reaches past a window of
// `window` bytes: names its first address outside the window.
std::string OutsideWindowReason(uint64_t address, uint64_t window, std::string_view format);

// "Cannot open the file: <system reason>."
std::string CannotOpenReason(int error);
// The line that names a file a load or a file choice cannot take: "Error: Failed to
// open file: <path>". The reason goes on the line beneath it.
std::u16string FailedToOpenLine(const std::u16string& path);
// "Line <n>: <what>" for read failures.
std::string LineError(int line, std::string_view what);

// A reader's failure: `error` gets the reason (of line `line`); the result is false.
inline bool FailAt(std::string* error, int line, std::string_view what)
{
    if (error) *error = LineError(line, what);
    return false;
}
inline bool FailWith(std::string* error, std::string reason)
{
    if (error) *error = std::move(reason);
    return false;
}

}  // namespace kova::image
