// The emulated MT35X driven with raw frames: its SPI and octal framings, the
// volatile configuration register, flag status, 4-byte mode, die erase, sector
// locks and the power-up state.
#include "kova/emu/Mt35xChip.h"

#include <gtest/gtest.h>

#include "kova/emu/ChipModels.h"
#include "kova/testsupport/ChipRecords.h"
#include "kova/testsupport/SpiFrame.h"

using namespace kova::emu;
using kova::wire::Lanes;
using Bytes = std::vector<uint8_t>;
using kova::wire::kSingle;
constexpr Lanes kOctal = kova::wire::kOctal;

namespace {

// The record is rated 1.8 V, so the supply is set to 1800 mV before the chip is handed out. The
// last request field, the time scale, is 0, so operations finish at once and tests need no
// waiting. release() gives up the base pointer and the new unique_ptr takes over ownership under
// the derived type.
std::unique_ptr<Mt35xChip> MakeMt35x(std::u16string chipClass, uint32_t size, std::vector<BenchOption> options = {})
{
    memory::memory_id r = kova::test::SerialNorRecord(
        {.type = u"MT35XTEST", .chipClass = std::move(chipClass), .id = 0x2C5B1A, .size = size, .voltage = u"1.8"});
    // 128 KiB sectors; the lock loop in DieEraseLocksAndPowerUp steps by this same size.
    r.BlockSizeInByte = 0x20000;
    BenchError error;
    EXPECT_EQ(DefaultChipModel(r), "mt35x");
    auto chip = BuildChip("mt35x", ChipBuildRequest{r, std::move(options), {}, 0}, error);
    EXPECT_TRUE(chip) << error.describe();
    chip->setSupply(1800);
    return std::unique_ptr<Mt35xChip>(static_cast<Mt35xChip*>(chip.release()));
}

using kova::test::Frame;

// Writes 0xC7 to configuration register 0 in SPI framing, so the chip must still be in SPI mode
// when this is called. ASSERT_TRUE returns from this helper alone; the calling test runs on after
// a failure.
void ToOctal(Mt35xChip& chip)
{
    Frame(chip, {0x06});
    Frame(chip, {0x81, 0, 0, 0, 0xC7});
    ASSERT_TRUE(chip.inOctal());
}

}  // namespace

