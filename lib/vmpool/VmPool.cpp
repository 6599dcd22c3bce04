// The exported vmpool functions: a table from handles to backing stores.
#include "kova/lib/vmpool.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include "BackingStore.h"
#include "kova/lib/ExportGuard.h"

namespace kova::vmpool {
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

namespace {

// A handle is a store number shifted past the largest offset, so handle + offset
// names one byte of one store and 0 is never a handle.
constexpr unsigned kStoreShift = 36;
constexpr uint64_t kOffsetMask = (uint64_t(1) << kStoreShift) - 1;
constexpr uint64_t kMaxStoreNumber = (uint64_t(1) << (64 - kStoreShift)) - 1;
constexpr const char* kFilePrefix = "kovatron-vm-";

// The folder the user named for file-backed stores; empty for stores in memory.
std::filesystem::path storeFolder()
{
    const char* value = std::getenv("KOVATRON_VMPOOL_DIR");
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

// Removes backing files left by processes that ended without freeing them.
void removeFilesOfEndedProcesses(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kFilePrefix, 0) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + std::strlen(kFilePrefix), &end, 10);
        if (pid <= 0 || *end != '-' || pid == long(::getpid())) continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

class StoreTable {
public:
    uint64_t allocate(uint64_t size)
    {
        if (size == 0 || size > vm_max_store_size()) return 0;
        const std::filesystem::path folder = storeFolder();
        uint64_t number;
        {
            std::unique_lock lock(mutex_);
            if (nextNumber_ > kMaxStoreNumber) return 0;
            // A store in memory is refused when the memory it and the stores before
            // it may still claim is more than the system can give.
            if (folder.empty() && size + unreservedInMemory() > AvailableMemory()) return 0;
            number = nextNumber_++;
            if (!folder.empty() && sweptFolders_.insert(folder.string()).second)
                removeFilesOfEndedProcesses(folder);
        }
        std::shared_ptr<BackingStore> store;
        if (folder.empty()) {
            store = BackingStore::inMemory(size);
        } else {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            store = BackingStore::inFile(
                folder / (kFilePrefix + std::to_string(::getpid()) + "-" + std::to_string(number) + ".bin"), size);
        }
        if (!store) return 0;
        std::unique_lock lock(mutex_);
        stores_.emplace(number, std::move(store));
        return number << kStoreShift;
    }

    uint64_t attach(uint8_t* memory, uint64_t size)
    {
        if (size == 0 || size > vm_max_store_size() || !memory) return 0;
        auto store = BackingStore::overMemory(memory, size);
        std::unique_lock lock(mutex_);
        if (nextNumber_ > kMaxStoreNumber) return 0;
        const uint64_t number = nextNumber_++;
        stores_.emplace(number, std::shared_ptr<BackingStore>(std::move(store)));
        return number << kStoreShift;
    }

    uint64_t renew(uint64_t replaced, uint64_t size)
    {
        if (size == 0 || size > vm_max_store_size()) return 0;
        std::shared_ptr<BackingStore> old;  // destroyed after the lock is released
        // ThreadSanitizer knows no fences: its builds take a new store beside the old one.
        if (storeFolder().empty() && !kThreadSanitizer) {
            std::unique_lock lock(mutex_);
            const auto it = replaced & kOffsetMask ? stores_.end() : stores_.find(replaced >> kStoreShift);
            // Only the table holds it: no call is inside it, and none can start while
            // the lock is held.
            if (it != stores_.end() && it->second.use_count() == 1 && nextNumber_ <= kMaxStoreNumber) {
#if !defined(__SANITIZE_THREAD__)
                std::atomic_thread_fence(std::memory_order_acquire);  // the earlier calls' accesses are over
#endif
                BackingStore& candidate = *it->second;
                const uint64_t held = candidate.size() - candidate.unreserved();
                // What the new store may claim beyond the memory it takes over.
                const uint64_t others = unreservedInMemory() - std::min(unreservedInMemory(), candidate.unreserved());
                if (size - std::min(size, held) + others <= AvailableMemory()) {
                    if (auto store = BackingStore::reusing(candidate, size)) {
                        old = std::move(it->second);
                        stores_.erase(it);
                        const uint64_t number = nextNumber_++;
                        stores_.emplace(number, std::shared_ptr<BackingStore>(std::move(store)));
                        return number << kStoreShift;
                    }
                }
            }
        }
        // A new store beside the old one, which is released once the new one is made.
        const uint64_t handle = allocate(size);
        if (handle != 0) release(replaced);
        return handle;
    }

    bool release(uint64_t handle)
    {
        if (handle & kOffsetMask) return false;
        std::shared_ptr<BackingStore> store;  // destroyed after the lock is released
        std::unique_lock lock(mutex_);
        const auto it = stores_.find(handle >> kStoreShift);
        if (it == stores_.end()) return false;
        store = std::move(it->second);
        stores_.erase(it);
        return true;
    }

    // The store that holds `address`, kept alive while the caller uses it.
    std::shared_ptr<BackingStore> find(uint64_t address, uint64_t* offset) const
    {
        std::shared_lock lock(mutex_);
        const auto it = stores_.find(address >> kStoreShift);
        if (it == stores_.end()) return nullptr;
        *offset = address & kOffsetMask;
        return it->second;
    }

