// A file that only grows: each append is one write at the file's end that has
// reached the disk when it returns, so a record written is never lost and a crash
// or kill of the writer leaves the earlier records whole. The production record
// file and the saved log go through it.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kova::platform {

class AppendFile {
public:
    enum class Start { Truncate, Keep };

    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating it when missing) for appending; false with a reason in `error`.
    bool open(const std::filesystem::path& file, Start start, std::string* error = nullptr);
    // Appends the bytes and waits until they are on the disk; false with a reason
    // in `error`. A failed append (a full disk) is undone: the file is cut back to
    // its length before it, so it never ends in part of a record. Each append tries
    // again, so records go on once the space is back.
    bool append(std::string_view bytes, std::string* error = nullptr);
    bool isOpen() const { return fd_ >= 0; }
    // Open, and the last append reached the disk.
    bool good() const { return fd_ >= 0 && !failed_; }
    void close();

    // Opens, appends once and closes: for files written now and then.
    static bool AppendOnce(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr);

private:
    bool fail(int error, std::string* text);

    int fd_ = -1;
    bool failed_ = false;
    // The length an earlier failed append could not cut the file back to yet.
    std::optional<off_t> cutBackTo_;
    std::filesystem::path file_;
};

}  // namespace kova::platform
