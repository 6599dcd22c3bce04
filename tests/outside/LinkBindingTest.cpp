// A module that binds boardlink's copies of the two shared names (compiled with
// KOVA_BIND_OUTONLY_FROM_BOARDLINK and KOVA_BIND_SPICLOCK_FROM_BOARDLINK) while it
// also links devlink.
#include "LinkFixture.h"

namespace kova::test {
namespace {

TEST_F(LinkTest, ModuleBindsBoardlinksCopiesOfTheSharedNames)
{
    using OutOnly = bool (*)(const std::vector<uint8_t>&, int);
    using Clock = bool (*)(uint16_t, int);
    EXPECT_EQ(OutOnly(&Dev_SendOutOnlyInstruction), OutOnly(&kova::boardlink::Dev_SendOutOnlyInstruction));
    EXPECT_EQ(Clock(&Dev_SetSPIClock), Clock(&kova::boardlink::Dev_SetSPIClock));
    EXPECT_NE(OutOnly(&Dev_SendOutOnlyInstruction), OutOnly(&kova::devlink::Dev_SendOutOnlyInstruction));

    attach();
    powerSocket();
    for (auto send : {OutOnly(&kova::devlink::Dev_SendOutOnlyInstruction), OutOnly(&Dev_SendOutOnlyInstruction)}) {
        programmer().clearTrace();
        ASSERT_TRUE(send({0x06}, 0));
        EXPECT_EQ(programmer().chipOpcodes(3), Bytes{0x06}) << "both copies send the same instruction";
    }
    EXPECT_TRUE(Dev_SetSPIClock(4, 0));
    EXPECT_EQ(programmer().spiClock(), 4);
}

}  // namespace
}  // namespace kova::test
