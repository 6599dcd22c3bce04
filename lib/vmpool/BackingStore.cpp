#include "BackingStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kova::vmpool {

namespace {

constexpr unsigned kChunkShift = 20;  // disk blocks are reserved 1 MiB at a time
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14; older kernels refuse it harmlessly
#endif

std::u16string textOf(const std::filesystem::path& path)
{
    try {
        return path.u16string();
    } catch (const std::exception&) {  // not UTF-8: widen byte by byte
        const std::string narrow = path.string();
        return std::u16string(narrow.begin(), narrow.end());
    }
}

// Writes all of [data, data + length) to fd; false on any failure.
bool writeAll(int fd, const uint8_t* data, uint64_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length > (1u << 30) ? (1u << 30) : length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= uint64_t(n);
    }
    return true;
}

}  // namespace

std::unique_ptr<BackingStore> BackingStore::create(const std::filesystem::path& file, uint64_t size)
{
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    void* map = MAP_FAILED;
    if (::ftruncate(fd, off_t(size)) == 0)
        map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        ::unlink(file.c_str());
        return nullptr;
    }
    return std::unique_ptr<BackingStore>(new BackingStore(fd, static_cast<uint8_t*>(map), size, file));
}

BackingStore::BackingStore(int fd, uint8_t* map, uint64_t size, std::filesystem::path file)
    : fd_(fd), map_(map), size_(size), file_(std::move(file)), fileText_(textOf(file_))
{
    const uint64_t chunks = ((size_ - 1) >> kChunkShift) + 1;
    reservedChunks_ = std::make_unique<std::atomic<uint64_t>[]>((chunks + 63) / 64);
}

BackingStore::~BackingStore()
{
    ::munmap(map_, size_);
    ::close(fd_);
    ::unlink(file_.c_str());
    if (!regionFile_.empty()) ::unlink(regionFile_.c_str());
}

void BackingStore::read(uint8_t* dst, uint64_t offset, uint64_t length) const
{
    std::memcpy(dst, map_ + offset, length);
}

bool BackingStore::write(uint64_t offset, const uint8_t* src, uint64_t length)
{
    if (length == 0) return true;
    if (!reserve(offset, length)) return false;
    std::memcpy(map_ + offset, src, length);
    return true;
}

bool BackingStore::reserve(uint64_t offset, uint64_t length)
{
    const uint64_t first = offset >> kChunkShift;
    const uint64_t last = (offset + length - 1) >> kChunkShift;
    for (uint64_t chunk = first; chunk <= last; ++chunk) {
        std::atomic<uint64_t>& word = reservedChunks_[chunk / 64];
        const uint64_t bit = uint64_t(1) << (chunk % 64);
        if (word.load(std::memory_order_acquire) & bit) continue;
        const uint64_t start = chunk << kChunkShift;
        const uint64_t span = std::min<uint64_t>(uint64_t(1) << kChunkShift, size_ - start);
        int rc;
        do {
            rc = ::fallocate(fd_, 0, off_t(start), off_t(span));
        } while (rc != 0 && errno == EINTR);
        // A file system without fallocate cannot reserve ahead; write as before.
        if (rc != 0 && errno != EOPNOTSUPP) return false;
        // Map the chunk's pages in one call rather than one fault per page (the
        // first write of an image is bound by page faults otherwise).
        ::madvise(map_ + start, span, kPopulateWrite);
        word.fetch_or(bit, std::memory_order_acq_rel);
    }
    return true;
}

const char16_t* BackingStore::pathOfRegion(uint64_t offset, uint64_t length)
{
    if (offset == 0 && length >= size_) return fileText_.c_str();
    const uint64_t clipped = std::min(length, size_ - offset);
    std::lock_guard lock(regionMutex_);
    if (regionFile_.empty()) regionFile_ = file_.string() + ".region";
    // Made afresh each time: the store folder may be shared (/tmp), so a file or
    // link someone else put under this name is never written through.
    ::unlink(regionFile_.c_str());
    const int fd = ::open(regionFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    const bool written = writeAll(fd, map_ + offset, clipped);
    ::close(fd);
    if (!written) return nullptr;
    regionText_ = textOf(regionFile_);
    return regionText_.c_str();
}

}  // namespace kova::vmpool
