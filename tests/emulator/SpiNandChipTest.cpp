// The emulated SPI NAND as a programmer's frames reach it: cache, program and
// erase with their fail bits, feature registers, on-die ECC, dies.
#include "kova/emu/SpiNandChip.h"

#include <gtest/gtest.h>

#include "kova/emu/ChipModels.h"
#include "kova/testsupport/ChipRecords.h"
#include "kova/testsupport/SpiFrame.h"

using namespace kova::emu;
using Bytes = std::vector<uint8_t>;
namespace wire = kova::wire;

namespace {

memory::memory_id SmallNand(std::u16string type = u"TESTNAND", uint32_t dies = 1)
{
    return kova::test::SmallSpiNandRecord(std::move(type), dies);
}

// The supply is switched on here, unlike in the NOR helpers, so the chip is ready for frames. The
// time scale of 0 lets Program and Read send their steps back to back without polling for busy.
std::unique_ptr<SpiNandChip> Build(memory::memory_id record, std::vector<BenchOption> options = {})
{
    BenchError error;
    ChipBuildRequest request{std::move(record), std::move(options), {}, 0.0};
    auto chip = BuildChip("spi-nand", request, error);
    EXPECT_TRUE(chip) << error.describe();
    auto* nand = dynamic_cast<SpiNandChip*>(chip.release());
    nand->setSupply(3300);
    return std::unique_ptr<SpiNandChip>(nand);
}

using kova::test::Frame;

// Feature registers are reached by address: 0xA0 holds the block lock, 0xB0 the configuration with
// the ECC bit, 0xC0 the status and 0xD0 the die select.
uint8_t Get(SpiDevice& chip, uint8_t address) { return Frame(chip, {0x0F, address}, 1)[0]; }
void Set(SpiDevice& chip, uint8_t address, uint8_t value) { Frame(chip, {0x1F, address, value}); }

// A row counts pages, 64 to a block, so a block's first row is block * 64 and 64 + 3 is page 3 of
// block 1.
Bytes Row(uint8_t opcode, uint32_t row) { return {opcode, uint8_t(row >> 16), uint8_t(row >> 8), uint8_t(row)}; }

// Three frames in fixed order: write enable, load into the cache, then execute, which writes the
// cache to the row. The load opcode 0x02 first sets the cache to 0xFF, so columns outside the data
// leave the page as it was. With enable false the execute is sent without WEL.
void Program(SpiDevice& chip, uint32_t row, uint16_t column, const Bytes& data, bool enable = true)
{
    if (enable) Frame(chip, {0x06});
    Bytes load{0x02, uint8_t(column >> 8), uint8_t(column)};
    load.insert(load.end(), data.begin(), data.end());
    Frame(chip, load);
    Frame(chip, Row(0x10, row));
}

// The first frame moves the page from the array to the cache, the second reads the cache after one
// dummy byte. ECC works on the way into the cache, so its result can be read from 0xC0 afterwards.
Bytes Read(SpiDevice& chip, uint32_t row, uint16_t column, size_t length)
{
    Frame(chip, Row(0x13, row));
    return Frame(chip, {0x0B, uint8_t(column >> 8), uint8_t(column), 0x00}, length);
}

class SpiNandChipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Blocks are locked at power-on by default, which would refuse the programs and erases of
        // the tests.
        chip = Build(SmallNand(), {{"locked", "no", 0}});
        Set(*chip, 0xB0, 0x00);  // ECC off unless a test turns it on
    }
    std::unique_ptr<SpiNandChip> chip;
};

TEST_F(SpiNandChipTest, IdAfterOneDummyByteAndRegistersAfterPowerOn)
{
    EXPECT_EQ(Frame(*chip, {0x9F, 0x00}, 3), (Bytes{0xEF, 0xAA, 0x21}));
    // Built without the locked option, to see the power-on values that the fixture overrides.
    auto locked = Build(SmallNand());
    EXPECT_EQ(Get(*locked, 0xA0), 0x7C) << "all blocks locked at power-on";
    EXPECT_EQ(Get(*locked, 0xB0), 0x10) << "ECC on at power-on";
    EXPECT_EQ(Get(*locked, 0xC0), 0x00);
    Set(*locked, 0xA0, 0x00);
    EXPECT_EQ(Get(*locked, 0xA0), 0x00);
    locked->setSupply(0);
    locked->setSupply(3300);
    EXPECT_EQ(Get(*locked, 0xA0), 0x7C) << "the lock is volatile";

    // BRWD with WP# low refuses the lock register.
    Set(*locked, 0xA0, 0x80);
    locked->setWriteProtectPin(false);
    Set(*locked, 0xA0, 0x00);
    EXPECT_EQ(Get(*locked, 0xA0), 0x80);
}

