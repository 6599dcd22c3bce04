// One store of vmpool: a sparse file mapped into memory. Disk blocks are reserved
// chunk by chunk before the first write into a chunk, so a full disk gives an
// error result instead of a fault on the mapped page.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace kova::vmpool {

class BackingStore {
public:
    // Creates the backing file `file` of `size` bytes; nullptr when it cannot.
    static std::unique_ptr<BackingStore> create(const std::filesystem::path& file, uint64_t size);
    ~BackingStore();
    BackingStore(const BackingStore&) = delete;
    BackingStore& operator=(const BackingStore&) = delete;

    uint64_t size() const { return size_; }
    // Both take a range inside the store (the caller checks it).
    void read(uint8_t* dst, uint64_t offset, uint64_t length) const;
    bool write(uint64_t offset, const uint8_t* src, uint64_t length);
    // Path of a file holding bytes [offset, offset + length) (clipped to the store).
    const char16_t* pathOfRegion(uint64_t offset, uint64_t length);

private:
    BackingStore(int fd, uint8_t* map, uint64_t size, std::filesystem::path file);
    bool reserve(uint64_t offset, uint64_t length);

    int fd_;
    uint8_t* map_;
    uint64_t size_;
    std::filesystem::path file_;
    std::u16string fileText_;
    std::unique_ptr<std::atomic<uint64_t>[]> reservedChunks_;  // one bit per chunk
    std::mutex regionMutex_;
    std::filesystem::path regionFile_;
    std::u16string regionText_;
};

}  // namespace kova::vmpool
