// chiplink's registration: the latest context, chip record and callback are in force.
#include <gtest/gtest.h>

#include <memory>

#include "kova/lib/chiplink.h"

namespace {

// Registers two contexts in turn and checks that the second replaces context, chip record and
// callback together. The callbacks are empty because only their addresses are compared.
void FirstCallback(const std::u16string&) {}
void SecondCallback(const std::u16string&) {}

TEST(ChipLinkTest, LatestRegistrationIsInForce)
{
    auto first = std::make_unique<Context::CKovaContext>();
    auto second = std::make_unique<Context::CKovaContext>();
    memory::memory_id chips[2];
    EXPECT_NE(TQ_InitTQCommunicationDll(first.get(), &chips[0], FirstCallback), 0);
    EXPECT_NE(TQ_InitTQCommunicationDll(second.get(), &chips[1], SecondCallback), 0);
    auto r = kova::chiplink::CurrentRegistration();
    EXPECT_EQ(r.context, second.get());
    EXPECT_EQ(r.chip, &chips[1]);
    EXPECT_EQ(r.callback, &SecondCallback);

    // A null context is refused with 0, and the earlier registration stays in force.
    EXPECT_EQ(TQ_InitTQCommunicationDll(nullptr, &chips[0], FirstCallback), 0) << "nothing to register";
    EXPECT_EQ(kova::chiplink::CurrentRegistration().context, second.get());
}

}  // namespace
