// Writes a file through a fresh temporary file beside it that replaces the target
// only when complete, so a failed save leaves the previous file as it was (and a
// replaced file keeps its permissions). Every save of the system goes through it;
// WriteFileAtomically (Folders.h) is the one-buffer form.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kova::platform {

class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();  // an uncommitted file is removed
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file; false with a reason in `error`, also for a target
    // whose name is longer than its folder takes.
    bool open(const std::filesystem::path& target, std::string* error);
    // Appends bytes; after a failure every later call fails too.
    bool write(const void* data, size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    // Writes bytes at an offset (files whose records are placed out of order);
    // failures count as for write().
    bool writeAt(uint64_t offset, const void* data, size_t size);
    // Flushes the data to disk and renames the file over the target; false (and the
    // temporary file removed) when any write failed.
    bool commit(std::string* error);

private:
    bool put(const void* data, size_t size, int64_t offset);
    void discard();

    int fd_ = -1;
    bool failed_ = false;
    int savedErrno_ = 0;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
};

}  // namespace kova::platform
