#include "FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "ImageText.h"
#include "ImageWriters.h"
#include "IntelHexReader.h"
#include "SRecordReader.h"
#include "kova/lib/logsink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Folders.h"
#include "kova/platform/TextCodec.h"

namespace {

using kova::platform::PathFromText;

bool failWith(std::string* error, std::string reason)
{
    log_level_add_ascii(0, "\t\t%s", reason.c_str());
    if (error) *error = std::move(reason);
    return false;
}

std::string narrow(const std::u16string& path)
{
    return kova::platform::Utf16ToUtf8(path);
}

using RecordParser = bool (*)(std::string_view, uint8_t, std::vector<uint8_t>&, std::string*);

// Reads a HEX or S-record file into a vector (replaced only on success).
bool readRecords(const std::u16string& path, RecordParser parse, std::vector<uint8_t>& data, uint8_t fill,
                 std::string* error)
{
    kova::image::MappedFile file;
    std::string reason;
    if (!file.open(PathFromText(path), &reason)) return failWith(error, reason);
    if (file.text().empty()) return failWith(error, "The file is empty.");
    if (!parse(file.text(), fill, data, &reason)) return failWith(error, reason);
    return true;
}

// The image of a HEX or S-record read, built straight in a new memory store as
// large as the format's window (a store takes memory only for the bytes written).
// Runs of consecutive records are gathered and written a piece at a time; every
// write keeps the file's order, so a later record overwrites an earlier one. While
// the pieces come in address order without overlap, the image's checksums follow
// them.
class StoreImage final : public kova::image::ImageSink {
public:
    StoreImage(uint64_t window, uint8_t fill) : store_(vm_alloc(window)), fill_(fill) { run_.reserve(kPiece); }
    ~StoreImage() override
    {
        if (store_) vm_free(store_);
    }
    StoreImage(const StoreImage&) = delete;
    StoreImage& operator=(const StoreImage&) = delete;

    bool made() const { return store_ != 0; }

    bool put(uint64_t address, const uint8_t* data, size_t count) override
    {
        if (address > size_ && !fillGap(size_, address)) return false;
        if (!append(address, data, count)) return false;
        size_ = std::max(size_, address + count);
        return true;
    }
    std::string reason() const override { return "Cannot write the image into its memory store."; }

    // Writes what is gathered; the image then holds `size()` bytes.
    bool finish() { return flush(); }
    uint64_t size() const { return size_; }
    // The image's checksums, when every byte was seen once and in order.
    bool summed() const { return inOrder_ && summedTo_ == size_; }
    const kova::project::ImageSums& sums() const { return sums_; }
    // Hands the store over to the caller.
    uint64_t release() { return std::exchange(store_, 0); }

private:
    static constexpr size_t kPiece = 1u << 20;

    bool append(uint64_t address, const uint8_t* data, size_t count)
    {
        if (address != runStart_ + run_.size() || run_.size() + count > kPiece) {
            if (!flush()) return false;
            runStart_ = address;
        }
        run_.insert(run_.end(), data, data + count);
        return true;
    }

    // The bytes between the image's end and a record beyond it get the fill byte;
    // a fill of 0 needs no writing, a new store reads 0.
    bool fillGap(uint64_t from, uint64_t to)
    {
        if (fill_ == 0) {
            if (!flush()) return false;
            if (inOrder_ && summedTo_ == from) {
                sums_.addFill(0, to - from);
                summedTo_ = to;
            }
            return true;
        }
        const std::vector<uint8_t> fill(std::min<uint64_t>(to - from, kPiece), fill_);
        for (uint64_t at = from; at < to;) {
            const size_t n = size_t(std::min<uint64_t>(to - at, fill.size()));
            if (!append(at, fill.data(), n)) return false;
            at += n;
        }
        return true;
    }

    bool flush()
    {
        if (run_.empty()) return true;
        const bool written = vm_write(store_ + runStart_, run_.data(), run_.size()) == VM_OK;
        if (inOrder_ && runStart_ == summedTo_) {
            sums_.add(run_.data(), run_.size());
            summedTo_ += run_.size();
        } else {
            inOrder_ = false;
        }
        run_.clear();
        return written;
    }

