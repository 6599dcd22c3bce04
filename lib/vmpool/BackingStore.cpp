#include "BackingStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kova::vmpool {

namespace {

constexpr unsigned kChunkShift = 20;  // memory or disk blocks are reserved 1 MiB at a time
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

// The path under which this process reaches its open descriptor fd.
std::u16string descriptorPath(int fd)
{
    return textOf("/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd));
}

int memoryFile(const char* name)
{
    return ::memfd_create(name, MFD_CLOEXEC);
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

// Offset of the first byte where a and b differ, or n. Whole blocks are compared
// with memcmp; only the block that differs is searched byte by byte.
uint64_t firstDifference(const uint8_t* a, const uint8_t* b, uint64_t n)
{
    constexpr uint64_t kBlock = 4096;
    for (uint64_t at = 0; at < n; at += kBlock) {
        const uint64_t m = std::min(kBlock, n - at);
        if (std::memcmp(a + at, b + at, m) == 0) continue;
        for (uint64_t i = at;; ++i)
            if (a[i] != b[i]) return i;
    }
    return n;
}

// Offset of the first byte that is not 0, or n.
uint64_t firstNonZero(const uint8_t* bytes, uint64_t n)
{
    static const uint8_t zeros[4096] = {};
    for (uint64_t at = 0; at < n; at += sizeof zeros) {
        const uint64_t m = std::min<uint64_t>(sizeof zeros, n - at);
        const uint64_t i = firstDifference(bytes + at, zeros, m);
        if (i < m) return at + i;
    }
    return n;
}

}  // namespace

uint64_t AvailableMemory()
{
    std::ifstream info("/proc/meminfo");
    uint64_t available = 0, swapFree = 0;
    bool known = false;
    for (std::string line; std::getline(info, line);) {
        unsigned long long kib = 0;
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kib) == 1) {
            available = kib * 1024;
            known = true;
        } else if (std::sscanf(line.c_str(), "SwapFree: %llu kB", &kib) == 1) {
            swapFree = kib * 1024;
        }
    }
    return known ? available + swapFree : UINT64_MAX;  // no figures: let the reservations decide
}

std::unique_ptr<BackingStore> BackingStore::inMemory(uint64_t size)
{
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    // Huge pages where the system offers them: a first write then takes one fault
    // per 2 MiB instead of one per page, which is most of its cost otherwise.
    ::madvise(map, size, MADV_HUGEPAGE);
    return std::unique_ptr<BackingStore>(new BackingStore(-1, static_cast<uint8_t*>(map), size, {}));
}

std::unique_ptr<BackingStore> BackingStore::overMemory(uint8_t* memory, uint64_t size)
{
    std::unique_ptr<BackingStore> store(new BackingStore(-1, memory, size, {}));
    store->attached_ = true;
    // Every byte is there already: nothing to reserve, nothing that reads as zeros.
    const uint64_t chunks = ((size - 1) >> kChunkShift) + 1;
    for (uint64_t chunk = 0; chunk < chunks; ++chunk)
        store->reservedChunks_[chunk / 64].fetch_or(uint64_t(1) << (chunk % 64), std::memory_order_relaxed);
    store->reservedBytes_.store(size, std::memory_order_relaxed);
    return store;
}

std::unique_ptr<BackingStore> BackingStore::inFile(const std::filesystem::path& file, uint64_t size)
{
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    auto store = mapped(fd, size, file);
    if (!store) ::unlink(file.c_str());
    return store;
}

std::unique_ptr<BackingStore> BackingStore::mapped(int fd, uint64_t size, std::filesystem::path file)
{
    void* map = MAP_FAILED;
    if (::ftruncate(fd, off_t(size)) == 0)
        map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<BackingStore>(new BackingStore(fd, static_cast<uint8_t*>(map), size, std::move(file)));
}

BackingStore::BackingStore(int fd, uint8_t* map, uint64_t size, std::filesystem::path file)
    : fd_(fd), map_(map), size_(size), mapLength_(size), file_(std::move(file)),
      pathText_(file_.empty() ? u"" : textOf(file_))
{
    const uint64_t chunks = ((size_ - 1) >> kChunkShift) + 1;
    reservedChunks_ = std::make_unique<std::atomic<uint64_t>[]>((chunks + 63) / 64);
}

