// The driver frame's export guard: an exception inside an export is logged with the
// export's name and turns into the export's failure value.
#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace kova::test
