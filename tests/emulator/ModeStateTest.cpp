// Mode state of the vendor rows, driven with raw frames: the continuous read of
// the dual and quad I/O reads, QPI, the extended address register, the W25Q
// SEC/CMP block-protect rows and third status register, the AT25DF041A's sectors.
#include <gtest/gtest.h>

#include "kova/emu/ChipModels.h"
#include "kova/emu/NorFamilies.h"
#include "kova/emu/SerialNorChip.h"
#include "kova/platform/Delay.h"
#include "kova/testsupport/ChipRecords.h"

using namespace kova::emu;
using kova::wire::Lanes;
using Bytes = std::vector<uint8_t>;
using kova::wire::kSingle;
// Drives chip models with raw frames, on one line or four, and checks the state they leave behind:
// continuous read, QPI, address mode, extended address, protection and the third status register.
// PieceFrame carries each exchange, and the result is read back through further frames or the
// chip's own accessors. State lives in the chip between frames, so a step depends on those before
// it; some tests cycle the supply to see what survives.
constexpr Lanes kQuad = kova::wire::kQuad;

namespace {

// Sets no type name or class, so most tests name the model to build; the one that relies on
// DefaultChipModel fills in those fields itself.
memory::memory_id ModeRecord(uint32_t id, uint32_t size)
{
    return kova::test::SerialNorRecord({.id = id, .size = size, .voltage = u"3.3V"});
}

// Model, ID and size are chosen independently: tests pair the ID 0xEF4018 with an array of only
// 0x40000 bytes, or with the mx25l model. The downcast is unchecked, so the model named must be
// built as a SerialNorChip.
std::unique_ptr<SerialNorChip> MakeModeChip(const std::string& model, uint32_t id, uint32_t size)
{
    BenchError error;
    auto chip = BuildChip(model, ChipBuildRequest{ModeRecord(id, size), {}, {}, 0}, error);
    EXPECT_TRUE(chip) << error.describe();
    chip->setSupply(3300);
    return std::unique_ptr<SerialNorChip>(static_cast<SerialNorChip*>(chip.release()));
}

// One frame: (bytes, lanes) pieces out, then `in` bytes read on inLanes.
struct Piece {
    Bytes bytes;
    // The default lets {{{0x9F}}} stand for a whole one-piece frame on a single line.
    Lanes lanes = kSingle;
};
// Keeps the chip selected across all pieces, so a change of lanes does not end the instruction;
// deselect does. Each call is thus one complete frame.
Bytes PieceFrame(SpiDevice& chip, const std::vector<Piece>& out, size_t in = 0, Lanes inLanes = kSingle)
{
    // Starts out as 00, so an FF in a result comes from the read, not from here.
    Bytes answer(in);
    chip.select();
    for (const auto& p : out) chip.write(p.bytes, p.lanes);
    if (in) chip.read(answer, inLanes);
    chip.deselect();
    return answer;
}

// A quad I/O read (0xEB) of n bytes at a 3-byte address with the given mode byte,
// the opcode left out in continuous read.
Bytes QuadIoRead(SpiDevice& chip, uint32_t a, uint8_t mode, size_t n, bool withOpcode = true)
{
    std::vector<Piece> out;
    if (withOpcode) out.push_back({{0xEB}, kSingle});
    // A byte takes two clocks on four lines, so the two zeros after the mode byte are four dummy
    // cycles.
    out.push_back({{uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), mode, 0, 0}, kQuad});
    return PieceFrame(chip, out, n, kQuad);
}

