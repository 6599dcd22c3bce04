// The content array of a chip: anonymous memory, or a backing file mapped into
// memory so that the content survives the program.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace kova::emu {

class ContentStore {
public:
    ~ContentStore();
    ContentStore(const ContentStore&) = delete;
    ContentStore& operator=(const ContentStore&) = delete;

    static std::unique_ptr<ContentStore> open(uint64_t size, const std::filesystem::path& backingFile,
                                              uint8_t erasedValue, std::string& error);
    // A part of another store's bytes (a die of a stacked chip); that store must
    // outlive it.
    static std::unique_ptr<ContentStore> view(std::span<uint8_t> bytes);
    std::span<uint8_t> bytes() const
    {
        if (!erased_.load(std::memory_order_acquire)) erase();
        return {data_, size_};
    }
    uint64_t size() const { return size_; }

private:
    ContentStore(uint8_t* data, uint64_t size, bool fileBacked, bool owner = true)
        : data_(data), size_(size), fileBacked_(fileBacked), owner_(owner)
    {
    }
    // An erased array in memory is filled with its erased value at its first use,
    // not when the bench is read: a program's start does not wait for the memory.
    void erase() const;

    uint8_t* data_;
    uint64_t size_;
    bool fileBacked_;
    bool owner_;
    uint8_t erasedValue_ = 0;
    mutable std::atomic<bool> erased_{true};
    mutable std::once_flag eraseOnce_;
};

}  // namespace kova::emu