std::unique_ptr<BackingStore> BackingStore::reusing(BackingStore& old, uint64_t size)
{
    if (!old.isInMemory() || old.attached_ || !old.map_ || size == 0 || size > old.mapLength_ ||
        old.mapLength_ / 2 > size)
        return nullptr;
    std::unique_ptr<BackingStore> store(new BackingStore(-1, old.map_, size, {}));
    store->mapLength_ = old.mapLength_;
    old.map_ = nullptr;
    // The old store's written chunks hold its bytes, and so may chunks it took over
    // dirty itself; the rest of the memory holds zeros (see below).
    auto words = [](uint64_t bytes) { return ((((bytes - 1) >> kChunkShift) + 1) + 63) / 64; };
    store->dirtyChunks_ = std::make_unique<std::atomic<uint64_t>[]>(words(size));
    for (uint64_t w = 0; w < std::min(words(size), words(old.size_)); ++w) {
        uint64_t dirty = old.reservedChunks_[w].load(std::memory_order_acquire);
        if (old.dirtyChunks_) dirty |= old.dirtyChunks_[w].load(std::memory_order_acquire);
        store->dirtyChunks_[w].store(dirty, std::memory_order_relaxed);
    }
    // Memory past the new store's end is given back.
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t keep = (size + page - 1) / page * page;
    if (keep < store->mapLength_) ::madvise(store->map_ + keep, store->mapLength_ - keep, MADV_DONTNEED);
    return store;
}

BackingStore::~BackingStore()
{
    if (!attached_ && map_) ::munmap(map_, mapLength_);
    if (fd_ >= 0) ::close(fd_);
    if (!file_.empty()) ::unlink(file_.c_str());
    dropRegion();
}

bool BackingStore::isReserved(uint64_t chunk) const
{
    return reservedChunks_[chunk / 64].load(std::memory_order_acquire) & (uint64_t(1) << (chunk % 64));
}

bool BackingStore::isDirty(uint64_t chunk) const
{
    return dirtyChunks_ && (dirtyChunks_[chunk / 64].load(std::memory_order_acquire) & (uint64_t(1) << (chunk % 64)));
}

void BackingStore::markReserved(uint64_t chunk)
{
    const uint64_t start = chunk << kChunkShift;
    const uint64_t span = std::min<uint64_t>(uint64_t(1) << kChunkShift, size_ - start);
    const uint64_t bit = uint64_t(1) << (chunk % 64);
    if (!(reservedChunks_[chunk / 64].fetch_or(bit, std::memory_order_acq_rel) & bit))
        reservedBytes_.fetch_add(span, std::memory_order_relaxed);
}

void BackingStore::reserveDirty(uint64_t chunk, uint64_t offset, uint64_t length)
{
    std::lock_guard lock(dirtyMutex_);
    if (isReserved(chunk)) return;  // another writer cleared it meanwhile
    // Only what this write leaves of the chunk is cleared: a chunk written whole
    // (an image streamed in) is never filled twice.
    const uint64_t start = chunk << kChunkShift;
    const uint64_t end = start + std::min<uint64_t>(uint64_t(1) << kChunkShift, size_ - start);
    const uint64_t from = std::clamp(offset, start, end), to = std::clamp(offset + length, from, end);
    std::memset(map_ + start, 0, from - start);
    std::memset(map_ + to, 0, end - to);
    // Reserved before it stops being dirty: a writer that finds neither mark set
    // finds the chunk reserved when it sets the mark itself.
    markReserved(chunk);
    dirtyChunks_[chunk / 64].fetch_and(~(uint64_t(1) << (chunk % 64)), std::memory_order_acq_rel);
}

void BackingStore::read(uint8_t* dst, uint64_t offset, uint64_t length) const
{
    // Chunk by chunk: one never written holds zeros and is not touched, so reading
    // it costs no memory and cannot fault.
    while (length > 0) {
        const uint64_t chunk = offset >> kChunkShift;
        const uint64_t n = std::min(length, ((chunk + 1) << kChunkShift) - offset);
        if (isReserved(chunk)) std::memcpy(dst, map_ + offset, n);
        else std::memset(dst, 0, n);
        dst += n;
        offset += n;
        length -= n;
    }
}