TEST(ModeStateTest, QuadIoReadModeBitsKeepTheChipInContinuousRead)
{
    struct Case {
        const char* model;
        uint8_t keep;   // mode byte that keeps continuous read
        uint8_t leave;  // one that does not
    };
    // The two models judge the mode byte differently. 0x20 has bit 5 set and bit 4 clear; in 0xA5
    // each high-nibble bit is the inverse of its low-nibble partner, in 0xAA they are equal.
    for (const Case c : {Case{"w25q", 0x20, 0x00}, Case{"mx25l", 0xA5, 0xAA}}) {
        auto chip = MakeModeChip(c.model, 0xEF4018, 0x40000);
        // Quad enable sits in different places: bit 6 of the first register on mx25l, bit 1 of the
        // second on w25q.
        chip->setStatusRegisters(c.model == std::string("mx25l") ? 0x40 : 0x00, 0x02);  // QE
        chip->content()[0x100] = 0x11;
        chip->content()[0x200] = 0x22;
        EXPECT_EQ(QuadIoRead(*chip, 0x100, c.keep, 1), Bytes{0x11}) << c.model;
        EXPECT_TRUE(chip->inReadModeContinuation()) << c.model;
        EXPECT_EQ(QuadIoRead(*chip, 0x200, c.keep, 1, false), Bytes{0x22}) << c.model << ": no opcode";
        EXPECT_EQ(PieceFrame(*chip, {{{0x9F}}}, 1), Bytes{0xFF}) << c.model << ": an instruction is not one now";
        // The mode byte acts on the next frame: this read still runs without an opcode, and only
        // afterwards does the chip expect one again. It also shows that the 0x9F frame above did
        // not end the mode.
        EXPECT_EQ(QuadIoRead(*chip, 0x100, c.leave, 1, false), Bytes{0x11}) << c.model;
        EXPECT_FALSE(chip->inReadModeContinuation()) << c.model;
        EXPECT_EQ(PieceFrame(*chip, {{{0x9F}}}, 1)[0], 0xEF) << c.model;

        QuadIoRead(*chip, 0x100, c.keep, 1);
        PieceFrame(*chip, {{{0xFF}}});  // the mode-bit reset
        EXPECT_FALSE(chip->inReadModeContinuation()) << c.model;
        QuadIoRead(*chip, 0x100, c.keep, 1);
        chip->setSupply(0);
        chip->setSupply(3300);
        EXPECT_FALSE(chip->inReadModeContinuation()) << c.model << ": lost with the power";
    }
}

TEST(ModeStateTest, MacronixQpiTakesEveryInstructionOnFourLines)
{
    auto chip = MakeModeChip("mx25l", 0xC22018, 0x40000);
    chip->content()[0x10] = 0x5A;
    // 0x35 enters QPI here; on the w25q model the same opcode reads the second status register.
    PieceFrame(*chip, {{{0x35}}});
    ASSERT_TRUE(chip->inQpi());
    EXPECT_EQ(PieceFrame(*chip, {{{0x05}}}, 1), Bytes{0xFF}) << "single-line status read";
    EXPECT_EQ(PieceFrame(*chip, {{{0x05}, kQuad}}, 1, kQuad), Bytes{0x00});
    EXPECT_EQ(PieceFrame(*chip, {{{0xAF}, kQuad}}, 3, kQuad), (Bytes{0xC2, 0x20, 0x18})) << "QPI ID";
    // Fast read: eight dummy cycles, four bytes on four lines.
    EXPECT_EQ(PieceFrame(*chip, {{{0x0B, 0, 0, 0x10, 0, 0, 0, 0}, kQuad}}, 1, kQuad), Bytes{0x5A});
    // Write enable, too, has to come on four lines now, or the program that follows would not be
    // taken.
    PieceFrame(*chip, {{{0x06}, kQuad}});
    PieceFrame(*chip, {{{0x02, 0, 0, 0x20, 0x3C}, kQuad}});
    EXPECT_EQ(chip->content()[0x20], 0x3C) << "page program in QPI";
    PieceFrame(*chip, {{{0xF5}}});
    EXPECT_TRUE(chip->inQpi()) << "leaving takes a QPI frame too";
    PieceFrame(*chip, {{{0xF5}, kQuad}});
    EXPECT_FALSE(chip->inQpi());
    EXPECT_EQ(PieceFrame(*chip, {{{0x9F}}}, 1), Bytes{0xC2});

    PieceFrame(*chip, {{{0x35}}});
    chip->setSupply(0);
    chip->setSupply(3300);
    EXPECT_FALSE(chip->inQpi()) << "volatile";
}

TEST(ModeStateTest, W25qQpiNeedsQuadEnable)
{
    auto chip = MakeModeChip("w25q", 0xEF4018, 0x40000);
    PieceFrame(*chip, {{{0x38}}});
    EXPECT_FALSE(chip->inQpi()) << "QE clear";
    EXPECT_EQ(chip->lastFrame().outcome, FrameReport::Outcome::Refused);
    chip->setStatusRegisters(0, 0x02);
    PieceFrame(*chip, {{{0x38}}});
    EXPECT_TRUE(chip->inQpi());
    PieceFrame(*chip, {{{0xFF}, kQuad}});
    EXPECT_FALSE(chip->inQpi());
}

