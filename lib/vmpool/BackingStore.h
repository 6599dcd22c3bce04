// One store of vmpool: anonymous memory (or, when the user names a folder, a
// sparse file there mapped into memory). Memory or disk blocks are taken chunk by
// chunk before the first write into a chunk, so running out gives an error result
// instead of a fault on the mapped page; chunks never written read as zeros
// without being touched.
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
    // A store of `size` bytes in memory; nullptr when it cannot be made.
    static std::unique_ptr<BackingStore> inMemory(uint64_t size);
    // A store of `size` bytes backed by the new file `file`; nullptr when it cannot be made.
    static std::unique_ptr<BackingStore> inFile(const std::filesystem::path& file, uint64_t size);
    // A store over memory the caller owns: never unmapped or given back here.
    static std::unique_ptr<BackingStore> overMemory(uint8_t* memory, uint64_t size);
    // A store of `size` bytes in the memory of `old`, a store in memory about as
    // large (from half its size up to its size) that nobody uses any more; `old`
    // is left without memory. nullptr when `old` does not fit.
    static std::unique_ptr<BackingStore> reusing(BackingStore& old, uint64_t size);
    ~BackingStore();
    BackingStore(const BackingStore&) = delete;
    BackingStore& operator=(const BackingStore&) = delete;

    uint64_t size() const { return size_; }
    bool isInMemory() const { return file_.empty(); }
    bool isAttached() const { return attached_; }
    // Bytes not yet reserved (what the store may still claim).
    uint64_t unreserved() const { return size_ - reservedBytes_.load(std::memory_order_relaxed); }
    // Both take a range inside the store (the caller checks it).
    void read(uint8_t* dst, uint64_t offset, uint64_t length) const;
    bool write(uint64_t offset, const uint8_t* src, uint64_t length);
    // Offset from `offset` of the first byte that differs from `bytes`, or `length`.
    uint64_t compare(uint64_t offset, const uint8_t* bytes, uint64_t length) const;
    // Gives back the whole chunks inside the range (they read as zeros again).
    void discard(uint64_t offset, uint64_t length);
    // Path of a file holding bytes [offset, offset + length) (clipped to the store).
    const char16_t* pathOfRegion(uint64_t offset, uint64_t length);

private:
    static std::unique_ptr<BackingStore> mapped(int fd, uint64_t size, std::filesystem::path file);
    BackingStore(int fd, uint8_t* map, uint64_t size, std::filesystem::path file);
    bool reserve(uint64_t offset, uint64_t length);
    bool isReserved(uint64_t chunk) const;
    bool isDirty(uint64_t chunk) const;
    void reserveDirty(uint64_t chunk, uint64_t offset, uint64_t length);
    void markReserved(uint64_t chunk);
    void giveBackDirty(uint64_t chunk);
    void dropRegion();

    bool attached_ = false;  // the caller's memory
    int fd_;  // -1 for a store in memory
    uint8_t* map_;  // null once another store took the memory over
    uint64_t size_;
    uint64_t mapLength_;  // the mapping's length: the size of the store that mapped it
    std::filesystem::path file_;  // empty for a store in memory
    std::u16string pathText_;     // the file's path
    std::unique_ptr<std::atomic<uint64_t>[]> reservedChunks_;  // one bit per chunk
    std::atomic<uint64_t> reservedBytes_{0};
    // Chunks not yet reserved whose memory still holds an earlier store's bytes
    // (reusing()): they read as zeros, and their first write clears what it leaves.
    std::unique_ptr<std::atomic<uint64_t>[]> dirtyChunks_;
    std::mutex dirtyMutex_;
    std::mutex regionMutex_;
    int regionFd_ = -1;  // the memory-file copy of a store in memory
    std::filesystem::path regionFile_;
    std::u16string regionText_;
};

// Bytes the system can still give to stores in memory (available memory and free swap).
uint64_t AvailableMemory();

}  // namespace kova::vmpool
