// The generic serial NOR chip driven with raw instruction sequences, as its
// datasheet describes them.
#include "kova/emu/SerialNorChip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "kova/emu/ChipModels.h"
#include "kova/platform/Delay.h"
#include "kova/testsupport/ChipRecords.h"
#include "kova/testsupport/SpiFrame.h"

using namespace kova::emu;
using kova::wire::Lanes;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kSize = 0x40000;  // 256 KiB: four 64 KiB blocks

memory::memory_id Record(uint32_t id, uint32_t size, std::u16string voltage = u"3.3V")
{
    return kova::test::SerialNorRecord({.id = id, .size = size, .voltage = std::move(voltage)});
}

// With the default time scale of 0 a program or erase is over as soon as its frame ends; a test
// that wants to see a busy chip passes another scale and holds a VirtualTimeScope. The supply is
// left off, because the right voltage depends on the record, so callers must call setSupply before
// the chip answers.
std::unique_ptr<SerialNorChip> MakeChip(memory::memory_id record, std::vector<BenchOption> options = {},
                                        double timeScale = 0)
{
    BenchError error;
    auto chip = BuildChip("spi-nor", ChipBuildRequest{std::move(record), std::move(options), {}, timeScale}, error);
    EXPECT_TRUE(chip) << error.describe();
    return std::unique_ptr<SerialNorChip>(static_cast<SerialNorChip*>(chip.release()));
}

// One chip-select frame: the bytes out, then `in` bytes read back.
using kova::test::Frame;

Bytes With(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Each test gets a new, erased chip supplied with 3.3 V. The helpers send one instruction each,
// and program and erase leave out the write enable on purpose, so that tests can also show the
// refusal; writeStatus is the one that sends it itself.
class NorChipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chip = MakeChip(Record(0xEF4012, kSize));
        chip->setSupply(3300);
    }

    uint8_t status() { return Frame(*chip, {0x05}, 1)[0]; }
    void writeEnable() { Frame(*chip, {0x06}); }
    void program(uint32_t a, const Bytes& data) { Frame(*chip, With({0x02, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}, data)); }
    void erase(uint8_t opcode, uint32_t a) { Frame(*chip, {opcode, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}); }
    Bytes read(uint32_t a, size_t n) { return Frame(*chip, {0x03, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}, n); }
    // The values go out in one frame: the first lands in status register 1, a second one in status
    // register 2, as in {0x00, 0x02} for quad enable.
    void writeStatus(const Bytes& values)
    {
        writeEnable();
        Frame(*chip, With({0x01}, values));
    }

    std::unique_ptr<SerialNorChip> chip;
};

TEST_F(NorChipTest, AnswersItsIdentificationCommands)
{
    struct Case {
        const char* what;
        Bytes out;
        size_t in;
        Lanes lanes;
        Bytes expected;
    };
    // The RDID answer is six bytes long, so bytes 6 and 7 of the eight read are 0xEF and 0x40
    // again. For REMS the lowest address bit chooses which of the two ID bytes comes first. A
    // command in the wrong framing leaves the bus undriven, which reads as 0xFF.
    const Case cases[] = {
        {"RDID, answer continues and repeats", {0x9F}, 8, kova::wire::kSingle, {0xEF, 0x40, 0x12, 0, 0, 0, 0xEF, 0x40}},
        {"REMS at address 0", {0x90, 0, 0, 0}, 4, kova::wire::kSingle, {0xEF, 0x11, 0xEF, 0x11}},
        {"REMS at address 1", {0x90, 0, 0, 1}, 2, kova::wire::kSingle, {0x11, 0xEF}},
        {"RES after three dummy bytes", {0xAB, 0, 0, 0}, 2, kova::wire::kSingle, {0x11, 0x11}},
        {"multi-I/O ID in quad-command framing", {0xAF}, 3, kova::wire::kQuad, {0xEF, 0x40, 0x12}},
        {"multi-I/O ID not in single framing", {0xAF}, 3, kova::wire::kSingle, {0xFF, 0xFF, 0xFF}},
        {"RDID not in quad framing", {0x9F}, 1, kova::wire::kQuad, {0xFF}},
    };
    for (const auto& c : cases) EXPECT_EQ(Frame(*chip, c.out, c.in, c.lanes), c.expected) << c.what;
}

