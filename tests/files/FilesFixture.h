// A temporary world for the data-file tests: user data, common data and memory
// store folders of their own, and small file helpers.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller that
// must tell them apart checks for the file itself.
inline std::string readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& file, std::string_view bytes)
{
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the function returns; an existing file is emptied first.
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

class FilesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_.emplace(std::initializer_list<const char*>{"user", "common", "stores", "work"});
        root_ = scratch_->path();
        env_.set("XDG_DATA_HOME", root_ / "user");
        env_.set("KOVATRON_COMMON_DATA", root_ / "common");
        env_.set("KOVATRON_VMPOOL_DIR", root_ / "stores");
    }
    void TearDown() override
    {
        scratch_.reset();
        env_.clear();
    }

    fs::path work(const std::string& name) const { return root_ / "work" / name; }
    std::u16string workText(const std::string& name) const { return work(name).u16string(); }
    size_t storeFiles() const
    {
        // Counts the direct entries of the folder, so 0 shows that no store is left on disk.
        return size_t(std::distance(fs::directory_iterator(root_ / "stores"), fs::directory_iterator()));
    }

    std::optional<ScratchFolder> scratch_;
    ScopedEnvSet env_;
    fs::path root_;
};

// The UTF-16LE bytes of a text.
inline std::string utf16le(std::u16string_view text)
{
    std::string bytes;
    for (char16_t unit : text) {
        // The low byte goes first: the unit 0x20AC gives AC 20. A surrogate pair is written as its
        // two units, each in this order.
        bytes += char(unit & 0xFF);
        bytes += char(unit >> 8);
    }
    return bytes;
}

}  // namespace kova::test
