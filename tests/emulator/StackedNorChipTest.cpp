// Two serial NOR dies behind one chip select (W25M512JV, W25Q01JV) driven with raw
// instruction sequences as their datasheets describe them: the die-select front,
// each die's own registers, address mode and erase, and addresses wrapped at the
// die's size. Also the Varn's bulk modes of the large parts.
#include "kova/emu/StackedNorChip.h"

#include <gtest/gtest.h>

#include "kova/emu/ChipModels.h"
#include "kova/testsupport/ChipRecords.h"
#include "kova/testsupport/SpiFrame.h"

using namespace kova::emu;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t k32MiB = 0x2000000;

memory::memory_id Record(std::u16string type, std::u16string chipClass, uint32_t id, uint32_t size)
{
    return kova::test::SerialNorRecord(
        {.type = std::move(type), .chipClass = std::move(chipClass), .id = id, .size = size});
}

using kova::test::Frame;

class StackedChip : public ::testing::Test {
protected:
    void SetUp() override { build(Record(u"W25M512JV", u"W25Mxx_Large", 0xEF7119, 2 * k32MiB)); }

    void build(memory::memory_id record)
    {
        BenchError error;
        ASSERT_EQ(DefaultChipModel(record), "w25m-stack");
        auto built = BuildChip("w25m-stack", ChipBuildRequest{std::move(record), {}, {}, 0}, error);
        ASSERT_TRUE(built) << error.describe();
        chip.reset(static_cast<StackedNorChip*>(built.release()));
        chip->setSupply(3300);
    }

    void selectDie(uint8_t die) { Frame(*chip, {0xC2, die}); }
    uint8_t reg(uint8_t opcode) { return Frame(*chip, {opcode}, 1)[0]; }
    void writeEnable() { Frame(*chip, {0x06}); }
    Bytes read4(uint32_t a, size_t n) { return Frame(*chip, {0x13, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}, n); }

    std::unique_ptr<StackedNorChip> chip;
};

TEST_F(StackedChip, DieSelectSwitchesTheActiveDieAndPowerUpSelectsDieZero)
{
    EXPECT_EQ(chip->activeDie(), 0u);
    EXPECT_EQ(Frame(*chip, {0x9F}, 3), (Bytes{0xEF, 0x71, 0x19}));
    selectDie(1);
    EXPECT_EQ(chip->activeDie(), 1u);
    EXPECT_EQ(chip->lastFrame().outcome, FrameReport::Outcome::Done);
    EXPECT_EQ(Frame(*chip, {0x9F}, 3), (Bytes{0xEF, 0x71, 0x19})) << "each die answers the part's ID";

    // Refused: no die 2, a missing or an extra byte; the selection stays.
    for (const Bytes& bad : {Bytes{0xC2, 2}, Bytes{0xC2}, Bytes{0xC2, 0, 0}}) {
        Frame(*chip, bad);
        EXPECT_EQ(chip->lastFrame().outcome, FrameReport::Outcome::Refused);
        EXPECT_EQ(chip->activeDie(), 1u);
    }

    // Accepted while the active die is busy (a chip erase at time scale 1 on die 1).
    BenchError error;
    auto slow = BuildChip("w25m-stack", ChipBuildRequest{chip->record(), {}, {}, 1.0}, error);
    ASSERT_TRUE(slow);
    auto& stack = static_cast<StackedNorChip&>(*slow);
    stack.setSupply(3300);
    Frame(stack, {0xC2, 1});
    Frame(stack, {0x06});
    Frame(stack, {0xC7});
    EXPECT_TRUE(stack.isBusy());
    Frame(stack, {0xC2, 0});
    EXPECT_EQ(stack.activeDie(), 0u);
    EXPECT_FALSE(stack.isBusy()) << "die 0 is free while die 1 erases";
    EXPECT_EQ(Frame(stack, {0x05}, 1)[0] & 0x01, 0);

    selectDie(1);
    chip->setSupply(0);
    chip->setSupply(3300);
    EXPECT_EQ(chip->activeDie(), 0u) << "die 0 after the supply was off";
}

TEST_F(StackedChip, EachDieKeepsItsOwnRegistersAndAddressMode)
{
    selectDie(1);
    writeEnable();
    Frame(*chip, {0x01, 0x1C, 0x02});  // SR1 and SR2 in one write
    Frame(*chip, {0xB7});              // no write enable needed
    EXPECT_EQ(reg(0x05) & 0x1C, 0x1C);
    EXPECT_EQ(reg(0x35) & 0x02, 0x02);
    EXPECT_TRUE(chip->die(1).fourByteMode());

    selectDie(0);
    EXPECT_EQ(reg(0x05) & 0x1C, 0);
    EXPECT_EQ(reg(0x35), 0);
    EXPECT_FALSE(chip->die(0).fourByteMode());
    writeEnable();
    Frame(*chip, {0x31, 0x02});  // SR2 alone
    EXPECT_EQ(reg(0x35) & 0x02, 0x02);
    EXPECT_EQ(reg(0x05) & 0x1C, 0);
    writeEnable();
    Frame(*chip, {0x01, 0x04});  // one byte: SR1 only, SR2 kept
    EXPECT_EQ(reg(0x05) & 0x1C, 0x04);
    EXPECT_EQ(reg(0x35) & 0x02, 0x02);
    EXPECT_EQ(chip->die(1).statusRegister1() & 0x1C, 0x1C);
}