    uint64_t bytesInUse() const
    {
        std::shared_lock lock(mutex_);
        uint64_t total = 0;
        for (const auto& [number, store] : stores_) total += store->size() - store->unreserved();
        return total;
    }

    // Removes every backing file at process end (the table itself stays usable).
    void releaseAll()
    {
        std::unique_lock lock(mutex_);
        stores_.clear();
    }

private:
    // Called with the lock held.
    uint64_t unreservedInMemory() const
    {
        uint64_t total = 0;
        for (const auto& [number, store] : stores_)
            if (store->isInMemory()) total += store->unreserved();
        return total;
    }

    mutable std::shared_mutex mutex_;
    std::unordered_map<uint64_t, std::shared_ptr<BackingStore>> stores_;
    uint64_t nextNumber_ = 1;
    std::set<std::string> sweptFolders_;
};

// Never destroyed, so that other libraries' static destructors may still call in.
StoreTable& table()
{
    static StoreTable* instance = new StoreTable;
    return *instance;
}

struct RemoveFilesAtExit {
    ~RemoveFilesAtExit() { table().releaseAll(); }
} removeFilesAtExit;

// Bytes of [offset, offset + length) that lie inside a store of `size` bytes.
uint64_t lengthInside(uint64_t size, uint64_t offset, uint64_t length)
{
    return offset >= size ? 0 : std::min(length, size - offset);
}

}  // namespace
}  // namespace kova::vmpool

using kova::vmpool::table;

uint64_t vm_alloc(uint64_t size)
{
    return kova::GuardedExport(__func__, [&]() -> uint64_t { return table().allocate(size); });
}

uint64_t vm_attach(uint8_t* memory, uint64_t size)
{
    return kova::GuardedExport(__func__, [&]() -> uint64_t { return table().attach(memory, size); });
}

int vm_free(uint64_t handle)
{
    return kova::GuardedExport(__func__, VM_ERR_IO,
                               [&]() -> int { return table().release(handle) ? VM_OK : VM_ERR_HANDLE; });
}

uint64_t vm_renew(uint64_t replaced, uint64_t size)
{
    return kova::GuardedExport(__func__, [&]() -> uint64_t { return table().renew(replaced, size); });
}

int vm_read(uint8_t* dst, uint64_t address, uint64_t length)
{
    return kova::GuardedExport(__func__, VM_ERR_IO, [&]() -> int {
        uint64_t offset = 0;
        const auto store = table().find(address, &offset);
        if (!store) return VM_ERR_HANDLE;
        if (length == 0) return VM_OK;
        if (!dst) return VM_ERR_ARGUMENT;
        const uint64_t inside = kova::vmpool::lengthInside(store->size(), offset, length);
        store->read(dst, offset, inside);
        return inside == length ? VM_OK : VM_ERR_RANGE;
    });
}

int vm_compare(uint64_t address, const uint8_t* bytes, uint64_t length, uint64_t* difference)
{
    return kova::GuardedExport(__func__, VM_ERR_IO, [&]() -> int {
        uint64_t offset = 0;
        const auto store = table().find(address, &offset);
        if (!store) return VM_ERR_HANDLE;
        if (length > 0 && !bytes) return VM_ERR_ARGUMENT;
        if (kova::vmpool::lengthInside(store->size(), offset, length) != length) return VM_ERR_RANGE;
        const uint64_t at = store->compare(offset, bytes, length);
        if (difference) *difference = at;
        return at == length ? VM_OK : VM_DIFFERS;
    });
}

int vm_write(uint64_t address, const uint8_t* src, uint64_t length)
{
    return kova::GuardedExport(__func__, VM_ERR_IO, [&]() -> int {
        uint64_t offset = 0;
        const auto store = table().find(address, &offset);
        if (!store) return VM_ERR_HANDLE;
        if (length == 0) return VM_OK;
        if (!src) return VM_ERR_ARGUMENT;
        if (kova::vmpool::lengthInside(store->size(), offset, length) != length) return VM_ERR_RANGE;
        return store->write(offset, src, length) ? VM_OK : VM_ERR_IO;
    });
}

int vm_discard(uint64_t address, uint64_t length)
{
    return kova::GuardedExport(__func__, VM_ERR_IO, [&]() -> int {
        uint64_t offset = 0;
        const auto store = table().find(address, &offset);
        if (!store) return VM_ERR_HANDLE;
        const uint64_t inside = kova::vmpool::lengthInside(store->size(), offset, length);
        if (inside > 0) store->discard(offset, inside);
        return inside == length ? VM_OK : VM_ERR_RANGE;
    });
}

const char16_t* vm_getPtrPath(uint64_t address, uint64_t length)
{
    return kova::GuardedExport(__func__, [&]() -> const char16_t* {
        uint64_t offset = 0;
        const auto store = table().find(address, &offset);
        if (!store || offset >= store->size()) return nullptr;
        return store->pathOfRegion(offset, length);
    });
}

uint64_t vm_bytes_in_use()
{
    return kova::GuardedExport(__func__, [&]() -> uint64_t { return table().bytesInUse(); });
}

uint64_t vm_max_store_size()
{
    return kova::vmpool::kOffsetMask + 1;
}
