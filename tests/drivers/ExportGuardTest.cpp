// The driver frame's export guard: an exception inside an export is logged with the
// export's name and turns into the export's failure value.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "DriverHarness.h"
#include "kova/chipdrv/ChipFamily.h"

namespace kova::test {
namespace {

TEST(ExportGuard, AnExceptionBecomesTheExportsFailureWithALogLine)
{
    LogCapture log;
    EXPECT_FALSE(chipdrv::GuardedExport("Chip_RangeRead", []() -> bool { throw std::out_of_range("index 200"); }));
    EXPECT_EQ(chipdrv::GuardedExport("Chip_getClassName", []() -> uintptr_t { throw 7; }), 0u);
    bool ran = false;
    chipdrv::GuardedExport("Chip_Exit", [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(chipdrv::GuardedExport("Chip_ReadSR", [] { return true; }));
    EXPECT_EQ(log.count("Chip_RangeRead: stopped by an exception: index 200"), 1u);
    EXPECT_EQ(log.count("Chip_getClassName: stopped by an exception: unknown exception"), 1u);
}

// This binary started by hand without the build's bin folder: one line naming the
// variable and a failing exit, before any plug-in is looked for.
TEST(TestBinary, StartedWithoutTheBuildFolderStopsWithOneLineNamingIt)
{
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command =
        "env -u KOVATRON_BUILD_BIN '" + self.string() + "' --gtest_filter='DataFlash.*' 2>&1 >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string errors;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) errors += buffer;
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("KOVATRON_BUILD_BIN"), std::string::npos) << errors;
}

}  // namespace
}  // namespace kova::test