TEST_F(StackedChip, ProgramsAndErasesReachOnlyTheActiveDieAtItsOwnAddresses)
{
    // 4-byte program on die 1 at die address 0x1000: chip offset 0x2001000.
    selectDie(1);
    writeEnable();
    Frame(*chip, {0x12, 0x00, 0x00, 0x10, 0x00, 0xAB, 0xCD});
    auto content = chip->content();
    EXPECT_EQ(content[k32MiB + 0x1000], 0xAB);
    EXPECT_EQ(content[0x1000], 0xFF);
    EXPECT_EQ(read4(0x1000, 2), (Bytes{0xAB, 0xCD}));
    // Address bits above the die's size are not the die's: 0x2001000 is 0x1000.
    EXPECT_EQ(read4(k32MiB + 0x1000, 2), (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(Frame(*chip, {0x0C, 0x00, 0x00, 0x10, 0x00, 0x00}, 1)[0], 0xAB);

    // D8 by the die's address mode: in 3-byte mode its fourth byte is no address.
    selectDie(0);
    writeEnable();
    Frame(*chip, {0x12, 0x00, 0x01, 0x00, 0x00, 0x11});  // die 0, 0x10000
    writeEnable();
    Frame(*chip, {0xD8, 0x00, 0x01, 0x00, 0x00});  // 3-byte mode: a byte too many
    EXPECT_EQ(chip->lastFrame().outcome, FrameReport::Outcome::Refused);
    EXPECT_EQ(chip->content()[0x10000], 0x11);
    Frame(*chip, {0xB7});
    writeEnable();
    Frame(*chip, {0xD8, 0x00, 0x01, 0x00, 0x00});
    EXPECT_EQ(chip->content()[0x10000], 0xFF);

    // C7 erases the active die alone.
    writeEnable();
    Frame(*chip, {0x12, 0x00, 0x00, 0x00, 0x00, 0x22});
    writeEnable();
    Frame(*chip, {0xC7});
    EXPECT_EQ(chip->content()[0], 0xFF);
    EXPECT_EQ(chip->content()[k32MiB + 0x1000], 0xAB);
}

TEST_F(StackedChip, ADieRefusesWhatItsOwnProtectBitsCover)
{
    selectDie(1);
    writeEnable();
    Frame(*chip, {0x01, 0x3C});  // BP3..BP0 all set: the whole die
    writeEnable();
    Frame(*chip, {0x12, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(chip->lastFrame().outcome, FrameReport::Outcome::Refused);
    EXPECT_EQ(chip->content()[k32MiB], 0xFF);
    selectDie(0);
    writeEnable();
    Frame(*chip, {0x12, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(chip->content()[0], 0x00);
}

TEST_F(StackedChip, TheTwoDieW25Q01JVHasTwo64MiBDies)
{
    build(Record(u"W25Q01JV-IQ", u"W25Pxx_Large_2Die", 0xEF4021, 4 * k32MiB));
    selectDie(1);
    writeEnable();
    // An address sent unchanged (0x4000100) lands at die address 0x100.
    Frame(*chip, {0x12, 0x04, 0x00, 0x01, 0x00, 0x5A});
    EXPECT_EQ(chip->content()[0x4000100], 0x5A);
    EXPECT_EQ(chip->die(1).size(), 2u * k32MiB);
}

TEST(VarnModes, TheLargePartModesCarryTheWholeAddressWithFourAddressBytes)
{
    using namespace kova::wire;
    struct Case {
        uint8_t mode, opcode, addressBytes;
        uint8_t planned;
    };
    const Case reads[] = {{0x05, 0x0C, 3, 4}, {0x05, 0x0B, 4, 4}, {0x05, 0x0B, 3, 3}, {0x05, 0xFF, 3, 3}};
    for (const auto& c : reads) {
        const auto plan = PlanNorRead({0, 0x100, c.mode, c.opcode, c.addressBytes, 0});
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->addressBytes, c.planned) << int(c.opcode) << "/" << int(c.addressBytes);
    }
    const Case writes[] = {{0x0B, 0x12, 3, 4}, {0x0B, 0x02, 4, 4}, {0x0B, 0x02, 3, 3}};
    for (const auto& c : writes) {
        const auto plan = PlanNorWrite({0, 0x100, c.mode, c.opcode, c.addressBytes, 256});
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->addressBytes, c.planned) << int(c.opcode) << "/" << int(c.addressBytes);
    }
}

}  // namespace