TEST(ModeStateTest, ExtendedAddressRegisterSuppliesTheTopAddressByte)
{
    for (const char* model : {"w25q", "mx25l"}) {
        // 32 MiB, so offset 0x10 exists both below and above the 16 MiB that three address bytes
        // reach; 33 and 77 tell the two apart.
        auto chip = MakeModeChip(model, 0xEF4019, 0x2000000);
        chip->content()[0x0000010] = 0x33;
        chip->content()[0x1000010] = 0x77;
        PieceFrame(*chip, {{{0xC5, 0x01}}});
        EXPECT_EQ(PieceFrame(*chip, {{{0xC8}}}, 1), Bytes{0x00}) << model << ": needs write enable";
        PieceFrame(*chip, {{{0x06}}});
        PieceFrame(*chip, {{{0xC5, 0x01}}});
        EXPECT_EQ(PieceFrame(*chip, {{{0xC8}}}, 1), Bytes{0x01}) << model;
        EXPECT_EQ(PieceFrame(*chip, {{{0x03, 0x00, 0x00, 0x10}}}, 1), Bytes{0x77}) << model;
        // Carries all four address bytes itself, so the register, still 01, plays no part.
        EXPECT_EQ(PieceFrame(*chip, {{{0x13, 0x00, 0x00, 0x00, 0x10}}}, 1), Bytes{0x33}) << model << ": 4-byte opcode";
        PieceFrame(*chip, {{{0x06}}});
        PieceFrame(*chip, {{{0x20, 0x00, 0x00, 0x00}}});
        EXPECT_EQ(chip->content()[0x1000010], 0xFF) << model << ": the erase goes above 16 MiB";
        EXPECT_EQ(chip->content()[0x0000010], 0x33) << model;
        chip->setSupply(0);
        chip->setSupply(3300);
        EXPECT_EQ(chip->extendedAddress(), 0) << model << ": volatile";
    }
}

// EN4B and EX4B: the Micron N25Q/MT25Q parts take them only with the write-enable
// latch set (and clear it); the Winbond parts take them alone.
TEST(ModeStateTest, AddressModeInstructionsNeedWriteEnableWhereTheDatasheetSaysSo)
{
    struct Case {
        const char* model;
        uint32_t id;
        bool needsWriteEnable;
    };
    for (const Case& c : {Case{"n25q", 0x20BA19, true}, Case{"w25q", 0xEF4019, false}}) {
        SCOPED_TRACE(c.model);
        auto chip = MakeModeChip(c.model, c.id, 0x2000000);
        ASSERT_FALSE(chip->fourByteMode());
        PieceFrame(*chip, {{{0xB7}}});
        EXPECT_EQ(chip->fourByteMode(), !c.needsWriteEnable);
        PieceFrame(*chip, {{{0x06}}});
        PieceFrame(*chip, {{{0xB7}}});
        EXPECT_TRUE(chip->fourByteMode());
        // n25q spends the latch on the mode change; w25q does not need it and leaves it set.
        EXPECT_EQ(chip->writeEnabled(), !c.needsWriteEnable) << "the latch is used up";
        // Clears the latch w25q still holds, so that both models meet the first 0xE9 without it.
        PieceFrame(*chip, {{{0x04}}});
        PieceFrame(*chip, {{{0xE9}}});
        EXPECT_EQ(chip->fourByteMode(), c.needsWriteEnable);
        PieceFrame(*chip, {{{0x06}}});
        PieceFrame(*chip, {{{0xE9}}});
        EXPECT_FALSE(chip->fourByteMode());
    }
}

