// The eight-programmer Auto run on the wall clock: every emulated chip busy for its
// (scaled) datasheet times while the sites' workers poll it, so a race between a
// site and its chip, or between sites, shows here and not on virtual time.
#include "SitesFixture.h"

namespace kova::test {
namespace {

using engine::Operation;
namespace production = engine::production;

constexpr double kWallClockScale = 0.02;

class Sites : public SitesFixture {};

TEST_F(Sites, AutoOnEightProgrammersOnTheWallClock)
{
    start(kMixed, kWallClockScale);
    ASSERT_FALSE(HasFatalFailure());
    // Bound and loaded on virtual time; the run itself on the wall clock.
    virtualTime_.reset();
    ASSERT_FALSE(platform::IsVirtualTime());
    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(8))));
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(holdsImage(i)) << "programmer " << i;
        EXPECT_EQ(resultCode(i), production::kResultPass) << i;
        EXPECT_FALSE(engine_->programmer(i).busy.load()) << i;
    }
}

}  // namespace
}  // namespace kova::test