TEST(Mt35xChipTest, OctalModeTakesOnlyOctalFramesAndSpiOnlySpiFrames)
{
    auto chip = MakeMt35x(u"MT35X_Large", 0x4000000);
    chip->content()[0x123456] = 0xA5;
    EXPECT_EQ(Frame(*chip, {0x85, 0, 0, 0, 0}, 32, kOctal), Bytes(32, 0xFF)) << "octal frame to an SPI chip";
    // SPI register read: the value over and over, so byte 8 of 32 holds it.
    EXPECT_EQ(Frame(*chip, {0x85, 0, 0, 0, 0}, 32)[8], 0xFF);
    Frame(*chip, {0x81, 0, 0, 0, 0xC7});
    EXPECT_FALSE(chip->inOctal()) << "no write enable";
    ToOctal(*chip);
    EXPECT_EQ(Frame(*chip, {0x05}, 1), Bytes{0xFF}) << "SPI frame to an octal chip";
    // Octal register read: the opcode twice, four address bytes, then eight dummy bytes. It
    // returns the 0xC7 that ToOctal wrote.
    EXPECT_EQ(Frame(*chip, {0x85, 0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 32, kOctal)[8], 0xC7);
    EXPECT_EQ(Frame(*chip, {0x05}, 1, kOctal), Bytes{0xFF}) << "a single opcode is no octal command";
    // Memory read: opcode twice, four address bytes, the configured dummy cycles (default 16).
    Bytes read{0x7C, 0x7C, 0x00, 0x12, 0x34, 0x56};
    // One filler byte per dummy cycle on eight lanes: 6 + 16 = 22 bytes go out before the data.
    read.resize(read.size() + 16, 0);
    EXPECT_EQ(Frame(*chip, read, 1, kOctal), Bytes{0xA5});
    Frame(*chip, {0x06, 0x06}, 0, kOctal);
    // Register address 1, with the value 8 sent twice. The write enable before it is needed in
    // octal framing too.
    Frame(*chip, {0x81, 0x81, 0, 0, 0, 1, 8, 8}, 0, kOctal);
    EXPECT_EQ(chip->configurationRegister(1), 8);
    read.resize(6 + 8);
    EXPECT_EQ(Frame(*chip, read, 1, kOctal), Bytes{0xA5}) << "eight dummy cycles now";
    // Back to SPI by an octal write.
    Frame(*chip, {0x06, 0x06}, 0, kOctal);
    Frame(*chip, {0x81, 0x81, 0, 0, 0, 0, 0xFF, 0xFF}, 0, kOctal);
    EXPECT_FALSE(chip->inOctal());
}

TEST(Mt35xChipTest, FourByteModeNeedsWriteEnableAndShowsInFlagStatus)
{
    auto chip = MakeMt35x(u"MT35X_Large", 0x4000000);
    EXPECT_EQ(Frame(*chip, {0x70}, 1), Bytes{0x80});
    Frame(*chip, {0xB7});
    EXPECT_FALSE(chip->fourByteMode());
    Frame(*chip, {0x06});
    Frame(*chip, {0xB7});
    EXPECT_TRUE(chip->fourByteMode());
    EXPECT_EQ(Frame(*chip, {0x70}, 1), Bytes{0x81});
    EXPECT_EQ(Frame(*chip, {0x05}, 1)[0] & 0x02, 0) << "write enable used up";
    // The extended address register selects the window of 3-byte addresses.
    Frame(*chip, {0x06});
    Frame(*chip, {0xE9});
    // The register value 0x02 supplies address bits 24 and up: 0x02 << 24 plus the 3-byte address
    // 0x10 is 0x2000010.
    chip->content()[0x2000010] = 0x3C;
    Frame(*chip, {0x06});
    Frame(*chip, {0xC5, 0x02});
    EXPECT_EQ(Frame(*chip, {0xC8}, 1), Bytes{0x02});
    EXPECT_EQ(Frame(*chip, {0x03, 0, 0, 0x10}, 1), Bytes{0x3C});
}

TEST(Mt35xChipTest, DieEraseLocksAndPowerUp)
{
    // Four dies in 16 MiB are 4 MiB each, so die 1 covers 0x400000 to 0x7FFFFF.
    auto chip = MakeMt35x(u"MT35X_Large_4Die", 0x1000000, {{"locked", "yes", 0}});
    EXPECT_EQ(chip->dies(), 4u);
    // Zeros make an erase visible, since a fresh chip would already read 0xFF.
    std::fill(chip->content().begin(), chip->content().end(), 0x00);
    Frame(*chip, {0x06});
    Frame(*chip, {0xC4, 0x40, 0, 0});
    EXPECT_EQ(chip->content()[0x400000], 0x00) << "a die with locked sectors is not erased";
    // Clear the locks of die 1 (128 KB sectors).
    for (uint32_t a = 0x400000; a < 0x800000; a += 0x20000) {
        // Each lock write needs its own write enable; 0x400000 / 0x20000 gives 32 rounds.
        Frame(*chip, {0x06});
        Frame(*chip, {0xE5, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0x00});
    }
    EXPECT_EQ(Frame(*chip, {0xE8, 0x40, 0, 0}, 1), Bytes{0x00});
    Frame(*chip, {0x06});
    // 0x500000 lies inside die 1, not at its start: an address within the die picks the whole die.
    // The four checks below sit on both sides of its two borders.
    Frame(*chip, {0xC4, 0x50, 0, 0});
    EXPECT_EQ(chip->content()[0x3FFFFF], 0x00);
    EXPECT_EQ(chip->content()[0x400000], 0xFF);
    EXPECT_EQ(chip->content()[0x7FFFFF], 0xFF);
    EXPECT_EQ(chip->content()[0x800000], 0x00);

    ToOctal(*chip);
    Frame(*chip, {0x06, 0x06}, 0, kOctal);
    Frame(*chip, {0x81, 0x81, 0, 0, 0, 1, 8, 8}, 0, kOctal);
    // A power cycle must undo three volatile changes: octal mode, the 8 in register 1 and the
    // cleared locks of die 1.
    chip->setSupply(0);
    chip->setSupply(1800);
    EXPECT_FALSE(chip->inOctal());
    EXPECT_EQ(chip->configurationRegister(1), 0x1F);
    EXPECT_TRUE(chip->sectorLocked(0x400000)) << "volatile locks as at power-up";
}
