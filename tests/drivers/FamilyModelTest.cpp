// The emulator's family models, driven by raw instructions: the datasheet
// behaviour the plain drivers rely on, and what they must not get wrong.
#include <gtest/gtest.h>

#include "DriverHarness.h"
#include "kova/emu/NorFamilies.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/devlink.h"

namespace kova::test {
namespace {

ChipSetup Chip(std::u16string chipClass, uint32_t id, uint32_t size, std::vector<emu::BenchOption> options = {})
{
    return {ChipRecord(u"PART", std::move(chipClass), u"", id, size), "", std::move(options), 3};
}

bool Send(std::vector<uint8_t> bytes) { return Dev_SendOutOnlyInstruction(bytes, 0); }

uint8_t Read(std::vector<uint8_t> command)
{
    std::vector<uint8_t> answer(1);
    EXPECT_TRUE(Dev_SendOneOutOneIn(command, answer, 0));
    return answer[0];
}

void PowerCycle()
{
    Dev_SetTargetVCCorVPP(9, 0, 0);
    Dev_SetTargetVCCorVPP(9, 16, 0);
}

TEST(FamilyModel, M45peWritesAndErasesSinglePages)
{
    DriverHarness h({Chip(u"M45PExx", 0x204011, 0x20000)});
    h.setContent(std::vector<uint8_t>(0x20000, 0x00));
    // Page write replaces the bytes sent and leaves the rest of the page.
    Send({0x06});
    Send({0x0A, 0x00, 0x01, 0x10, 0xAB, 0xCD});
    auto c = h.content();
    EXPECT_EQ(c[0x110], 0xAB);
    EXPECT_EQ(c[0x111], 0xCD);
    EXPECT_EQ(c[0x112], 0x00);
    // Page erase: 256 bytes.
    Send({0x06});
    Send({0xDB, 0x00, 0x02, 0x00});
    c = h.content();
    EXPECT_EQ(c[0x1FF], 0x00);
    EXPECT_EQ(c[0x200], 0xFF);
    EXPECT_EQ(c[0x2FF], 0xFF);
    EXPECT_EQ(c[0x300], 0x00);
    // No status write, no chip erase.
    Send({0x06});
    Send({0x01, 0x1C});
    EXPECT_EQ(Read({0x05}) & 0xFC, 0);
    Send({0xC7});
    EXPECT_EQ(h.content()[0], 0x00);
}

TEST(FamilyModel, AtxpSectorsArePowerUpProtectedAndGloballyUnprotected)
{
    DriverHarness h({Chip(u"ATXPxxx", 0x1F4401, 0x40000)});
    auto& chip = dynamic_cast<emu::AtxpChip&>(h.chip());
    EXPECT_EQ(Read({0x05}) & 0x1C, 0x1C);  // all sectors protected, WP# high
    Send({0x06});
    Send({0x01, 0x00});  // global unprotect
    EXPECT_EQ(Read({0x05}) & 0x0C, 0);
    Send({0x06});
    Send({0x36, 0x01, 0x00, 0x00});  // protect the second sector
    EXPECT_EQ(Read({0x3C, 0x01, 0x00, 0x00}), 0xFF);
    EXPECT_EQ(Read({0x05}) & 0x0C, 0x04);  // some sectors
    // A chip erase is refused while any sector is protected; a sector erase elsewhere is not.
    h.setContent(std::vector<uint8_t>(0x40000, 0x00));
    Send({0x06});
    Send({0xC7});
    Send({0x06});
    Send({0x20, 0x00, 0x00, 0x00});
    Send({0x06});
    Send({0x20, 0x01, 0x00, 0x00});
    auto c = h.content();
    EXPECT_EQ(c[0x0], 0xFF);
    EXPECT_EQ(c[0x10000], 0x00);
    // SPRL locks the protection while WP# is low.
    Send({0x06});
    Send({0x01, 0xBC});
    h.chip().setWriteProtectPin(false);
    Send({0x06});
    Send({0x01, 0x00});
    EXPECT_TRUE(chip.sectorProtected(0));
    EXPECT_TRUE(chip.protectionLocked());
    // Power-up: all protected again, unlocked.
    h.chip().setWriteProtectPin(true);
    PowerCycle();
    EXPECT_FALSE(chip.protectionLocked());
    EXPECT_TRUE(chip.sectorProtected(0x30000));
}

TEST(FamilyModel, At25fHasItsOwnIdAndErasesAndNoFastRead)
{
    DriverHarness h({{ChipRecord(u"AT25F1024A", u"AT25Fxxx", u"", 0x1F60, 0x20000, 0x8000), "", {}, 3}});
    std::vector<uint8_t> id(2);
    ASSERT_TRUE(Dev_SendOneOutOneIn({0x15}, id, 0));
    EXPECT_EQ(id, (std::vector<uint8_t>{0x1F, 0x60}));
    h.setContent(std::vector<uint8_t>(0x20000, 0x00));
    Send({0x06});
    Send({0xD8, 0x00, 0x00, 0x00});  // not an AT25F instruction
    EXPECT_EQ(h.content()[0], 0x00);
    Send({0x06});
    Send({0x52, 0x00, 0x80, 0x00});  // sector erase: the record's 32 KB sector
    auto c = h.content();
    EXPECT_EQ(c[0x7FFF], 0x00);
    EXPECT_EQ(c[0x8000], 0xFF);
    EXPECT_EQ(c[0xFFFF], 0xFF);
    EXPECT_EQ(c[0x10000], 0x00);
    // BP0 protects the upper quarter.
    Send({0x06});
    Send({0x01, 0x04});
    Send({0x06});
    Send({0x62});
    EXPECT_EQ(h.content()[0], 0x00);
    std::vector<uint8_t> fast(1);
    ASSERT_TRUE(Dev_SendOneOutOneIn({0x0B, 0x00, 0x00, 0x00, 0x00}, fast, 0));
    EXPECT_EQ(fast[0], 0xFF);  // no answer: the byte there is 0x00
}

TEST(FamilyModel, Mx25l2026UnlocksOnlyWithTheUnbrokenSequence)
{
    DriverHarness h({Chip(u"MX25L2026", 0xC22012, 0x40000)});
    auto& chip = dynamic_cast<emu::Mx25l2026Chip&>(h.chip());
    EXPECT_TRUE(chip.isLocked());
    Send({0xC3});
    Send({0xA5});
    Read({0x05});  // anything between breaks it
    Send({0xC3});
    Send({0xA5});
    EXPECT_TRUE(chip.isLocked());
    for (uint8_t b : {0xC3, 0xA5, 0xC3, 0xA5}) Send({b});
    EXPECT_FALSE(chip.isLocked());
    PowerCycle();
    EXPECT_TRUE(chip.isLocked());
}

TEST(FamilyModel, McfAnswersAfterItsVuRoduEntryUntilPowerGoes)
{
    DriverHarness h({Chip(u"MCF", 0, 0x10000)});
    auto& target = dynamic_cast<emu::McfTarget&>(h.chip());
    Send({0x06});
    EXPECT_EQ(Read({0x05}), 0xFF);
    Dev_SetCS(0, 0);
    Dev_SetIO(0x608, 0);
    Dev_SetIO(0x609, 0);
    Dev_SetCS(1, 0);
    EXPECT_TRUE(target.inVuRodu());
    Send({0x06});
    EXPECT_EQ(Read({0x05}), 0x02);
    Send({0x01, 0x23});
    EXPECT_EQ(target.clockDivider(), 0x23);
    PowerCycle();
    EXPECT_FALSE(target.inVuRodu());
}

TEST(FamilyModel, Ice65LosesItsConfigurationWithItsSupply)
{
    DriverHarness h({Chip(u"iCE65", 0, 0x10000)});
    auto& target = dynamic_cast<emu::Ice65Target&>(h.chip());
    Send({0x7E, 0xAA, 0x99, 0x7E});  // the first frame after power-up is a configuration
    EXPECT_TRUE(target.isConfigured());
    EXPECT_EQ(target.configurationLength(), 4u);
    Send({0x06});  // later frames are not
    EXPECT_EQ(h.content()[0], 0x7E);
    EXPECT_EQ(Read({0x05}), 0xFF);
    PowerCycle();
    EXPECT_FALSE(target.isConfigured());
}

}  // namespace
}  // namespace kova::test
