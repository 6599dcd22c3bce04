#include "kova/platform/AppendFile.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "kova/testsupport/DiskFull.h"

namespace kova::platform {
namespace {

// A disk that fills in the middle of an append: the file keeps its whole records
// and no part of the new one, the reason names the file, and the appends after the
// space is back reach the file.
TEST(AppendFile, AFailedAppendLeavesNoPartAndTheNextOneWrites)
{
    test::TempFolder folder;
    const auto file = folder / "log.txt";
    AppendFile out;
    std::string error;
    ASSERT_TRUE(out.open(file, AppendFile::Start::Truncate, &error)) << error;
    ASSERT_TRUE(out.append("first\r\n"));
    {
        const kova::test::ScopedFileSizeLimit full(10);
        EXPECT_FALSE(out.append("second\r\nthird\r\n", &error));
    }
    EXPECT_FALSE(out.good());
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(test::ReadFile(file), "first\r\n");
    EXPECT_TRUE(out.append("fourth\r\n", &error)) << error;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(test::ReadFile(file), "first\r\nfourth\r\n");
}

TEST(AppendFile, FailuresGiveTheFileAndTheReason)
{
    test::TempFolder folder;
    std::string error;
    EXPECT_FALSE(AppendFile::AppendOnce(folder / "missing" / "log.txt", "x", &error));
    EXPECT_NE(error.find((folder / "missing" / "log.txt").string()), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // A file on a device that is always full.
    std::filesystem::create_symlink("/dev/full", folder / "full.txt");
    AppendFile out;
    ASSERT_TRUE(out.open(folder / "full.txt", AppendFile::Start::Keep));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(out.append("line\r\n", &error));
        EXPECT_NE(error.find("full.txt: No space left on device"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace kova::platform