    uint64_t store_;
    uint8_t fill_;
    uint64_t size_ = 0;
    uint64_t runStart_ = 0;
    std::vector<uint8_t> run_;
    kova::project::ImageSums sums_;
    uint64_t summedTo_ = 0;
    bool inOrder_ = true;
};

// Its last argument tells whether the file looks whole by its format's rule.
using StoreParser = bool (*)(std::string_view, kova::image::ImageSink&, std::string*, bool*);

// Reads a HEX or S-record file straight into a new store; handle and size change
// only on success.
bool readRecordsToStore(const std::u16string& path, StoreParser parse, uint64_t window, uint64_t& handle,
                        uint32_t& size, uint8_t fill, std::string* error, ImageReadNotes* notes)
{
    kova::image::MappedFile file;
    std::string reason;
    if (!file.open(PathFromText(path), &reason)) return failWith(error, reason);
    if (file.text().empty()) return failWith(error, "The file is empty.");
    StoreImage image(window, fill);
    if (!image.made()) return failWith(error, CFileIO::kNoStoreReason);
    bool whole = false;  // nothing says the file was cut short
    if (!parse(file.text(), image, &reason, &whole)) return failWith(error, reason);
    if (!image.finish()) return failWith(error, image.reason());
    if (image.size() == 0) return failWith(error, CFileIO::kNoDataReason);
    size = uint32_t(image.size());
    handle = image.release();
    log_level_add_ascii(0, "\t\tFileSize=0x%x", size);
    if (!whole) log_level_add_ascii(0, "\t\t%s", CFileIO::kNoEndRecordWarning);
    if (notes) {
        notes->summed = image.summed();
        if (notes->summed) notes->sums = image.sums();
        if (!whole) notes->warning = CFileIO::kNoEndRecordWarning;
    }
    return true;
}

// A file descriptor closed when it goes.
struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Opens a binary file for reading and gives its size; refuses what is no regular
// file, and empty files unless they are taken.
enum class EmptyFile { Refused, Taken };
bool openRegularFd(const std::u16string& path, UniqueFd& file, uint64_t& size, std::string* error,
                   EmptyFile empty = EmptyFile::Refused)
{
    // Not blocking: a pipe or device named in place of a file is refused below, not waited on.
    file.fd = ::open(PathFromText(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) {
        const std::string reason = kova::image::CannotOpenReason(errno);
        log_level_add_ascii(0, "in == 0L");
        return failWith(error, reason);
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return failWith(error, "Cannot read the file.");
    if (info.st_size == 0 && empty == EmptyFile::Refused) return failWith(error, "The file is empty.");
    size = uint64_t(info.st_size);
    return true;
}

// Opens a binary image for reading and gives its size; refuses what is no regular
// file, empty files and files beyond 4 GiB.
bool openBinaryFd(const std::u16string& path, UniqueFd& file, uint32_t& size, std::string* error)
{
    uint64_t length = 0;
    if (!openRegularFd(path, file, length, error)) return false;
    if (length > 0xFFFFFFFFu) return failWith(error, "The file is larger than 4 GiB.");
    size = uint32_t(length);
    // One pass from start to end: the system may read ahead as far as it likes.
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

// Reads exactly n bytes; false at an error or an early end of the file.
bool readFully(int fd, uint8_t* data, size_t n)
{
    while (n > 0) {
        const ssize_t got = ::read(fd, data, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        n -= size_t(got);
    }
    return true;
}

}  // namespace

std::u16string_view CFileIO::FormatTextOfExt(std::u16string_view path)
{
    const size_t nameStart = path.find_last_of(u"/\\");
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string_view::npos || (nameStart != std::u16string_view::npos && dot < nameStart)) return {};
    const std::u16string extension = kova::platform::ToLowerAscii(path.substr(dot));
    static constexpr std::pair<std::u16string_view, std::u16string_view> kNamed[] = {
        {u".hex", kIntelHexText},  {u".ihex", kIntelHexText}, {u".ihx", kIntelHexText},
        {u".s19", kSRecordText},   {u".mot", kSRecordText},   {u".srec", kSRecordText},
        {u".s28", kSRecordText},   {u".s37", kSRecordText},   {u".sx", kSRecordText},
        {u".bin", kRawBinText},    {u".rom", kRomText},
    };
    for (const auto& [name, format] : kNamed)
        if (extension == name) return format;
    return {};
}

int CFileIO::GetImageFormat(std::u16string_view path, std::u16string_view checkedFormat)
{
    const std::u16string_view named = FormatTextOfExt(path);
    const std::u16string_view format = named.empty() ? checkedFormat : named;
    if (format == kIntelHexText) return FormatIntelHex;
    if (format == kSRecordText) return FormatSRecord;
    return FormatBinary;
}

int CFileIO::GetFileFormatFromExt(const std::u16string& path) { return GetImageFormat(path, {}); }

const char* const CFileIO::kNoEndRecordWarning =
    "Warning: The file has no end record; the image may be cut short.";
const char* const CFileIO::kNoDataReason = "The file holds no data.";
const char* const CFileIO::kNoStoreReason = "Cannot make a memory store for the image.";

bool CFileIO::ReadToVMptr(uint64_t& handle, uint32_t& size, const std::u16string& path, uint8_t fill,
                          std::string* error, ImageReadNotes* notes, uint64_t room, uint64_t* replaced,
                          std::u16string_view checkedFormat)
{
    log_level_add_ascii(0, "CFileIO::ReadToVMptr");
    const std::string name = narrow(path);
    switch (GetImageFormat(path, checkedFormat)) {
    case FormatIntelHex:
        log_level_add_ascii(0, "\t\tGetFileFormatFromExt(%s) is HEX", name.c_str());
        return ReadHEXFile_ptr(path, handle, size, fill, error, notes);
    case FormatSRecord:
        log_level_add_ascii(0, "\t\tGetFileFormatFromExt(%s) is S19", name.c_str());
        return ReadS19File_ptr(path, handle, size, fill, error, notes);
    default:
        log_level_add_ascii(0, "\t\tGetFileFormatFromExt(%s) is BIN(bin)", name.c_str());
        return ReadBINFile_ptr(path, size, handle, error, notes, room, replaced);
    }
}

bool CFileIO::ReadBINFile_ptr(const std::u16string& path, uint32_t& size, uint64_t& handle, std::string* error,
                              ImageReadNotes* notes, uint64_t room, uint64_t* replaced)
{
    log_level_add_ascii(0, "CFileIO::ReadBINFile_ptr(...)");
    log_level_add_ascii(0, "\t\tcsPath=%s", narrow(path).c_str());
    UniqueFd file;
    uint32_t length = 0;
    if (!openBinaryFd(path, file, length, error)) return false;
    const uint64_t storeSize = std::max<uint64_t>(length, room);
    // Into the memory of the store the image replaces, when there is one: a
    // second image costs no fresh memory.
    const uint64_t store = replaced && *replaced && storeSize ? vm_renew(*replaced, storeSize) : vm_alloc(storeSize);
    if (store == 0) return failWith(error, kNoStoreReason);
    if (replaced && *replaced) *replaced = 0;
    // Straight from the file into the store through one small piece that stays in
    // the cache while its checksums are taken: one read of the file, one pass over
    // its bytes.
    constexpr uint32_t kPiece = 512u << 10;
    const auto piece = std::make_unique<uint8_t[]>(std::min(length, kPiece));
    kova::project::ImageSums sums;
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t n = std::min(kPiece, length - offset);
        if (!readFully(file.fd, piece.get(), n) || vm_write(store + offset, piece.get(), n) != VM_OK) {
            vm_free(store);
            return failWith(error, "Cannot read the file.");
        }
        if (notes) sums.add(piece.get(), n);
        offset += n;
    }
    handle = store;
    size = length;
    if (notes) {
        notes->summed = true;
        notes->sums = sums;
    }
    log_level_add_ascii(0, "\t\tFileSize=0x%x", size);
    return true;
}

bool CFileIO::ReadHEXFile_ptr(const std::u16string& path, uint64_t& handle, uint32_t& size, uint8_t fill,
                              std::string* error, ImageReadNotes* notes)
{
    log_level_add_ascii(0, "\t\tCFileIO::ReadHEXFile_ptr(...)");
    return readRecordsToStore(path, kova::image::ParseIntelHex, kova::image::kHexWindow, handle, size, fill, error,
                              notes);
}

bool CFileIO::ReadS19File_ptr(const std::u16string& path, uint64_t& handle, uint32_t& size, uint8_t fill,
                              std::string* error, ImageReadNotes* notes)
{
    return readRecordsToStore(path, kova::image::ParseSRecords, kova::image::kSRecordWindow, handle, size, fill, error,
                              notes);
}

bool CFileIO::ReadBINFile(const std::u16string& path, std::vector<uint8_t>& data, std::string* error)
{
    UniqueFd file;
    uint32_t length = 0;
    if (!openBinaryFd(path, file, length, error)) return false;
    std::vector<uint8_t> bytes(length);
    if (!readFully(file.fd, bytes.data(), length)) return failWith(error, "Cannot read the file.");
    data.swap(bytes);
    return true;
}

bool CFileIO::BinaryFileSize(const std::u16string& path, uint64_t& size, std::string* error)
{
    UniqueFd file;
    return openRegularFd(path, file, size, error);
}

bool CFileIO::RegularFileSize(const std::u16string& path, uint64_t& size, std::string* error)
{
    UniqueFd file;
    return openRegularFd(path, file, size, error, EmptyFile::Taken);
}

bool CFileIO::ReadBINFileHead(const std::u16string& path, size_t count, std::vector<uint8_t>& data, std::string* error)
{
    UniqueFd file;
    uint32_t length = 0;
    if (!openBinaryFd(path, file, length, error)) return false;
    std::vector<uint8_t> bytes(std::min<size_t>(length, count));
    if (!readFully(file.fd, bytes.data(), bytes.size())) return failWith(error, "Cannot read the file.");
    data.swap(bytes);
    return true;
}

bool CFileIO::ReadHEXFile(const std::u16string& path, std::vector<uint8_t>& data, uint8_t fill, std::string* error)
{
    return readRecords(path, kova::image::ParseIntelHex, data, fill, error);
}

bool CFileIO::ReadS19File(const std::u16string& path, std::vector<uint8_t>& data, uint8_t fill, std::string* error)
{
    return readRecords(path, kova::image::ParseSRecords, data, fill, error);
}

bool CFileIO::ReadFileByFormat(const std::u16string& path, std::vector<uint8_t>& data, uint8_t fill,
                               std::string* error, std::u16string_view checkedFormat)
{
    switch (GetImageFormat(path, checkedFormat)) {
    case FormatIntelHex: return ReadHEXFile(path, data, fill, error);
    case FormatSRecord: return ReadS19File(path, data, fill, error);
    default: return ReadBINFile(path, data, error);
    }
}

bool CFileIO::WriteFileByFormat(const std::vector<uint8_t>& data, const std::u16string& path, std::string* error)
{
    switch (GetFileFormatFromExt(path)) {
    case FormatIntelHex: return WriteHEXFile(path, data, error);
    case FormatSRecord: return WriteS19File(path, data, error);
    default: return WriteBINFile(data, path, error);
    }
}

bool CFileIO::WriteBINFile(const std::vector<uint8_t>& data, const std::u16string& path, std::string* error)
{
    return kova::image::WriteBinary(PathFromText(path), data.data(), data.size(), error);
}

bool CFileIO::WriteHEXFile(const std::u16string& path, const std::vector<uint8_t>& data, std::string* error)
{
    return kova::image::WriteIntelHex(PathFromText(path), data.data(), data.size(), error);
}

bool CFileIO::WriteS19File(const std::u16string& path, const std::vector<uint8_t>& data, std::string* error)
{
    return kova::image::WriteSRecords(PathFromText(path), data.data(), data.size(), error);
}
