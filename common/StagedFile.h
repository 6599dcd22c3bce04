// A file written at any offsets into a temporary file beside its target, which
// replaces the target only when commit() succeeds. Until then, and after any
// failure, the previous file stays as it was; the temporary file is removed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kova {

class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file; false when the target's folder takes no new file.
    bool open(const std::filesystem::path& target);
    // Writes at an offset; a failed write makes commit() fail.
    bool writeAt(uint64_t offset, const void* data, size_t length);
    // Flushes the temporary file and renames it over the target.
    bool commit();
    // Removes the temporary file (also done by the destructor when not committed).
    void discard();
    bool failed() const { return failed_; }

private:
    int fd_ = -1;
    bool failed_ = false;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
};

}  // namespace kova
