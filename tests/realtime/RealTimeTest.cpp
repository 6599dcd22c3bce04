// The main job of each chip kind through the engine on the wall clock, as users run
// it: the emulated chip is busy for its datasheet times (scaled by the bench) while
// the host polls it, so a race between the two shows here and nowhere in the
// virtual-time tests. Each kind is bounded to a few seconds by its time scale and
// its size.
#include <gtest/gtest.h>

#include <cstdio>

#include "KindRun.h"

namespace kova::realtime {
namespace {

class RealTime : public ::testing::TestWithParam<Kind> {
protected:
    void step(const char* name, const StepTime& t)
    {
        EXPECT_TRUE(t.ok) << name << " failed; the log:\n" << KindRun::lines();
        KindRun::lines();
        std::printf("  %-12s %7.3f s wall, %7.3f s chip at time scale 1\n", name, t.wallSeconds, t.chipSeconds);
    }
    World world_;
    KindRun run_;
};

TEST_P(RealTime, DetectEraseBlankCheckProgramVerifyRead)
{
    const Kind& kind = GetParam();
    std::string error;
    ASSERT_TRUE(run_.start(kind, kind.testTimeScale, error)) << error;
    // At the chip's own supply: the automatic walk up from the lowest supply costs a
    // 3.3 V part some 15 s of supply waits (bench_realtime shows it).
    ASSERT_NO_FATAL_FAILURE(step("detect", run_.detect(true)));
    run_.fillChip(0x00);

    step("erase", run_.run(CProject::ERASE_WHOLE_CHIP));
    step("blank check", run_.run(CProject::BLANKCHECK_WHOLE_CHIP));
    const std::vector<uint8_t> image = run_.image();
    step("load", run_.load(image, world_.work("image.bin")));
    step("program", run_.run(CProject::PROGRAM_CHIP));
    step("verify", run_.run(CProject::VERIFY));
    step("read", run_.run(CProject::READ_ANY_BY_PREFERENCE_CONFIGURATION));
    if (HasFailure()) return;

    const auto inChip = run_.firstDifference(run_.chipContent(), image);
    EXPECT_FALSE(inChip) << "the chip differs at 0x" << std::hex << *inChip;
    const auto inRead = run_.firstDifference(run_.readData(), image);
    EXPECT_FALSE(inRead) << "the read data differ at 0x" << std::hex << *inRead;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealTime, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& kind) { return std::string(kind.param.name); });

}  // namespace
}  // namespace kova::realtime
