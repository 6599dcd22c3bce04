// The build's bin folder, named by KOVATRON_BUILD_BIN (CTest sets it for every
// test). A test binary started by hand without it stops before its first test with
// one line naming the variable, instead of failing every plug-in load or reading
// a null path.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kova::test {

inline constexpr char kBuildBinVariable[] = "KOVATRON_BUILD_BIN";

inline std::filesystem::path BuildBinFolder()
{
    const char* bin = std::getenv(kBuildBinVariable);
    if (!bin || !*bin) {
        std::fprintf(stderr, "%s is not set: point it at the build's bin folder (CTest sets it) to run these tests.\n",
                     kBuildBinVariable);
        std::fflush(stderr);
        std::_Exit(2);
    }
    return bin;
}

// Registered once per binary: the check runs before the first test, not while
// the test list is printed.
class BuildBinRequired final : public ::testing::Environment {
public:
    void SetUp() override { BuildBinFolder(); }
};

inline const bool g_buildBinRequired = (::testing::AddGlobalTestEnvironment(new BuildBinRequired), true);

}  // namespace kova::test
