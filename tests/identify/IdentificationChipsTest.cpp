// The emulator's chip models for identification, driven with raw frames.
#include <gtest/gtest.h>

#include "kova/emu/ChipModels.h"
#include "kova/emu/IdentificationChips.h"
#include "kova/testsupport/ChipRecords.h"

namespace kova::test {
namespace {

using namespace kova::emu;
using Bytes = std::vector<uint8_t>;
using wire::Lanes;

// The ID is right-aligned and idBytes says how many of its low bytes count: 0xBF49 with 2 stands
// for the answer BF 49.
memory::memory_id Record(uint32_t id, unsigned idBytes, std::u16string voltage = u"3.3")
{
    memory::memory_id r = kova::test::NamedRecord(u"TESTCHIP", 0x10000);
    r.UniqueID = id;
    r.IDNumber = idBytes;
    r.Voltage = std::move(voltage);
    return r;
}

// Builds the chip and switches it on at 3.3 V, whatever voltage its record names. A failed build
// is reported with the bench error and returns null.
std::unique_ptr<MemoryChip> Make(const std::string& model, memory::memory_id record,
                                 std::vector<BenchOption> options = {})
{
    BenchError error;
    auto chip = BuildChip(model, ChipBuildRequest{std::move(record), std::move(options), {}, 0}, error);
    EXPECT_TRUE(chip) << error.describe();
    if (chip) chip->setSupply(3300);
    return chip;
}

// One chip-select period: the command bytes go out, then the answer is read on the same lanes.
// With in at 0 nothing is read and the result is empty.
Bytes Frame(SpiDevice& chip, const Bytes& out, size_t in = 0, Lanes lanes = wire::kSingle)
{
    Bytes answer(in);
    chip.select();
    chip.write(out, lanes);
    if (in) chip.read(answer, lanes);
    chip.deselect();
    return answer;
}

TEST(IdentificationChips, SignatureOnlyPartKnowsNoJedecId)
{
    auto chip = Make("spi-nor-signature-only", Record(0xBF49, 2));
    // 0xFF in every byte is how these tests recognise a command the chip leaves unanswered.
    EXPECT_EQ(Frame(*chip, {0x9F}, 3), Bytes(3, 0xFF));
    EXPECT_EQ(Frame(*chip, {0xAF}, 3, wire::kQuad), Bytes(3, 0xFF));
    // The two ID bytes repeat for as long as the host reads, so the third byte is BF again.
    EXPECT_EQ(Frame(*chip, {0x90, 0, 0, 0}, 3), (Bytes{0xBF, 0x49, 0xBF}));
    EXPECT_EQ(Frame(*chip, {0xAB, 0, 0, 0}, 2), (Bytes{0x49, 0x49}));
}

TEST(IdentificationChips, QuadBootPartAnswersOnlyInQuadCommandMode)
{
    auto chip = Make("spi-nor-wide-boot", Record(0xC22536, 3));
    auto& wide = static_cast<WideBootNorChip&>(*chip);
    EXPECT_EQ(Frame(*chip, {0x9F}, 3), Bytes(3, 0xFF));
    EXPECT_EQ(Frame(*chip, {0xAF}, 3, wire::kQuad), (Bytes{0xC2, 0x25, 0x36}));
    // Leaves quad mode, and has to be sent on four lanes because the chip does not yet listen on
    // one. The 0x9F that failed above then answers.
    Frame(*chip, {0xF5}, 0, wire::kQuad);
    EXPECT_FALSE(wide.inBootMode());
    EXPECT_EQ(Frame(*chip, {0x9F}, 3), (Bytes{0xC2, 0x25, 0x36}));
    chip->setSupply(0);
    chip->setSupply(3300);
    EXPECT_TRUE(wide.inBootMode()) << "back in quad mode after power-on";
}

TEST(IdentificationChips, OctalBootPartLeavesOctalIoByItsConfigurationRegister)
{
    auto chip = Make("spi-nor-wide-boot", Record(0x2C5B1B, 3), {{"boot", "octal", 1}});
    auto& wide = static_cast<WideBootNorChip&>(*chip);
    EXPECT_EQ(Frame(*chip, {0x9F}, 3), Bytes(3, 0xFF));
    // Sent twice with identical bytes: ignored here, effective below once 0x06 has come before it.
    Frame(*chip, {0x81, 0, 0, 0, 0xFF}, 0, wire::kOctal);
    EXPECT_TRUE(wide.inBootMode()) << "the write needs write enable";
    Frame(*chip, {0x06}, 0, wire::kOctal);
    Frame(*chip, {0x81, 0, 0, 0, 0xFF}, 0, wire::kOctal);
    EXPECT_FALSE(wide.inBootMode());
    // Reads back on a single lane the 0xFF written above, with a filler byte after the three
    // address bytes.
    EXPECT_EQ(Frame(*chip, {0x85, 0, 0, 0, 0}, 1), Bytes{0xFF});
    EXPECT_EQ(Frame(*chip, {0x9F}, 3), (Bytes{0x2C, 0x5B, 0x1B}));

    BenchError error;
    // An unknown boot value yields no chip, and the error carries the line number given with the
    // option, here 4.
    EXPECT_FALSE(BuildChip("spi-nor-wide-boot", ChipBuildRequest{Record(1, 3), {{"boot", "hex", 4}}, {}, 0}, error));
    EXPECT_EQ(error.line, 4);
}

TEST(IdentificationChips, NandAnswersItsIdAfterADummyByte)
{
    auto chip = Make("spi-nand-id", Record(0xC8D1, 2));
    // The host sends no filler, so the dummy byte takes the first answer position and the ID
    // follows, repeating. Sending 0x00 after the opcode uses up that position.
    EXPECT_EQ(Frame(*chip, {0x9F}, 4), (Bytes{0xFF, 0xC8, 0xD1, 0xC8}));
    EXPECT_EQ(Frame(*chip, {0x9F, 0x00}, 4), (Bytes{0xC8, 0xD1, 0xC8, 0xD1}));

    // The rdid option replaces the record's three ID bytes with four, so the fifth byte read wraps
    // round to C8.
    auto plain = Make("spi-nand-id", Record(0xC8B148, 3), {{"dummy", "no", 1}, {"rdid", "C8 B1 48 00", 2}});
    EXPECT_EQ(Frame(*plain, {0x9F}, 5), (Bytes{0xC8, 0xB1, 0x48, 0x00, 0xC8}));

    auto low = Make("spi-nand-id", Record(0xC8C1, 2, u"1.8"));
    EXPECT_EQ(Frame(*low, {0x9F, 0x00}, 2), Bytes(2, 0xFF)) << "a 1.8 V part does not work at 3.3 V";
}

}  // namespace
}  // namespace kova::test
