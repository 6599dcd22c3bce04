// Shared pieces of the project-file tests: an engine stand-in, folders for the data
// files, memory-store helpers and the queued messages.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kova/testsupport/ScratchFolder.h"
#include "CSPIProj.h"
#include "MessageLineQueue.h"
#include "TestEngine.h"
#include "UserPrompt.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Folders.h"

namespace kova::project::test {

using Bytes = std::vector<uint8_t>;
using kova::test::ScopedEnv;
using TempFolder = kova::test::ScratchFolder;

inline std::u16string U(const std::string& text) { return std::u16string(text.begin(), text.end()); }
inline std::string N(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A memory store holding the bytes (the engine that holds it frees it).
inline uint64_t store(const Bytes& bytes)
{
    uint64_t handle = vm_alloc(bytes.empty() ? 1 : bytes.size());
    EXPECT_NE(handle, 0u);
    if (!bytes.empty()) {
        EXPECT_EQ(vm_write(handle, bytes.data(), bytes.size()), VM_OK);
    }
    return handle;
}
inline Bytes readStore(uint64_t handle, uint64_t length)
{
    Bytes bytes(length);
    EXPECT_EQ(vm_read(bytes.data(), handle, length), VM_OK);
    return bytes;
}
inline Bytes readFile(const std::filesystem::path& path)
{
    std::string text = kova::test::ReadFile(path);
    return Bytes(text.begin(), text.end());
}
inline void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    kova::test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Folders for one test: common data (with the shipped FPGA firmware), user data and
// the memory stores; a recording prompt; an empty message queue.
class ProjectTest : public ::testing::Test {
protected:
    ProjectTest()
        : commonEnv_("KOVATRON_COMMON_DATA", (root_.path() / "common").c_str()),
          dataEnv_("XDG_DATA_HOME", (root_.path() / "xdg").c_str()),
          prompt_(&prompt)
    {
        std::filesystem::create_directories(root_.path() / "common");
        std::filesystem::create_directories(root_.path() / "projects");
        std::filesystem::copy_file(firmwareSource(), root_.path() / "common" / "Zell_V1006.bin");
        while (!PopMessageLine().empty()) {
        }
    }
    static std::filesystem::path firmwareSource()
    {
        const char* source = std::getenv("KOVATRON_SOURCE_DIR");
        return std::filesystem::path(source ? source : ".") / "data" / "Zell_V1006.bin";
    }
    static Bytes firmware()
    {
        std::string text = kova::test::ReadFile(firmwareSource());
        return Bytes(text.begin(), text.end());
    }

    std::filesystem::path projectPath(const std::string& name) const { return root_.path() / "projects" / name; }
    std::filesystem::path partitionTablePath() const
    {
        return root_.path() / "xdg" / "Kovatron" / "KovatronPartitionTable.ini";
    }
    std::filesystem::path commonFolder() const { return root_.path() / "common"; }


    // The queued lines without their time stamps.
    static std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (auto line = PopMessageLine(); !line.empty(); line = PopMessageLine()) {
            size_t cut = line.find(u":    ");
            out.push_back(N(cut == std::u16string::npos ? line : line.substr(cut + 5)));
        }
        return out;
    }

    RecordingPrompt prompt;

private:
    TempFolder root_;
    ScopedEnv commonEnv_;
    ScopedEnv dataEnv_;
    ScopedUserPrompt prompt_;
};

// Little-endian field readers over a byte vector.
inline uint32_t Get8(const Bytes& b, size_t at) { return b.at(at); }
inline uint32_t Get16(const Bytes& b, size_t at) { return b.at(at) | b.at(at + 1) << 8; }
inline uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }
inline Bytes Slice(const Bytes& b, size_t at, size_t length)
{
    return Bytes(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + length));
}

// The format's CRC exactly as its definition reads: per bit, shift (XOR 0x1021 when
// bit 15 was set), then XOR 0x1021 for a set data bit; the register is never cut.
inline uint32_t ReferenceCrc(const uint8_t* data, size_t length, uint32_t reg = 0xFFFF)
{
    for (size_t i = 0; i < length; ++i) {
        for (uint8_t mask = 0x80; mask; mask >>= 1) {
            reg = (reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1;
            if (data[i] & mask) reg ^= 0x1021;
        }
    }
    return reg;
}
inline uint32_t ReferenceCrc(const Bytes& bytes, uint32_t reg = 0xFFFF)
{
    return ReferenceCrc(bytes.data(), bytes.size(), reg);
}

// The header check value of a project file's bytes: the CRC over the 132 header
// bytes with the check field 0, then 956 zero bytes.
inline uint32_t HeadCheck(const Bytes& file)
{
    Bytes span(file.begin(), file.begin() + 132);
    std::fill_n(span.begin() + 120, 4, 0);
    span.resize(0x440, 0);
    return ReferenceCrc(span);
}
// Stores the check value that matches the header as it now stands.
inline void SealHead(Bytes& file)
{
    const uint32_t check = HeadCheck(file);
    for (int k = 0; k < 4; ++k) file.at(120 + k) = uint8_t(check >> (8 * k));
}

}  // namespace kova::project::test