TEST_F(SpiNandChipTest, ProgramNeedsWriteEnableAndOnlyClearsBits)
{
    Program(*chip, 64 + 3, 100, {0x12, 0x34}, false);
    EXPECT_EQ(chip->content()[chip->pageAddress(1, 3, 100)], 0xFF) << "no WEL: nothing programmed";

    Program(*chip, 64 + 3, 100, {0x12, 0xF0});
    EXPECT_EQ(Get(*chip, 0xC0) & wire::kNandWel, 0) << "execute clears WEL";
    Program(*chip, 64 + 3, 101, {0x0F});
    // Column 101 holds 0xF0 & 0x0F = 0x00. Column 100 keeps 0x12 because the second load left 0xFF
    // there.
    EXPECT_EQ(Read(*chip, 64 + 3, 100, 3), (Bytes{0x12, 0x00, 0xFF}));
    EXPECT_EQ(chip->content()[chip->pageAddress(1, 3, 101)], 0x00);

    // Random load keeps what the cache holds; program load starts from 0xFF.
    Frame(*chip, Row(0x13, 0));
    Frame(*chip, {0x06});
    // The random load changes column 5 in a cache filled from row 0, and the execute writes that
    // cache to row 1. Reading from column 4 shows the new byte between two untouched ones.
    Frame(*chip, {0x84, 0x00, 0x05, 0xAB});
    Frame(*chip, Row(0x10, 1));
    EXPECT_EQ(Read(*chip, 1, 4, 3), (Bytes{0xFF, 0xAB, 0xFF}));
}

TEST_F(SpiNandChipTest, RefusedProgramAndEraseSetTheirFailBits)
{
    struct Case {
        const char* what;
        uint8_t lock;
        // The chip has 16 blocks, so block 99 does not exist and the first case can fail through
        // the lock alone. Block 12 is in the locked upper half, 8 to 15; in the second case
        // nothing is locked and the block itself fails.
        uint32_t failing;
    } cases[] = {{"locked upper half", 0x30, 99}, {"grown bad block", 0x00, 12}};
    for (const auto& c : cases) {
        auto nand = Build(SmallNand(), {{"locked", "no", 0}});
        nand->failBlock(c.failing);
        Set(*nand, 0xA0, c.lock);
        Program(*nand, 12 * 64, 0, {0x00});
        EXPECT_EQ(Get(*nand, 0xC0) & wire::kNandProgramFail, wire::kNandProgramFail) << c.what;
        EXPECT_EQ(nand->content()[nand->pageAddress(12, 0)], 0xFF) << c.what;
        Frame(*nand, {0x06});
        Frame(*nand, Row(0xD8, 12 * 64));
        EXPECT_EQ(Get(*nand, 0xC0) & wire::kNandEraseFail, wire::kNandEraseFail) << c.what;
        // The lower half stays writable.
        Program(*nand, 2 * 64, 0, {0x00});
        // This also shows that a program that succeeds clears the fail bit left by the refused
        // one.
        EXPECT_EQ(Get(*nand, 0xC0) & wire::kNandProgramFail, 0) << c.what;
        EXPECT_EQ(nand->content()[nand->pageAddress(2, 0)], 0x00) << c.what;
    }
}

TEST_F(SpiNandChipTest, EraseSetsTheWholeBlockAndTakesTheFactoryMark)
{
    chip->markFactoryBad(5);
    EXPECT_TRUE(chip->hasBadBlockMark(5));
    // Column 2048 is the first spare byte, where the factory mark reads 0x00.
    EXPECT_EQ(Read(*chip, 5 * 64 + 1, 2048, 1), (Bytes{0x00}));
    // The last page of block 4 lies directly before block 5, so an erase that starts too early
    // would show there.
    Program(*chip, 4 * 64 + 63, 0, {0x00});
    Frame(*chip, {0x06});
    Frame(*chip, Row(0xD8, 5 * 64 + 17));  // any page of the block
    EXPECT_FALSE(chip->hasBadBlockMark(5));
    EXPECT_EQ(chip->content()[chip->pageAddress(4, 63)], 0x00) << "the block before is kept";
}

TEST_F(SpiNandChipTest, OnDieEccCorrectsUpToItsStrengthAndReports)
{
    Program(*chip, 7, 0, Bytes(2048, 0x5A));
    const uint64_t page = chip->pageAddress(0, 7);
    struct Case {
        const char* what;
        bool ecc;
        std::vector<uint64_t> flips;  // byte offsets in the page, one bit each
        uint8_t status;
        bool corrected;
    } cases[] = {
        {"no error", true, {}, 0x00, true},
        {"one bit per unit", true, {3, 600}, wire::kNandEccCorrected, true},
        {"two bits in one unit", true, {3, 4}, wire::kNandEccUncorrectable, false},
        {"ECC off", false, {3}, 0x00, false},
    };
    for (const auto& c : cases) {
        Set(*chip, 0xB0, c.ecc ? 0x10 : 0x00);
        // A flip is used up by one read, so it must be set before Read loads the page, and no case
        // hands errors on to the next.
        for (uint64_t at : c.flips) chip->faults().flipOnRead(page + at, 0x01);
        // Just columns 0 to 7 are read back, so the flip at 600 shows in the status alone.
        const Bytes data = Read(*chip, 7, 0, 8);
        EXPECT_EQ(Get(*chip, 0xC0) & wire::kNandEccMask, c.status) << c.what;
        const bool clean = data == Bytes(8, 0x5A);
        EXPECT_EQ(clean, c.corrected || c.flips.empty()) << c.what;
    }
}