uint64_t BackingStore::compare(uint64_t offset, const uint8_t* bytes, uint64_t length) const
{
    // Chunk by chunk, as read(): one never written holds zeros and is not touched.
    for (uint64_t done = 0; done < length;) {
        const uint64_t at = offset + done;
        const uint64_t chunk = at >> kChunkShift;
        const uint64_t n = std::min(length - done, ((chunk + 1) << kChunkShift) - at);
        const uint64_t i = isReserved(chunk) ? firstDifference(map_ + at, bytes + done, n) : firstNonZero(bytes + done, n);
        if (i < n) return done + i;
        done += n;
    }
    return length;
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
        if (isReserved(chunk)) continue;
        if (isDirty(chunk)) {  // its memory is there already, with an earlier store's bytes
            reserveDirty(chunk, offset, length);
            continue;
        }
        const uint64_t start = chunk << kChunkShift;
        const uint64_t span = std::min<uint64_t>(uint64_t(1) << kChunkShift, size_ - start);
        if (isInMemory()) {
            // Memory is taken here, where running out is an error result.
            if (::madvise(map_ + start, span, kPopulateWrite) != 0 && errno != EINVAL) return false;
        } else {
            int rc;
            do {
                rc = ::fallocate(fd_, 0, off_t(start), off_t(span));
            } while (rc != 0 && errno == EINTR);
            // A file system without fallocate cannot reserve ahead; write as before.
            if (rc != 0 && errno != EOPNOTSUPP) return false;
            // Map the chunk's pages in one call rather than one fault per page.
            ::madvise(map_ + start, span, kPopulateWrite);
        }
        markReserved(chunk);
    }
    return true;
}

void BackingStore::discard(uint64_t offset, uint64_t length)
{
    if (attached_) return;  // the caller's memory is the caller's to give back
    const uint64_t unit = uint64_t(1) << kChunkShift;
    const uint64_t first = (offset + unit - 1) >> kChunkShift;
    // The store's last chunk may be short: it counts as whole when the range reaches the end.
    const uint64_t end = offset + length;
    const uint64_t last = end >= size_ ? ((size_ - 1) >> kChunkShift) + 1 : end >> kChunkShift;
    for (uint64_t chunk = first; chunk < last; ++chunk) {
        if (!isReserved(chunk)) {
            if (isDirty(chunk)) giveBackDirty(chunk);
            continue;
        }
        const uint64_t start = chunk << kChunkShift;
        const uint64_t span = std::min(unit, size_ - start);
        // A file system that cannot punch holes keeps the chunk as it is.
        const int rc = isInMemory() ? ::madvise(map_ + start, span, MADV_DONTNEED)
                                    : ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(start), off_t(span));
        if (rc != 0) continue;
        const uint64_t bit = uint64_t(1) << (chunk % 64);
        if (reservedChunks_[chunk / 64].fetch_and(~bit, std::memory_order_acq_rel) & bit)
            reservedBytes_.fetch_sub(span, std::memory_order_relaxed);
    }
}

void BackingStore::giveBackDirty(uint64_t chunk)
{
    std::lock_guard lock(dirtyMutex_);
    if (isReserved(chunk)) return;
    const uint64_t start = chunk << kChunkShift;
    if (::madvise(map_ + start, std::min<uint64_t>(uint64_t(1) << kChunkShift, size_ - start), MADV_DONTNEED) == 0)
        dirtyChunks_[chunk / 64].fetch_and(~(uint64_t(1) << (chunk % 64)), std::memory_order_acq_rel);
}

void BackingStore::dropRegion()
{
    if (regionFd_ >= 0) ::close(regionFd_);
    regionFd_ = -1;
    if (!regionFile_.empty()) ::unlink(regionFile_.c_str());
}

const char16_t* BackingStore::pathOfRegion(uint64_t offset, uint64_t length)
{
    // A file-backed store gives its file; a store in memory a copy in a memory file.
    if (offset == 0 && length >= size_ && !isInMemory()) return pathText_.c_str();
    const uint64_t clipped = std::min(length, size_ - offset);
    std::vector<uint8_t> bytes;  // through read(): chunks never written stay untouched
    std::lock_guard lock(regionMutex_);
    dropRegion();
    int fd;
    if (isInMemory()) {
        fd = memoryFile("kovatron-vm-region");
    } else {
        if (regionFile_.empty()) regionFile_ = file_.string() + ".region";
        // Made afresh each time: the store folder may be shared, so a file or link
        // someone else put under this name is never written through.
        ::unlink(regionFile_.c_str());
        fd = ::open(regionFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) return nullptr;
    bool written = true;
    constexpr uint64_t kPiece = uint64_t(4) << 20;
    bytes.resize(size_t(std::min(clipped, kPiece)));
    for (uint64_t done = 0; done < clipped && written; done += bytes.size()) {
        const uint64_t n = std::min<uint64_t>(bytes.size(), clipped - done);
        read(bytes.data(), offset + done, n);
        written = writeAll(fd, bytes.data(), n);
    }
    if (isInMemory()) {
        regionFd_ = fd;
        if (!written) {
            dropRegion();
            return nullptr;
        }
        regionText_ = descriptorPath(fd);
    } else {
        ::close(fd);
        if (!written) return nullptr;
        regionText_ = textOf(regionFile_);
    }
    return regionText_.c_str();
}

}  // namespace kova::vmpool
