// The eight-site Auto Batch of the end-to-end run once more on the wall clock:
// the emulated chips busy for their datasheet times at a small scale, the window's
// own timers moving the log and closing the run, as the operator sees it. The
// window is made ready (search, chip, image) on virtual time, which keeps the
// test to seconds.
#include "SiteBenchFixture.h"

namespace kova::test {
namespace {

using namespace production;

class RealTimeProductionTest : public SiteBenchFixture {
protected:
    void onTheWallClock()
    {
        virtualTime_.reset();
        runTimers();
    }
};

TEST_F(RealTimeProductionTest, AutoBatchOnEightProgrammers)
{
    constexpr int kBadChip = 2;
    constexpr int kEmptySocket = 5;
    prepare(SiteBench(8, {kEmptySocket}, "0.005"));
    spoilChip(kBadChip);
    onTheWallClock();
    runCommand(ID_AUTO_BATCH);
    const std::vector<std::string> expected = AutoBatchLines(kBadChip, kEmptySocket);
    EXPECT_EQ(siteLines(), expected);
    EXPECT_EQ(labelText(1057), QStringLiteral("     6"));
    EXPECT_EQ(labelText(1123), QStringLiteral("     2"));
    for (int i = 0; i < 8; ++i) {
        const bool good = i != kBadChip && i != kEmptySocket;
        EXPECT_EQ(led(i), good ? 3u : 2u) << i;
        EXPECT_EQ(holdsImage(i), i != kEmptySocket) << i;
    }
}

}  // namespace
}  // namespace kova::test