TEST(ModeStateTest, W25qBlockProtectRowsWithSecAndCmp)
{
    constexpr uint32_t kW25q128 = 0x1000000;  // W25Q128: 1/64 is 256 KB
    struct Case {
        const char* what;
        // In sr1, 0x40 is SEC, 0x20 is TB and 0x1C covers the BP bits; in sr2, 0x40 is CMP.
        uint8_t sr1, sr2;
        uint32_t protectedFrom, protectedTo;
    };
    // With SEC the unit is 4 KB, doubled for each step of BP: 0x4C has BP = 3, so 4 KB << 2 = 16
    // KB from the top. Without SEC, BP = 1 is 1/64 of the array. TB moves the range to the bottom,
    // and CMP swaps protected and free.
    const Case cases[] = {
        {"BP0: upper 1/64", 0x04, 0x00, kW25q128 - 0x40000, kW25q128},
        {"BP0 TB: lower 1/64", 0x24, 0x00, 0, 0x40000},
        {"SEC BP0: upper 4 KB", 0x44, 0x00, kW25q128 - 0x1000, kW25q128},
        {"SEC BP1 BP0: upper 16 KB", 0x4C, 0x00, kW25q128 - 0x4000, kW25q128},
        {"SEC TB BP2: lower 32 KB", 0x70, 0x00, 0, 0x8000},
        {"CMP BP0: all but the upper 1/64", 0x04, 0x40, 0, kW25q128 - 0x40000},
        {"CMP SEC TB BP0: all but the lower 4 KB", 0x64, 0x40, 0x1000, kW25q128},
        {"CMP, no BP: everything", 0x00, 0x40, 0, kW25q128},
        {"CMP, all BP: nothing", 0x1C, 0x40, 0, 0},
    };
    // Full size, not the 0x40000 of other tests, because the rows without SEC count in fractions
    // of the array.
    auto chip = MakeModeChip("w25q", 0xEF4018, kW25q128);
    for (const auto& c : cases) {
        chip->setStatusRegisters(c.sr1, c.sr2);
        for (uint32_t a :
             {0u, 0x1000u, 0x4000u, 0x8000u, 0x40000u, kW25q128 - 0x40000, kW25q128 - 0x8000, kW25q128 - 0x1000}) {
            const bool expected = a >= c.protectedFrom && a < c.protectedTo;
            EXPECT_EQ(chip->isProtected(a, 1), expected) << c.what << " at 0x" << std::hex << a;
        }
    }
    // Written through the status registers: SEC in register 1, CMP in register 2.
    chip->setStatusRegisters(0, 0);
    PieceFrame(*chip, {{{0x06}}});
    // One frame writes both registers, 0x44 to the first and 0x40 to the second. SEC with BP0
    // picks the upper 4 KB and CMP inverts that, so only those 4 KB stay free.
    PieceFrame(*chip, {{{0x01, 0x44, 0x40}}});
    EXPECT_EQ(PieceFrame(*chip, {{{0x05}}}, 1), Bytes{0x44});
    EXPECT_EQ(PieceFrame(*chip, {{{0x35}}}, 1), Bytes{0x40});
    EXPECT_FALSE(chip->isProtected(kW25q128 - 0x1000, 1));
    EXPECT_TRUE(chip->isProtected(0, 1));
}

TEST(ModeStateTest, W25qThirdStatusRegister)
{
    auto chip = MakeModeChip("w25q", 0xEF4018, 0x40000);
    PieceFrame(*chip, {{{0x11, 0xFF}}});
    EXPECT_EQ(PieceFrame(*chip, {{{0x15}}}, 1), Bytes{0x00}) << "needs write enable";
    PieceFrame(*chip, {{{0x06}}});
    PieceFrame(*chip, {{{0x11, 0xFF}}});
    // 0x64 is bits 6, 5 and 2; the other bits of the FF written are dropped.
    EXPECT_EQ(PieceFrame(*chip, {{{0x15}}}, 1), Bytes{0x64}) << "WPS and DRV only";
    EXPECT_EQ(PieceFrame(*chip, {{{0x05}}}, 1)[0] & 0x02, 0);
    auto generic = MakeModeChip("spi-nor", 0xEF4018, 0x40000);
    EXPECT_EQ(PieceFrame(*generic, {{{0x15}}}, 1), Bytes{0xFF}) << "not on the generic part";
}