TEST_F(SpiNandChipTest, EccWritesParityIntoItsSpareRuns)
{
    Set(*chip, 0xB0, 0x10);
    const Bytes main(2048, 0x33);
    Program(*chip, 0, 0, main);
    const Bytes spare = Read(*chip, 0, 2048, 64);
    // The main area repeats one byte, so its four 512-byte units have equal parity and one 8-byte
    // value serves for all four runs.
    const Bytes parity = chip->parityOf(main);
    for (uint32_t run : {8u, 0x18u, 0x28u, 0x38u})
        EXPECT_EQ(Bytes(spare.begin() + run, spare.begin() + run + 8), parity) << run;
    // The first half of each 16-byte spare section is left alone, which keeps column 2048 free for
    // the bad block mark.
    EXPECT_EQ(spare[0], 0xFF);
    EXPECT_EQ(spare[0x10], 0xFF);
}

TEST(SpiNandDies, DieSelectFeatureAddressesTheSecondDie)
{
    auto chip = Build(SmallNand(u"MT29F8G-TEST", 2), {{"locked", "no", 0}});
    ASSERT_EQ(chip->profile().dies, 2u);
    Set(*chip, 0xD0, 0x40);
    EXPECT_EQ(Get(*chip, 0xD0), 0x40);
    // Rows count from the start of the selected die. With 16 blocks per die, block 2 of die 1 is
    // block 18 of the chip, and block 2 of die 0 must stay erased.
    Program(*chip, 2 * 64, 0, {0x11});
    EXPECT_EQ(chip->content()[chip->pageAddress(16 + 2, 0)], 0x11) << "row 128 of die 1 is block 18 of the chip";
    EXPECT_EQ(chip->content()[chip->pageAddress(2, 0)], 0xFF);
    EXPECT_EQ(Get(*chip, 0xA0), 0x00);
    chip->setSupply(0);
    chip->setSupply(3300);
    EXPECT_EQ(Get(*chip, 0xD0), 0x00) << "die 0 after power-on";
}

TEST(SpiNandContinuousRead, LargeMicronPartsStreamFollowingPages)
{
    auto chip = Build(SmallNand(u"MT29F4G-TEST"), {{"locked", "no", 0}});
    Set(*chip, 0xB0, 0x00);
    // Columns 2046 and 2047 are the last of the main area, so a three-byte read from there has to
    // cross its end.
    Program(*chip, 0, 2046, {0x01, 0x02});
    Program(*chip, 1, 0, {0x03});
    // With this bit set the third byte comes from column 0 of the next page; with it clear, from
    // column 2048 of the same page.
    Set(*chip, 0xB0, 0x01);
    EXPECT_EQ(Read(*chip, 0, 2046, 3), (Bytes{0x01, 0x02, 0x03})) << "main areas follow one another";
    Set(*chip, 0xB0, 0x00);
    EXPECT_EQ(Read(*chip, 0, 2046, 3), (Bytes{0x01, 0x02, 0xFF})) << "the page's spare area";
}

// The continuous-read ordering codes of the MT29F4G/8G power up reading
// continuously (and do again after a power cycle); parts without continuous-read
// bits refuse the setting.
TEST(SpiNandContinuousRead, TheBenchOptionPowersUpInContinuousRead)
{
    auto chip = Build(SmallNand(u"MT29F4G-TEST"), {{"locked", "no", 0}, {"continuous_read", "yes", 0}});
    EXPECT_EQ(Get(*chip, 0xB0) & 0x03, 0x03);
    chip->setSupply(0);
    chip->setSupply(3300);
    EXPECT_EQ(Get(*chip, 0xB0) & 0x03, 0x03) << "after a power cycle too";
    EXPECT_EQ(Get(*Build(SmallNand(u"MT29F4G-TEST")), 0xB0) & 0x03, 0x00) << "off without the option";

    BenchError error;
    // This type has no continuous-read bits. BuildChip then returns no chip, and the error text
    // must name the option so that the user can find it.
    ChipBuildRequest plain{SmallNand(u"MT29F1G-TEST"), {{"continuous_read", "yes", 4}}, {}, 0.0};
    EXPECT_FALSE(BuildChip("spi-nand", plain, error));
    EXPECT_NE(error.describe().find("continuous_read"), std::string::npos);
}

}  // namespace
