/*
 * Holds the byte array behind an emulated chip and the chip state that does not depend on the chip
 * family. ContentStore maps anonymous memory or a backing file, or wraps bytes it does not own,
 * and can fill its bytes with the erased value once, on demand. MemoryChip hands out that array
 * and draws busy times, while ChipFaults flips chosen bits in data that is read.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kova/emu/ContentStore.h"
#include "kova/emu/ChipModels.h"

namespace kova::emu {

namespace {

// Appends erased bytes to an open file until it is `size` long.
bool ExtendWithErased(int fd, uint64_t from, uint64_t size, uint8_t erasedValue)
{
    std::vector<uint8_t> block(1 << 16, erasedValue);
    while (from < size) {
        const size_t n = size_t(std::min<uint64_t>(block.size(), size - from));
        const ssize_t written = ::pwrite(fd, block.data(), n, off_t(from));
        // Zero counts as failure too, since retrying without progress could loop forever.
        if (written <= 0) return false;
        from += uint64_t(written);
    }
    return true;
}

}  // namespace

std::unique_ptr<ContentStore> ContentStore::open(uint64_t size, const std::filesystem::path& backingFile,
                                                 uint8_t erasedValue, std::string& error)
{
    if (size == 0) {
        error = "the chip has no size";
        return nullptr;
    }
    if (backingFile.empty()) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            error = std::string("cannot reserve chip memory: ") + std::strerror(errno);
            return nullptr;
        }
        std::unique_ptr<ContentStore> store(new ContentStore(static_cast<uint8_t*>(p), size, false));
        store->erasedValue_ = erasedValue;
        // A chip whose erased value is 0 therefore starts out erased; otherwise the fill is still
        // owed by erase().
        store->erased_.store(erasedValue == 0, std::memory_order_relaxed);  // fresh memory reads as 0
        return store;
    }
    const int fd = ::open(backingFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open backing file " + backingFile.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // A file that is long enough keeps its bytes and any extra length; a shorter one keeps its
    // content and is padded up to size.
    const bool sized = ::fstat(fd, &st) == 0 &&
                       (uint64_t(st.st_size) >= size || ExtendWithErased(fd, uint64_t(st.st_size), size, erasedValue));
    void* p = sized ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    // Saved because close may change errno. The mapping stays valid without the descriptor.
    const int mapErrno = errno;
    ::close(fd);
    if (p == MAP_FAILED) {
        error = "cannot map backing file " + backingFile.string() + ": " + std::strerror(mapErrno);
        return nullptr;
    }
    return std::unique_ptr<ContentStore>(new ContentStore(static_cast<uint8_t*>(p), size, true));
}

void ContentStore::erase() const
{
    // call_once makes concurrent callers wait for a single fill, and the release store publishes
    // the filled bytes to a thread that reads erased_ with acquire.
    std::call_once(eraseOnce_, [this] {
        std::memset(data_, erasedValue_, size_);
        erased_.store(true, std::memory_order_release);
    });
}

// The caller must keep bytes alive for the life of the view, whose destructor returns early
// without unmapping.
std::unique_ptr<ContentStore> ContentStore::view(std::span<uint8_t> bytes)
{
    return std::unique_ptr<ContentStore>(new ContentStore(bytes.data(), bytes.size(), false, false));
}

ContentStore::~ContentStore()
{
    if (!owner_) return;
    if (fileBacked_) ::msync(data_, size_, MS_SYNC);
    ::munmap(data_, size_);
}

std::unique_ptr<ContentStore> OpenContentStore(uint64_t size, const std::filesystem::path& backingFile,
                                               uint8_t erasedValue, std::string& error)
{
    return ContentStore::open(size, backingFile, erasedValue, error);
}

MemoryChip::MemoryChip(memory::memory_id record, std::unique_ptr<ContentStore> content)
    : record_(std::move(record)), content_(std::move(content))
{
}

MemoryChip::~MemoryChip() = default;

// Unlike array() and the const overload, this calls settle() before handing out the bytes.
std::span<uint8_t> MemoryChip::content()
{
    settle();
    return content_->bytes();
}

std::span<uint8_t> MemoryChip::array() { return content_->bytes(); }

uint64_t MemoryChip::size() const { return content_->size(); }

void MemoryChip::setBusyProfile(BusyProfile profile)
{
    busyProfile_ = profile;
    busyDraw_.seed(profile.seed);
}

std::chrono::microseconds MemoryChip::drawBusyTime(const BusyTime& time)
{
    switch (busyProfile_.kind) {
    case BusyProfile::Kind::Typical: return time.typical;
    case BusyProfile::Kind::Maximum: return time.maximum;
    case BusyProfile::Kind::Seeded: break;
    }
    // The distribution needs a lower bound not above its upper one, so equal or reversed times
    // fall back to typical.
    if (time.maximum <= time.typical) return time.typical;
    std::uniform_int_distribution<int64_t> between(time.typical.count(), time.maximum.count());
    return std::chrono::microseconds(between(busyDraw_));
}
std::span<const uint8_t> MemoryChip::content() const { return content_->bytes(); }

void ChipFaults::flipOnRead(uint64_t address, uint8_t mask, uint32_t reads)
{
    flips_.push_back({address, mask, reads});
}

// Each matching read costs one count: an entry with reads of 2 flips twice and is then removed,
// while one with 0 never runs out.
void ChipFaults::applyFlips(uint64_t address, std::span<uint8_t> data)
{
    for (auto it = flips_.begin(); it != flips_.end();) {
        if (it->address >= address && it->address < address + data.size()) {
            data[it->address - address] ^= it->mask;
            if (it->reads == 1) {
                it = flips_.erase(it);
                continue;
            }
            if (it->reads > 1) --it->reads;
        }
        ++it;
    }
}

}  // namespace kova::emu