TEST(ModeStateTest, W25q128jwThirdStatusRegister)
{
    using namespace std::chrono_literals;
    kova::platform::VirtualTimeScope virtualTime;
    auto record = ModeRecord(0xEF6018, 0x40000);
    record.TypeName = u"W25Q128JW-IQ";
    record.Class = u"W25Pxx";
    record.Voltage = u"1.8";
    ASSERT_EQ(DefaultChipModel(record), "w25q128jw") << "by its part name, whatever its class";
    // Only the type name changes, so the different model comes from that.
    auto other = record;
    other.TypeName = u"W25Q16JV-IQ";
    EXPECT_EQ(DefaultChipModel(other), "spi-nor") << "other parts of the class keep theirs";

    BenchError error;
    // Time scale 1.0 makes register writes take time, which the busy and power-cut steps below
    // need.
    auto built = BuildChip(DefaultChipModel(record), ChipBuildRequest{record, {}, {}, 1.0}, error);
    ASSERT_TRUE(built) << error.describe();
    auto& chip = static_cast<SerialNorChip&>(*built);
    chip.setSupply(1800);
    auto sr3 = [&] { return PieceFrame(chip, {{{0x15}}}, 1)[0]; };
    EXPECT_EQ(sr3(), 0x60) << "shipped with the drive strength at 25 %";

    PieceFrame(chip, {{{0x11, 0x00}}});
    EXPECT_EQ(chip.lastFrame().outcome, FrameReport::Outcome::Refused) << "needs write enable";
    EXPECT_EQ(sr3(), 0x60);

    // The write takes effect when its busy time ends; a power cut before keeps the old value.
    PieceFrame(chip, {{{0x06}}});
    PieceFrame(chip, {{{0x11, 0x00}}});
    EXPECT_TRUE(chip.lastFrame().startedWork);
    EXPECT_EQ(sr3(), 0x60) << "while busy";
    // Virtual time has not been advanced since the write began, so the supply goes while it is
    // still running.
    chip.setSupply(0);
    chip.setSupply(1800);
    EXPECT_EQ(sr3(), 0x60) << "cut short";
    PieceFrame(chip, {{{0x06}}});
    PieceFrame(chip, {{{0x11, 0x00}}});
    virtualTime.Advance(15ms);
    EXPECT_EQ(sr3(), 0x00);
    EXPECT_EQ(PieceFrame(chip, {{{0x05}}}, 1)[0] & 0x03, 0) << "WEL cleared, not busy";

    PieceFrame(chip, {{{0x06}}});
    PieceFrame(chip, {{{0x11, 0xFF}}});
    virtualTime.Advance(15ms);
    // Bits 7, 6, 5 and 2: one more, bit 7, than the w25q model keeps.
    EXPECT_EQ(sr3(), 0xE4) << "HOLD/RST, DRV1:DRV0 and WPS only";
    chip.setSupply(0);
    chip.setSupply(1800);
    EXPECT_EQ(sr3(), 0xE4) << "non-volatile";

    // A part whose drive-strength bits never clear.
    chip.faults().bitsNeverClear[2] = 0x60;
    PieceFrame(chip, {{{0x06}}});
    PieceFrame(chip, {{{0x11, 0x00}}});
    virtualTime.Advance(15ms);
    EXPECT_EQ(sr3(), 0x60);
}

TEST(ModeStateTest, At25df041aProtectsItsSmallTopSectorsOneByOne)
{
    BenchError error;
    memory::memory_id record = ModeRecord(0x1F4401, 0x80000);
    // Starts the sectors unprotected, so the single 0x36 below accounts for the protection the
    // probes find.
    auto built = BuildChip("atxp", ChipBuildRequest{record, {{"power_up_protected", "no", 0}}, {}, 0}, error);
    ASSERT_TRUE(built) << error.describe();
    auto& chip = static_cast<AtxpChip&>(*built);
    chip.setSupply(3300);
    // 7 x 64 KB, then 32 KB at 0x70000, 8 KB at 0x78000 and 0x7A000, 16 KB at 0x7C000.
    PieceFrame(chip, {{{0x06}}});
    // The address need not be the sector's first: 0x7A100 selects 0x7A000 to 0x7BFFF.
    PieceFrame(chip, {{{0x36, 0x07, 0xA1, 0x00}}});  // protect the second 8 KB sector
    struct Probe {
        uint32_t address;
        bool isProtected;
    };
    for (const Probe p : {Probe{0x60000, false}, Probe{0x77FFF, false}, Probe{0x78000, false},
                          Probe{0x7A000, true}, Probe{0x7BFFF, true}, Probe{0x7C000, false}})
        EXPECT_EQ(chip.sectorProtected(p.address), p.isProtected) << std::hex << p.address;
    // FF means protected, 00 unprotected; 0x7B000 lies in the same 8 KB sector as 0x7A100.
    EXPECT_EQ(PieceFrame(chip, {{{0x3C, 0x07, 0xB0, 0x00}}}, 1), Bytes{0xFF});
    EXPECT_EQ(PieceFrame(chip, {{{0x3C, 0x07, 0xC0, 0x00}}}, 1), Bytes{0x00});

    std::fill(chip.content().begin(), chip.content().end(), uint8_t(0x00));
    PieceFrame(chip, {{{0x06}}});
    PieceFrame(chip, {{{0x20, 0x07, 0x80, 0x00}}});  // 4 KB erase in the unprotected 8 KB sector
    EXPECT_EQ(chip.content()[0x78000], 0xFF);
    PieceFrame(chip, {{{0x06}}});
    // The block runs from 0x70000 to 0x7FFFF. One protected sector in it refuses the whole erase,
    // so 0x70000 keeps its 00 though its own sector is free.
    PieceFrame(chip, {{{0xD8, 0x07, 0x00, 0x00}}});  // the top 64 KB block holds the protected one
    EXPECT_EQ(chip.lastFrame().outcome, FrameReport::Outcome::Refused);
    EXPECT_EQ(chip.content()[0x70000], 0x00);
}

}  // namespace
