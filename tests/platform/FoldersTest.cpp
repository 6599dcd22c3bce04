/*
 * Checks where the platform layer looks for its folders, how it turns UTF-16 text into paths and
 * back, and how it replaces a file as a whole. The lookup tests pin the environment variables
 * first and then compare whole paths, so the result does not depend on the machine. The write
 * tests share a fixture with a temporary folder and one target in it. After a write they look at
 * the content and also count the folder's entries, which shows a temporary file left behind.
 */
#include "kova/platform/Folders.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace kova::platform {
namespace {

using std::filesystem::path;

TEST(Folders, ModuleFolderIsTheProgramsFolderWithASeparator)
{
    // A null value stands for an unset variable; an override from the tester's own shell would
    // move the module folder away from the program.
    const test::ScopedEnv noOverride("KOVATRON_MODULE_DIR", nullptr);
    EXPECT_EQ(GetModulePath(), std::filesystem::canonical("/proc/self/exe"));
    // The closing separator counts in the comparison: as paths, "/a/b/" and "/a/b" differ, because
    // the first ends in an empty element.
    EXPECT_EQ(GetModuleFolder(), GetModulePath().parent_path().string() + "/");
}

TEST(Folders, EnvironmentOverrides)
{
    const test::ScopedEnv module("KOVATRON_MODULE_DIR", "/opt/kovatron/bin");
    const test::ScopedEnv common("KOVATRON_COMMON_DATA", nullptr);
    EXPECT_EQ(GetModuleFolder(), path("/opt/kovatron/bin/"));
    EXPECT_EQ(GetModuleFolder() / "ChipDll", path("/opt/kovatron/bin/ChipDll"));
    // With no override of its own, the common data folder follows the module folder:
    // /opt/kovatron/bin leads to share/kovatron beside bin.
    EXPECT_EQ(GetCommonDataFolder(), path("/opt/kovatron/share/kovatron/"));
    {
        const test::ScopedEnv set("KOVATRON_COMMON_DATA", "/srv/data/");
        EXPECT_EQ(GetCommonDataFolder(), path("/srv/data/"));
    }

    const test::ScopedEnv home("HOME", "/home/ada");
    {
        const test::ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
        EXPECT_EQ(GetUserDataFolder(), path("/xdg/Kovatron/"));
    }
    {
        // A relative XDG_DATA_HOME is passed over, and the folder comes from HOME as if the
        // variable were not set.
        const test::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(GetUserDataFolder(), path("/home/ada/.local/share/Kovatron/"));
    }
    const test::ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(GetUserDataFolder(), path("/home/ada/.local/share/Kovatron/"));
    // XDG_DATA_HOME is still unset here, so the empty HOME is reached and the last resort, the
    // current folder, is used.
    const test::ScopedEnv noHome("HOME", "");
    EXPECT_EQ(GetUserDataFolder(), path("./Kovatron/"));
}

TEST(Folders, EnsureFolderCreatesParentsAndFailsUnderAFile)
{
    test::TempFolder folder;
    EXPECT_TRUE(EnsureFolder(folder / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a/b/c"));
    test::WriteFile(folder / "file", "x");
    // A regular file stands where a parent folder is needed, so nothing can be made below it.
    EXPECT_FALSE(EnsureFolder(folder / "file/sub"));
}

TEST(Folders, TextAndPathConvertBothWays)
{
    // The path holds UTF-8: U+7E41 becomes the bytes E7 B9 81 and U+9AD4 becomes E9 AB 94.
    const std::u16string text = u"/tmp/\u7E41\u9AD4/chip.bin";
    EXPECT_EQ(PathFromText(text), path("/tmp/\xE7\xB9\x81\xE9\xAB\x94/chip.bin"));
    EXPECT_EQ(TextFromPath(PathFromText(text)), text);
}

class AtomicWrite : public testing::Test {
protected:
    // Has to stay above the target path, which is built from it when the fixture is constructed.
    test::TempFolder folder;
    path file = folder / "prefs.xml";
    bool write(const std::string& content, std::string* error = nullptr)
    {
        return WriteFileAtomically(file, content.data(), content.size(), error);
    }
};

TEST_F(AtomicWrite, ReplacesTheFileAndKeepsItsPermissions)
{
    ASSERT_TRUE(write("old"));
    // Mode 0640 is not what a new file gets under the common umask 022 (0644), so the replacement
    // must take it over from the old file.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    ASSERT_TRUE(write("new content"));
    EXPECT_EQ(test::ReadFile(file), "new content");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(test::CountEntries(folder.path()), 1u);
    ASSERT_TRUE(write(""));
    EXPECT_EQ(test::ReadFile(file), "");
}

TEST_F(AtomicWrite, FailedWriteLeavesTheOldFileAndNoTemporary)
{
    ASSERT_TRUE(write("old"));
    // The write itself fails: a file-size limit below the new content (works as root too).
    test::ChildProcess child([this] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is set in a child because it holds for a whole process and a lowered hard
        // limit cannot be raised again without privilege. With SIGXFSZ ignored, a write past 1024
        // bytes returns an error instead of ending the child.
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool written = write(std::string(4096, 'n'), &error);
        // The child hands its verdict back as a number: 1 only if the write failed and the error
        // has both the file name and the reason.
        return !written && error.find("prefs.xml") != std::string::npos &&
                       error.find("File too large") != std::string::npos
                   ? 1
                   : 0;
    });
    EXPECT_EQ(child.result(), 1);
    EXPECT_EQ(test::ReadFile(file), "old");
    EXPECT_EQ(test::CountEntries(folder.path()), 1u);
}

TEST_F(AtomicWrite, TargetThatCannotBeReplacedFailsCleanly)
{
    std::string error;
    // A folder with something in it takes the target's name, so a file cannot be renamed over it.
    std::filesystem::create_directory(file);
    test::WriteFile(file / "inside", "kept");
    EXPECT_FALSE(write("new", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(test::ReadFile(file / "inside"), "kept");
    EXPECT_EQ(test::CountEntries(folder.path()), 1u);

    EXPECT_FALSE(WriteFileAtomically(folder / "missing" / "x", "x", 1, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

// The temporary file has a short name of its own beside the target: a target name
// as long as the system takes is written, a longer one is refused before any file
// is made, and a leftover temporary file beside it is neither taken nor removed.
TEST_F(AtomicWrite, TheLongestNameIsWrittenAndALeftoverTemporaryStays)
{
    // Carries this process's own id, so it looks like a temporary file of the running writer.
    const path leftover = folder / (".kovatron.tmp-" + std::to_string(::getpid()) + "-0-0");
    test::WriteFile(leftover, "left");
    std::string error;
    // 255 bytes is the usual limit for one name on Linux; a temporary name made by lengthening the
    // target's would not fit.
    const path longest = folder / std::string(255, 'n');
    ASSERT_TRUE(WriteFileAtomically(longest, "long", 4, &error)) << error;
    EXPECT_EQ(test::ReadFile(longest), "long");
    EXPECT_FALSE(WriteFileAtomically(folder / std::string(256, 'n'), "x", 1, &error));
    EXPECT_NE(error.find("File name too long"), std::string::npos) << error;
    // The two entries are the leftover and the longest name; the refused 256-byte name added none.
    EXPECT_EQ(test::CountEntries(folder.path()), 2u);
    EXPECT_EQ(test::ReadFile(leftover), "left");
}

}  // namespace
}  // namespace kova::platform
