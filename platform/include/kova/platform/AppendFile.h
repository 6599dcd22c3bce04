// A file that only grows: each append is one write at the file's end that has
// reached the disk when it returns, so a record written is never lost and a crash
// or kill of the writer leaves the earlier records whole. The production record
// file and the saved log go through it.
#pragma once
#include <filesystem>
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
    // Appends the bytes in one write and waits until they are on the disk. After a
    // failure the file is in error and every later append fails (writes nothing).
    bool append(std::string_view bytes);
    bool good() const { return fd_ >= 0 && !failed_; }
    void close();

    // Opens, appends once and closes: for files written now and then.
    static bool AppendOnce(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr);

private:
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace kova::platform
