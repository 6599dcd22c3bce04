// The Spansion families: configuration-register quad enable, dynamic protection
// bits, 4-byte addressing and the own sector erase of the large parts, against the
// emulated chips.
#include <gtest/gtest.h>

#include "DriverHarness.h"
#include "ProtectionRoundTrip.h"
#include "kova/testsupport/Trace.h"
#include "kova/emu/ProtectionFamilies.h"
#include "kova/lib/devlink.h"

namespace kova::test {
namespace {

// The size is a parameter apart from the type name, and most callers pass far less than the named
// part holds, which keeps whole-chip runs short. Sector and block are separate because some
// records pair a 4 KB sector with a 64 KB block.
memory_id SpansionRecord(std::u16string type, std::u16string chipClass, uint32_t id, uint32_t size,
                         uint32_t sector = 0x10000, uint32_t block = 0x10000)
{
    // The library name stays empty in the record, so each test names the library itself when it
    // loads it.
    memory_id r = ChipRecord(std::move(type), std::move(chipClass), u"", id, size, sector);
    r.BlockSizeInByte = block;
    return r;
}

const std::vector<emu::BenchOption> kDybProtected{{"dyb_protected", "yes", 0}};

// Throws on a chip that is not a Spansion model, so a wrong record ends the test at this point.
emu::SpansionChip& Spansion(DriverHarness& h) { return dynamic_cast<emu::SpansionChip&>(h.chip()); }

// The rows without "Secure" are unprotected by a status register write of zero, 0x01 0x00. The
// Secure row also starts with its dynamic protection bits set and therefore names 0xE1. Two rows
// use the same library, one for a Secure S25HL part and one for an S25FL256L.
const ProtectedRoundTrip kSpansionRoundTrips[] = {
    {"chipdrv_s25flxxx",
     SpansionRecord(u"S25FL128S", u"S25FLxxx", 0x012018, 0x40000),
     "",
     {},
     StatusBits(0x1C),
     StatusShows(0x1C),
     {0x01, 0x00}},
    {"chipdrv_s25flxxxk",
     SpansionRecord(u"S25FL116K", u"S25FLxxxK", 0x014015, 0x40000, 0x1000),
     "",
     {},
     StatusBits(0x1C),
     StatusShows(0x1C),
     {0x01, 0x00}},
    {"chipdrv_s25hxxx_large",
     SpansionRecord(u"S25HL512T Secure", u"S25Hxxx_Large", 0x342A1A, 0x40000),
     "",
     kDybProtected,
     StatusBits(0x1C),
     StatusShows(0x1C),
     {0xE1}},
    {"chipdrv_s25hxxx_large",
     SpansionRecord(u"S25FL256L", u"S25FLxxxL_Large", 0x016019, 0x40000, 0x1000),
     "",
     {},
     StatusBits(0x1C),
     StatusShows(0x1C),
     {0x01, 0x00}},
};

class SpansionRoundTrip : public ::testing::TestWithParam<ProtectedRoundTrip> {};

TEST_P(SpansionRoundTrip, ProtectedChipErasedProgrammedVerifiedAndProtectedAgain) { RunProtectedRoundTrip(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Spansion, SpansionRoundTrip, ::testing::ValuesIn(kSpansionRoundTrips),
                         [](const auto& instance) {
                             // Test names must be unique within a suite, and chipdrv_s25hxxx_large
                             // occurs twice, so the index is appended.
                             return std::string(instance.param.library) + "_" + std::to_string(instance.index);
                         });

// Collects the sector addresses of the dynamic protection writes in the order they were sent,
// reading four address bytes after the opcode. Callers use both the count and the order.
std::vector<uint32_t> DybWrites(const std::vector<emu::TraceEntry>& frames)
{
    std::vector<uint32_t> at;
    for (const auto& f : frames)
        if (f.opcode() == 0xE1) at.push_back(f.address(4));
    return at;
}

TEST(S25fl, TheSecurePartsDybWalkFollowsTheParameterSectorsTbparmSelects)
{
    // top tells whether the 4 KB parameter sectors lie at the end of the array instead of at its
    // start.
    struct Case {
        bool top;
        std::vector<uint32_t> first, last;  // the first and last three writes
    };
    // The part has 16 MiB, or 256 sectors of 64 KB, two of which are split into 32 of 4 KB. At the
    // bottom these cover 0x0 to 0x1FFFF, so the walk starts in steps of 0x1000 and ends in steps
    // of 0x10000. At the top they start at 0xFE0000 and the steps are the other way round.
    const Case cases[] = {
        {false, {0x0, 0x1000, 0x2000}, {0xFD0000, 0xFE0000, 0xFF0000}},
        {true, {0x0, 0x10000, 0x20000}, {0xFFD000, 0xFFE000, 0xFFF000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.top ? "parameter sectors at the top" : "parameter sectors at the bottom");
        DriverHarness h({{SpansionRecord(u"S25FL128S Secure", u"S25FLxxx", 0x012018, 0x1000000, 0x1000), "",
                          kDybProtected, 3}});
        ASSERT_TRUE(h.load("chipdrv_s25flxxx"));
        // Bit 0x04 is TBPARM. It has to be in place before StartofOperation runs, because the walk
        // is laid out from it.
        Spansion(h).setConfigurationRegister(c.top ? 0x04 : 0x00);
        h.clearTrace();
        ASSERT_TRUE(h.get(chip::exports::StartofOperation)(0));
        const auto writes = DybWrites(h.chipFrames());
        // 32 parameter sectors and 254 large ones. The assertion also guards the iterator
        // arithmetic below, which needs at least three entries.
        ASSERT_EQ(writes.size(), 32u + 254u);
        EXPECT_EQ(std::vector<uint32_t>(writes.begin(), writes.begin() + 3), c.first);
        EXPECT_EQ(std::vector<uint32_t>(writes.end() - 3, writes.end()), c.last);
        EXPECT_EQ(h.ctx().chip.getProgress(), 100);
        EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Starting unlock sectors DYB...", u"Unlock finshed."}));
        // Steps of 4 KB reach every parameter sector wherever they lie, and visit each 64 KB
        // sector 16 times.
        for (uint32_t a = 0; a < 0x1000000; a += 0x1000) ASSERT_FALSE(Spansion(h).dybProtected(a)) << a;
    }
}

TEST(S25fl, APartThatIsNotSecureStartsWithoutTouchingTheChip)
{
    DriverHarness h({{SpansionRecord(u"S25FL128S", u"S25FLxxx", 0x012018, 0x40000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_s25flxxx"));
    h.clearTrace();
    EXPECT_TRUE(h.get(chip::exports::StartofOperation)(0));
    // Without "Secure" in the type name the same call still reports success, but it has nothing to
    // unlock.
    EXPECT_TRUE(h.chipFrames().empty());
}

TEST(S25flk, ASecureUnprotectWalksTheFixedLayoutAndAProtectWalksNothing)
{
    DriverHarness h({{SpansionRecord(u"S25FL164K Secure", u"S25FLxxxK", 0x014017, 0x100000, 0x1000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_s25flxxxk"));
    AllowUnprotect(h.ctx(), true);
    h.nor().setStatusRegisters(0x1C, 0);
    h.clearTrace();
    ASSERT_TRUE(h.chipErase());
    const auto frames = h.chipFrames();
    // The record has 1 MiB, which is just 256 sectors of 4 KB. The 316 writes therefore do not
    // follow from the record's size but from a layout fixed in the library.
    EXPECT_EQ(DybWrites(frames).size(), 316u);
    // ArrayChanges gives positions in the frame list, so its first entry can be compared directly
    // with the index of the last protection write.
    const auto changes = ArrayChanges(frames);
    ASSERT_FALSE(changes.empty());
    size_t lastDyb = 0;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].opcode() == 0xE1) lastDyb = i;
    EXPECT_LT(lastDyb, changes.front()) << "no DYB write after the erase (the protect step writes none)";
}

TEST(S25h, FourByteAddressingByTheBankRegisterOnlyForTheS25fl512s)
{
    // on and off are complete frames. The S25FL512S sets and clears bit 0x80 of its bank register
    // with 0x17, while the S25HL512T has the commands 0xB7 and 0xB8 for entering and leaving.
    struct Case {
        std::u16string type;
        std::vector<uint8_t> on, off;
        bool writeEnableFirst;
    };
    const Case cases[] = {
        {u"S25FL512S", {0x17, 0x80}, {0x17, 0x00}, true},
        {u"S25HL512T", {0xB7}, {0xB8}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type.begin(), c.type.end()));
        DriverHarness h({{SpansionRecord(c.type, u"S25Hxxx_Large", 0x342A1A, 0x40000), "", {}, 3}});
        ASSERT_TRUE(h.load("chipdrv_s25hxxx_large"));
        // The image is the chip's own content, so the verify succeeds and what is left to check is
        // the addressing around it.
        h.setImage(h.content());
        h.clearTrace();
        ASSERT_TRUE(h.verify(h.wholeChip(), h.wholeChip()));
        std::vector<std::vector<uint8_t>> heads;
        const auto frames = h.chipFrames();
        // One head is kept for each frame, so that a position in heads is also a position in
        // frames.
        for (const auto& f : frames) heads.emplace_back(f.head.begin(), f.head.begin() + f.headLength);
        auto on = std::find(heads.begin(), heads.end(), c.on);
        ASSERT_NE(on, heads.end());
        const size_t at = size_t(on - heads.begin());
        // The two frames before the bank write must be write enable and a status read. The test at
        // >= 2 comes first because the indices would otherwise wrap below zero.
        EXPECT_EQ(at >= 2 && frames[at - 2].opcode() == 0x06 && frames[at - 1].opcode() == 0x05, c.writeEnableFirst);
        // The search begins at the enabling frame, so a leave command sent before it would not
        // count.
        EXPECT_NE(std::find(on, heads.end(), c.off), heads.end());
        EXPECT_FALSE(Spansion(h).extendedAddressing()) << "left again";
    }
}

TEST(S25h, TheSectorListGoesOutAsFourByteEraseRequests)
{
    DriverHarness h({{SpansionRecord(u"S25HL512T", u"S25Hxxx_Large", 0x342A1A, 0x80000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_s25hxxx_large"));
    AllowUnprotect(h.ctx(), false);
    h.setContent(std::vector<uint8_t>(0x80000, 0));
    h.clearTrace();
    ASSERT_TRUE(h.batchErase({0, 0x40000}));
    const auto requests = SpiCommandHeads(h.programmer().trace(), 0xDC);
    // Address 0x40000 goes out as 00 04 00 00. The full list is compared, so an extra or reordered
    // erase fails as well.
    EXPECT_EQ(requests, (std::vector<std::vector<uint8_t>>{{0xDC, 0, 0, 0, 0}, {0xDC, 0, 4, 0, 0}}));
    const auto c = h.content();
    EXPECT_EQ(c[0], 0xFF);
    EXPECT_EQ(c[0x40000], 0xFF);
    // The sector behind the first one was not in the list and keeps its zeros, although the second
    // erase lies further up.
    EXPECT_EQ(c[0x10000], 0x00);

    h.ctx().serialFlash.SerialFlashCmdTable.blockErase = 0;
    h.clearTrace();
    EXPECT_TRUE(h.batchErase({0x10000}));
    EXPECT_TRUE(h.chipFrames().empty());
}

TEST(S25h, ABatchEraseLeavesTheChipUnprotectedWhereAChipEraseProtectsAgain)
{
    DriverHarness h({{SpansionRecord(u"S25HL512T", u"S25Hxxx_Large", 0x342A1A, 0x40000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_s25hxxx_large"));
    AllowUnprotect(h.ctx(), true);
    h.setContent(std::vector<uint8_t>(0x40000, 0));
    // StatusBits and StatusShows return callables that take the harness. One sets the protection
    // and the other tells whether it is in place.
    const auto protect = StatusBits(0x1C);
    const auto protectedWhole = StatusShows(0x1C);

    protect(h);
    ASSERT_TRUE(h.batchErase({0x10000}));
    EXPECT_EQ(h.content()[0x10000], 0xFF);
    EXPECT_EQ(h.nor().statusRegister1() & 0x1C, 0) << "no protect step after a batch erase";

    // The batch erase has left the chip unprotected, so the protection is set anew to give the
    // chip erase the same start.
    protect(h);
    ASSERT_TRUE(h.chipErase());
    EXPECT_TRUE(protectedWhole(h)) << "the other erases protect again as the settings ask";
}

TEST(SpansionQuad, AConfigurationRegisterThatCannotBeReadIsNeverWritten)
{
    // Status register 1 in the configuration register would set its one-time
    // programmable bits for good.
    DriverHarness h({{SpansionRecord(u"S25FL128S", u"S25FLxxx", 0x012018, 0x40000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_s25flxxx"));
    h.ctx().serialFlash.is_EnReadQuadIO = true;
    // A nonzero status register 1 makes a mix-up visible. If its value were written in place of
    // the unread configuration register, that register would no longer be 0x00.
    h.nor().setStatusRegisters(0x1C, 0);
    h.setImage(h.content());
    // The count starts here, so nothing that sends a control request may come between this line
    // and the verify.
    h.programmer().failNthControlRequest(2);  // the answer of the register read
    h.clearTrace();
    EXPECT_FALSE(h.verify(h.wholeChip(), h.wholeChip()));
    EXPECT_TRUE(StatusWrites(h.chipFrames()).empty());
    EXPECT_EQ(Spansion(h).configurationRegister(), 0x00);
}

TEST(SpansionQuad, AQuadBitThatNeverSetsFailsTheProgramBeforeItsPages)
{
    struct Case {
        const char* library;
        memory_id record;
    };
    const Case cases[] = {
        {"chipdrv_s25flxxx", SpansionRecord(u"S25FL128S", u"S25FLxxx", 0x012018, 0x40000)},
        {"chipdrv_s25flxxxk", SpansionRecord(u"S25FL116K", u"S25FLxxxK", 0x014015, 0x40000, 0x1000)},
        {"chipdrv_s25hxxx_large", SpansionRecord(u"S25HL512T", u"S25Hxxx_Large", 0x342A1A, 0x40000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        DriverHarness h({{c.record, "", {}, 3}});
        ASSERT_TRUE(h.load(c.library));
        AllowUnprotect(h.ctx(), false);
        h.ctx().serialFlash.is_EnWriteQuadIO = true;
        // Index 1 is the register that holds the quad bit 0x02. The write is sent as usual but the
        // bit stays clear, which the driver can notice only by reading it back.
        h.chip().faults().bitsNeverSet[1] = 0x02;
        h.setProgramBuffer(Pattern(0x1000, 3));
        h.clearTrace();
        EXPECT_FALSE(h.program({0, 0x1000}));
        // No program or erase frame may follow, since pages sent in quad mode to a chip still in
        // single mode would be written wrongly.
        EXPECT_TRUE(ArrayChanges(h.chipFrames()).empty());
    }
}

TEST(SpansionQuad, AQuadBitTheChipHadBeforeStaysSet)
{
    DriverHarness h({{SpansionRecord(u"S25FL128S", u"S25FLxxx", 0x012018, 0x40000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_s25flxxx"));
    h.ctx().serialFlash.is_EnReadQuadIO = true;
    h.setImage(h.content());
    // Both starting values are needed. From 0x00 the driver has to clear the bit it set itself,
    // and from 0x02 it has to leave the bit alone.
    for (uint8_t before : {0x00, 0x02}) {
        Spansion(h).setConfigurationRegister(before);
        ASSERT_TRUE(h.verify(h.wholeChip(), h.wholeChip()));
        EXPECT_EQ(Spansion(h).configurationRegister(), before);
    }
}

TEST(SpansionModel, DybBitsGuardTheirSectorsAndTbparmIsOneTimeProgrammable)
{
    DriverHarness h({{SpansionRecord(u"S25FL128S", u"S25FLxxx", 0x012018, 0x100000, 0x1000), "", kDybProtected, 3}});
    auto& chip = Spansion(h);
    EXPECT_TRUE(chip.dybProtected(0x50000));
    Dev_SendOutOnlyInstruction({0x06}, 0);
    // The address bytes 00 05 00 00 name the sector at 0x50000, and the data byte 0xFF clears its
    // protection. The write enable is sent again before each such write because the chip drops it
    // once a write is done.
    Dev_SendOutOnlyInstruction({0xE1, 0x00, 0x05, 0x00, 0x00, 0xFF}, 0);
    EXPECT_FALSE(chip.dybProtected(0x50000));
    EXPECT_FALSE(chip.dybProtected(0x5F000)) << "a 64 KB sector outside the parameter sectors";
    EXPECT_TRUE(chip.dybProtected(0x60000));
    Dev_SendOutOnlyInstruction({0x06}, 0);
    // With TBPARM clear the parameter sectors are at the bottom, so 0x1000 is a sector of 4 KB
    // with a protection bit of its own.
    Dev_SendOutOnlyInstruction({0xE1, 0x00, 0x00, 0x10, 0x00, 0xFF}, 0);
    EXPECT_FALSE(chip.dybProtected(0x1000));
    EXPECT_TRUE(chip.dybProtected(0x2000)) << "a 4 KB parameter sector alone";

    Dev_SendOutOnlyInstruction({0x06}, 0);
    // The first data byte goes to status register 1 and the second to the configuration register.
    // 0x06 sets TBPARM 0x04 and the quad bit 0x02 together, and the later write of 0x00 can take
    // back only the quad bit.
    Dev_SendOutOnlyInstruction({0x01, 0x00, 0x06}, 0);
    EXPECT_EQ(chip.configurationRegister(), 0x06);
    h.programmer().clearTrace();
    Dev_SendOutOnlyInstruction({0x06}, 0);
    Dev_SendOutOnlyInstruction({0x01, 0x00, 0x00}, 0);
    EXPECT_EQ(chip.configurationRegister(), 0x04) << "TBPARM stays, the quad bit clears";
}

TEST(SpansionModel, TheBankRegisterPlacesThreeByteAddressesAndFourByteOpcodesIgnoreIt)
{
    DriverHarness h({{SpansionRecord(u"S25FL512S", u"S25FLxxx_Large", 0x010220, 0x4000000, 0x40000, 0x40000), "",
                      {}, 3}});
    auto& chip = Spansion(h);
    auto content = std::vector<uint8_t>(0x4000000, 0xFF);
    // Offset 0x10 of each 16 MiB bank holds 0xA0 plus the bank number, so the byte read tells
    // which bank answered.
    for (uint8_t bank = 0; bank < 4; ++bank) content[size_t(bank) * 0x1000000 + 0x10] = uint8_t(0xA0 + bank);
    h.setContent(content);
    struct Case {
        // bankWrite is the value sent with 0x17 and bankRead what the register then holds. They
        // differ when bits are written that the part does not keep.
        uint8_t bankWrite;
        uint8_t bankRead;
        std::vector<uint8_t> read;  // opcode and address
        uint8_t expected;
    };
    // 64 MiB make four banks, so 0x07 is kept as 0x03. In the last case the top address byte 0x02
    // decides and bank 1 does not, which is why 0xA2 is expected and not 0xA1.
    const Case cases[] = {
        {0x02, 0x02, {0x03, 0x00, 0x00, 0x10}, 0xA2},                 // bank 2 above a 3-byte address
        {0x07, 0x03, {0x03, 0x00, 0x00, 0x10}, 0xA3},                 // bank bits 1..0 only
        {0x03, 0x03, {0x13, 0x01, 0x00, 0x00, 0x10}, 0xA1},           // a 4-byte opcode ignores the bank
        {0x81, 0x81, {0x03, 0x02, 0x00, 0x00, 0x10}, 0xA2},           // EXTADD: four address bytes
    };
    for (const auto& c : cases) {
        Dev_SendOutOnlyInstruction({0x17, c.bankWrite}, 0);
        EXPECT_EQ(chip.bankRegister(), c.bankRead);
        std::vector<uint8_t> answer(1);
        ASSERT_TRUE(Dev_SendOneOutOneIn(c.read, answer, 0)) << int(c.bankWrite);
        EXPECT_EQ(answer[0], c.expected) << int(c.bankWrite);
    }
    // The last case wrote 0x81 and nothing has cleared it since, so this check depends on the
    // order of the cases.
    EXPECT_TRUE(chip.extendedAddressing());
}

TEST(SpansionModel, ARefusedProgramOrEraseHoldsWipWithItsErrorBitUntilClearStatus)
{
    DriverHarness h({{SpansionRecord(u"S25FL256S Secure", u"S25FLxxx_Large", 0x010219, 0x2000000), "", {}, 3}});
    auto& chip = Spansion(h);
    EXPECT_TRUE(chip.dybProtected(0)) << "a Secure part powers up with every DYB bit set";
    // Each pair is a refused command and the error bit it leaves. A page program with one data
    // byte gives 0x40 and a sector erase gives 0x20.
    for (auto [frame, error] : {std::pair{std::vector<uint8_t>{0x12, 0, 0, 0, 0, 0x00}, uint8_t(0x40)},
                                std::pair{std::vector<uint8_t>{0xDC, 0, 0, 0, 0}, uint8_t(0x20)}}) {
        Dev_SendOutOnlyInstruction({0x06}, 0);
        Dev_SendOutOnlyInstruction(frame, 0);
        // The busy bit stays set beside the error, so the register reads 0x41 after the program
        // and 0x21 after the erase within this mask. A driver that waits for the busy bit alone
        // would never see it clear.
        EXPECT_EQ(chip.statusRegister1() & 0x61, error | 0x01);
        h.clearTrace();
        Dev_SendOutOnlyInstruction({0x06}, 0);
        EXPECT_TRUE(h.chipFrames().back().ignored()) << "nothing but status reads until CLSR";
        // Clear status takes away the error and the busy bit. The second pass needs this too, as
        // its write enable would otherwise be ignored.
        Dev_SendOutOnlyInstruction({0x30}, 0);
        EXPECT_EQ(chip.statusRegister1() & 0x61, 0);
    }
}

}  // namespace
}  // namespace kova::test