TEST_F(NorChipTest, AnswersOnlyWhenSuppliedWithinItsRange)
{
    // No supply, too little and too much for a 3.3 V part; 3000 mV below is lower than nominal but
    // still in range.
    for (uint32_t millivolts : {0u, 1800u, 3700u}) {
        chip->setSupply(millivolts);
        EXPECT_EQ(Frame(*chip, {0x9F}, 3), Bytes(3, 0xFF)) << millivolts << " mV";
    }
    chip->setSupply(3000);
    EXPECT_EQ(Frame(*chip, {0x9F}, 3), (Bytes{0xEF, 0x40, 0x12}));

    // The same 3300 mV that suits the fixture's chip is too high for this part, so the range has
    // to come from the record's voltage text.
    auto lowVoltage = MakeChip(Record(0xC22538, kSize, u"1.65V-2.0V"));
    lowVoltage->setSupply(3300);
    EXPECT_EQ(Frame(*lowVoltage, {0x9F}, 1), Bytes{0xFF});
    lowVoltage->setSupply(1800);
    EXPECT_EQ(Frame(*lowVoltage, {0x9F}, 1), Bytes{0xC2});
}

TEST_F(NorChipTest, ProgramNeedsWriteEnableAndClearsItAfter)
{
    program(0x100, {0x12, 0x34});
    EXPECT_EQ(read(0x100, 2), (Bytes{0xFF, 0xFF}));

    writeEnable();
    EXPECT_EQ(status() & 0x02, 0x02);
    program(0x100, {0x12, 0x34});
    EXPECT_EQ(read(0x100, 2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(status() & 0x02, 0);

    program(0x102, {0x56});  // WEL is gone again
    EXPECT_EQ(read(0x102, 1), Bytes{0xFF});

    writeEnable();
    Frame(*chip, {0x04});  // WRDI
    EXPECT_EQ(status() & 0x02, 0);
    program(0x102, {0x56});
    EXPECT_EQ(read(0x102, 1), Bytes{0xFF});
}

// Programming ANDs the new data with the old: 0xF0 & 0x0F is 0x00. Turning a bit back to 1 takes
// an erase.
TEST_F(NorChipTest, ProgramOnlyClearsBits)
{
    writeEnable();
    program(0x10, {0xF0});
    writeEnable();
    program(0x10, {0x0F});
    EXPECT_EQ(read(0x10, 1), Bytes{0x00});
}

TEST_F(NorChipTest, PageProgramWrapsInsideItsPage)
{
    Bytes data(0x20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    writeEnable();
    program(0x2F0, data);  // 16 bytes to the page end, 16 more wrap to its start
    EXPECT_EQ(read(0x2F0, 0x10), Bytes(data.begin(), data.begin() + 0x10));
    // The page runs from 0x200 to 0x2FF, so data bytes 0x10 to 0x1F end up at 0x200 to 0x20F.
    EXPECT_EQ(read(0x200, 0x10), Bytes(data.begin() + 0x10, data.end()));
    EXPECT_EQ(read(0x300, 1), Bytes{0xFF}) << "the next page is untouched";
}

TEST_F(NorChipTest, EraseSetsItsUnitToErased)
{
    struct Case {
        uint8_t opcode;
        uint32_t address;
        uint32_t unit;
    };
    // The addresses lie inside their units, not at the start, so the chip has to round down:
    // 0x11234 to 0x11000, 0x19000 to 0x18000 and 0x2ABCD to 0x20000. No unit touches either end of
    // the chip, so the bytes checked before and after it exist.
    for (const Case c : {Case{0x20, 0x11234, 0x1000}, Case{0x52, 0x19000, 0x8000}, Case{0xD8, 0x2ABCD, 0x10000}}) {
        // content() is a view of the chip's own memory: what is filled in here is what the read
        // instruction returns.
        auto content = chip->content();
        std::fill(content.begin(), content.end(), uint8_t(0x00));
        erase(c.opcode, c.address);
        EXPECT_EQ(read(c.address, 1), Bytes{0x00}) << "erase needs WEL";
        writeEnable();
        erase(c.opcode, c.address);
        const uint32_t base = c.address / c.unit * c.unit;
        EXPECT_EQ(read(base, c.unit), Bytes(c.unit, 0xFF)) << std::hex << int(c.opcode);
        EXPECT_EQ(read(base - 1, 1), Bytes{0x00});
        EXPECT_EQ(read(base + c.unit, 1), Bytes{0x00});
        EXPECT_EQ(status() & 0x02, 0);
    }
}

TEST_F(NorChipTest, InstructionsWithExtraBytesAreNotExecuted)
{
    Frame(*chip, {0x06, 0x00});
    EXPECT_EQ(status() & 0x02, 0) << "WREN with a trailing byte";
    writeEnable();
    // The byte must be 0x00 first, or an erase that did run could not be told from a refused one.
    program(0, {0x00});
    writeEnable();
    Frame(*chip, {0x20, 0, 0, 0, 0});  // sector erase with a fifth byte
    EXPECT_EQ(read(0, 1), Bytes{0x00});
}

TEST_F(NorChipTest, ChipEraseErasesEverything)
{
    auto content = chip->content();
    std::fill(content.begin(), content.end(), uint8_t(0x5A));
    for (uint8_t opcode : {0xC7, 0x60}) {
        std::fill(content.begin(), content.end(), uint8_t(0x5A));
        writeEnable();
        Frame(*chip, {opcode});
        EXPECT_TRUE(std::all_of(content.begin(), content.end(), [](uint8_t b) { return b == 0xFF; }));
    }
}

// Refused erases leave the zeros in place, while one that runs gives 0xFF. BP0 covers 0x40000 / 64
// = 0x1000 bytes, so the protected area starts at 0x3F000.
TEST_F(NorChipTest, BlockProtectionRefusesProgramAndErase)
{
    auto content = chip->content();
    std::fill(content.begin(), content.end(), uint8_t(0x00));
    writeStatus({0x04});  // BP0: the top 1/64 (4 KiB) protected
    EXPECT_EQ(status(), 0x04);
    const uint32_t top = kSize - 0x1000;

    writeEnable();
    erase(0x20, top);
    EXPECT_EQ(read(top, 1), Bytes{0x00}) << "sector erase in the protected area";
    writeEnable();
    // The 64 KiB block around this address is 0x30000 to 0x3FFFF. Just its last 4 KiB are
    // protected, yet the whole erase is refused.
    erase(0xD8, top);
    EXPECT_EQ(read(top, 1), Bytes{0x00}) << "block erase overlapping it";
    writeEnable();
    Frame(*chip, {0xC7});
    EXPECT_EQ(read(0, 1), Bytes{0x00}) << "chip erase while a BP bit is set";
    writeEnable();
    erase(0x20, 0);
    EXPECT_EQ(read(0, 1), Bytes{0xFF}) << "unprotected sectors still erase";

    // 0x24 is BP0 (0x04) with TB (0x20): the size stays 4 KiB but moves to 0x0 to 0xFFF, which
    // frees the top sector.
    writeStatus({0x24});  // TB: the bottom 4 KiB instead
    writeEnable();
    erase(0x20, top);
    EXPECT_EQ(read(top, 1), Bytes{0xFF});
    // Sector 0 was erased further up, so it has to be zeroed again before a refused erase can
    // show.
    std::fill(content.begin(), content.begin() + 0x1000, uint8_t(0x00));
    writeEnable();
    erase(0x20, 0);
    EXPECT_EQ(read(0, 1), Bytes{0x00});
}

TEST_F(NorChipTest, StatusWritesNeedWelAndHonourTheWriteProtectPin)
{
    // A raw frame, because writeStatus would send the write enable first.
    Frame(*chip, {0x01, 0x08});
    EXPECT_EQ(status(), 0x00) << "a status write without WREN";
    writeStatus({0x80 | 0x08});  // SRP and BP1
    chip->setWriteProtectPin(false);
    writeStatus({0x00});
    // The mask 0xFC leaves out the busy and WEL bits, so the comparison does not depend on what
    // the refused write does to WEL. The rest must still be 0x80 | 0x08 = 0x88.
    EXPECT_EQ(status() & 0xFC, 0x88) << "WP# low locks the status register";
    chip->setWriteProtectPin(true);
    writeStatus({0x00});
    EXPECT_EQ(status(), 0x00);
}

TEST_F(NorChipTest, QuadTransfersNeedQuadEnable)
{
    writeEnable();
    program(0x40, {0xA5, 0x5A});
    const Bytes quadRead = {0x6B, 0x00, 0x00, 0x40, 0xFF};  // one dummy byte: 8 cycles
    // Frame uses one lane setting for the whole exchange. Here opcode, address and dummy byte go
    // out on one lane and the data comes back on four, so the chip-select frame is built by hand.
    auto quadFrame = [&] {
        Bytes answer(2);
        chip->select();
        chip->write(quadRead, kova::wire::kSingle);
        chip->read(answer, kova::wire::kQuad);
        chip->deselect();
        return answer;
    };
    EXPECT_EQ(quadFrame(), (Bytes{0xFF, 0xFF}));
    // Both registers go in one write; QE is bit 1 of the second.
    writeStatus({0x00, 0x02});  // status registers 1 and 2: QE
    EXPECT_TRUE(chip->quadEnabled());
    EXPECT_EQ(Frame(*chip, {0x35}, 1), Bytes{0x02});
    EXPECT_EQ(quadFrame(), (Bytes{0xA5, 0x5A}));
}

// Past the last address, 0x3FFFF, reading goes on at 0, for 0x03 as for 0x0B with its dummy byte.
TEST_F(NorChipTest, ReadAndFastReadWrapAtTheEndOfTheChip)
{
    auto content = chip->content();
    content[kSize - 1] = 0x11;
    content[0] = 0x22;
    EXPECT_EQ(read(kSize - 1, 2), (Bytes{0x11, 0x22}));
    const uint32_t a = kSize - 1;
    EXPECT_EQ(Frame(*chip, {0x0B, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0x00}, 2), (Bytes{0x11, 0x22}));
}

TEST_F(NorChipTest, BusyChipIgnoresAllButStatusReads)
{
    // Time moves by Advance instead of real waiting, so the busy checks do not depend on how fast
    // the test machine is.
    kova::platform::VirtualTimeScope virtualTime;
    // The fixture's chip has time scale 0 and is not seen busy after a program, so this test
    // builds its own at scale 1.
    auto timed = MakeChip(Record(0xEF4012, kSize), {}, 1.0);
    timed->setSupply(3300);
    Frame(*timed, {0x06});
    Frame(*timed, {0x02, 0, 0, 0, 0x00});  // 0.4 ms typical
    EXPECT_EQ(Frame(*timed, {0x05}, 1)[0] & 0x01, 0x01);
    EXPECT_EQ(Frame(*timed, {0x03, 0, 0, 0}, 1), Bytes{0xFF}) << "read while busy";
    EXPECT_EQ(Frame(*timed, {0x9F}, 1), Bytes{0xFF}) << "ID while busy";
    Frame(*timed, {0x06});
    EXPECT_EQ(timed->lastFrame().outcome, FrameReport::Outcome::Ignored) << "WREN while busy";

    // 1 ms is well past the 0.4 ms of the program. The status must then be exactly 0x00, with both
    // the busy and the WEL bit gone.
    kova::platform::VirtualTimeScope::Advance(1ms);
    EXPECT_EQ(Frame(*timed, {0x05}, 1)[0], 0x00) << "WEL cleared by the end of the program";
    EXPECT_EQ(Frame(*timed, {0x03, 0, 0, 0}, 1), Bytes{0x00});
}

// An erase time multiplied by 1e300 or infinity fits no integer tick count. The chip must then
// stay busy, and not come out ready through an overflowed end time; even 24 hours later it is
// still erasing.
TEST(NorChipBusyTest, HugeTimeScaleKeepsTheChipBusy)
{
    kova::platform::VirtualTimeScope virtualTime;
    for (double scale : {1e12, 1e300, std::numeric_limits<double>::infinity()}) {
        auto slow = MakeChip(Record(0xEF4012, kSize), {}, scale);
        slow->setSupply(3300);
        Frame(*slow, {0x06});
        Frame(*slow, {0xC7});
        EXPECT_TRUE(slow->isBusy()) << scale;
        kova::platform::VirtualTimeScope::Advance(std::chrono::hours(24));
        EXPECT_TRUE(slow->isBusy()) << scale;
    }
}

TEST(NorChipPowerTest, VccOffClearsWriteEnableAndFourByteMode)
{
    auto chip = MakeChip(Record(0xEF4019, 0x2000000));
    chip->setSupply(3300);
    // This part enters 4-byte mode without a write enable, so the two states are set independently
    // and both must be lost with the supply.
    Frame(*chip, {0xB7});
    Frame(*chip, {0x06});
    ASSERT_TRUE(chip->fourByteMode());
    ASSERT_TRUE(chip->writeEnabled());
    chip->setSupply(0);
    chip->setSupply(3300);
    EXPECT_FALSE(chip->fourByteMode());
    EXPECT_FALSE(chip->writeEnabled());
}

TEST(NorChipPowerTest, FourByteAddressingByModeAndByOpcode)
{
    auto chip = MakeChip(Record(0xEF4019, 0x2000000));
    chip->setSupply(3300);
    // The two addresses share their low 24 bits and differ in bit 24, so the value read back tells
    // whether the fourth address byte was used: 0x77 with it, 0x33 without.
    chip->content()[0x1000010] = 0x77;
    chip->content()[0x000010] = 0x33;
    EXPECT_EQ(Frame(*chip, {0x13, 0x01, 0x00, 0x00, 0x10}, 1), Bytes{0x77}) << "4-byte read opcode";
    EXPECT_EQ(Frame(*chip, {0x03, 0x00, 0x00, 0x10}, 1), Bytes{0x33}) << "3-byte mode";
    Frame(*chip, {0xB7});
    EXPECT_EQ(Frame(*chip, {0x03, 0x01, 0x00, 0x00, 0x10}, 1), Bytes{0x77}) << "4-byte mode";
    Frame(*chip, {0x06});
    // In 4-byte mode the plain program opcode takes four address bytes as well, so 0x0F is the
    // data byte.
    Frame(*chip, {0x02, 0x01, 0x00, 0x00, 0x11, 0x0F});
    EXPECT_EQ(chip->content()[0x1000011], 0x0F);
    Frame(*chip, {0xE9});
    EXPECT_EQ(Frame(*chip, {0x03, 0x00, 0x00, 0x10}, 1), Bytes{0x33});
}

// With power_up_xip the chip starts in continuous read and does not take 0x9F as an opcode. A
// frame of four 0xFF bytes ends that state, but for this session alone: the option applies again
// at the next power-up.
TEST(NorChipPowerTest, ContinuousReadStartNeedsFourFFBytes)
{
    auto chip = MakeChip(Record(0xEF4012, kSize), {{"power_up_xip", "yes", 1}});
    chip->setSupply(3300);
    EXPECT_EQ(Frame(*chip, {0x9F}, 3), Bytes(3, 0xFF));
    Frame(*chip, {0xFF, 0xFF});
    EXPECT_TRUE(chip->inContinuousRead()) << "two 0xFF bytes are not enough";
    Frame(*chip, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Frame(*chip, {0x9F}, 3), (Bytes{0xEF, 0x40, 0x12}));
    chip->setSupply(0);
    chip->setSupply(3300);
    EXPECT_TRUE(chip->inContinuousRead()) << "back after a power cycle";
}

TEST_F(NorChipTest, DeepPowerDownAndSoftwareReset)
{
    Frame(*chip, {0xB9});
    EXPECT_EQ(Frame(*chip, {0x9F}, 1), Bytes{0xFF});
    // 0xAB does two things here: it answers the ID byte and wakes the chip, which is why the 0x9F
    // after it is answered again.
    EXPECT_EQ(Frame(*chip, {0xAB, 0, 0, 0}, 1), Bytes{0x11});
    EXPECT_EQ(Frame(*chip, {0x9F}, 1), Bytes{0xEF});

    writeEnable();
    Frame(*chip, {0x99});
    EXPECT_EQ(status() & 0x02, 0x02) << "reset without reset-enable";
    // 0x99 resets when 0x66 came right before it. The cleared WEL bit is the sign that the reset
    // ran.
    Frame(*chip, {0x66});
    Frame(*chip, {0x99});
    EXPECT_EQ(status() & 0x02, 0);
}

TEST_F(NorChipTest, InjectedFaults)
{
    // Index 0 is status register 1 and the mask 0x02 is its WEL bit. The fault lasts until the
    // mask is cleared.
    chip->faults().bitsNeverSet[0] = 0x02;
    writeEnable();
    EXPECT_EQ(status() & 0x02, 0) << "WEL never sets";
    chip->faults().bitsNeverSet[0] = 0;

    chip->faults().flipOnRead(0x20, 0x01);
    // 0xFF ^ 0x01 is 0xFE at 0x20, the middle byte of the three. The first read uses the flip up.
    EXPECT_EQ(read(0x1F, 3), (Bytes{0xFF, 0xFE, 0xFF}));
    EXPECT_EQ(read(0x1F, 3), Bytes(3, 0xFF)) << "a one-time flip";

    // Setting the flag does not make an idle chip busy; the next program takes it on. From then on
    // clearing the flag does not help either, and the supply has to be cut.
    chip->faults().stuckBusy = true;
    EXPECT_EQ(status() & 0x01, 0) << "stuck only in its next operation";
    writeEnable();
    program(0, {0x00});
    EXPECT_EQ(status() & 0x01, 0x01);
    EXPECT_EQ(read(0, 1), Bytes{0xFF});
    chip->faults().stuckBusy = false;
    EXPECT_EQ(status() & 0x01, 0x01) << "until the power goes";
    chip->setSupply(0);
    chip->setSupply(3300);
    // Byte 1 was not in the program data, yet it is damaged as well: cutting the supply during a
    // program affects the page around the target, not just the bytes sent.
    EXPECT_EQ(read(0, 2), Bytes(2, 0xFF ^ InstructionChip::kDamageFlips)) << "the page it never finished";
}

}  // namespace
