// chipdrv_s70flxxx_large against the emulated S70FL01GS: two S25FL-S dies of 64 MiB
// on the programmer's two chip selects (application memory 1 and 2), each
// addressed from 0.
#include <gtest/gtest.h>

#include "LargeSpansionSupport.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {
namespace {

// The part's address space is the first die followed by the second, so an address below kHalf
// belongs to the first die, and one from kHalf on to the second at the address minus kHalf. For
// example, 0x4010000 is 0x10000 on the second die. The expected values below are worked out with
// this rule.
constexpr uint32_t kHalf = 64 * MiB;
constexpr uint32_t kS70flChip = 128 * MiB;

// The type name is a parameter because the driver acts on the word "Secure" in it. A test that
// needs the dynamic protection bits passes another name and keeps the rest of the record.
memory_id S70fl01gs(std::u16string type = u"S70FL01GS")
{
    memory_id r =
        ChipRecord(std::move(type), u"S70FLxxx_Large", u"chipdrv_s70flxxx_large", 0x010221, kS70flChip, 0x40000, 512);
    // A block is as large as the 0x40000 sector, so one batch erase address stands for 256 KB and
    // a 64 MiB die has 256 of them.
    r.BlockSizeInByte = 0x40000;
    r.AddrWidth = 4;  // as the shipped database gives it
    return r;
}

// Binds the library to a fresh two-die bench at construction. Tests that loop over modes therefore
// create the object inside the loop, so that protection, quad bits and contents of one pass do not
// reach the next.
class S70flLarge : public TwoChipSelectPart {
public:
    explicit S70flLarge(emu::ProgrammerModel model = emu::ProgrammerModel::Zell, memory_id record = S70fl01gs())
        : TwoChipSelectPart(std::move(record), "chipdrv_s70flxxx_large", model)
    {
    }
    // Puts bytes straight into a die's array from its address 0, with no command sent to the chip.
    // A shorter vector leaves the rest of the die as it was. The length is not checked, so it must
    // not exceed the die size.
    void setContent(int d, const std::vector<uint8_t>& bytes)
    {
        // The copy below changes the die only because content() hands out a view of the cells.
        // With a container returned by value it would fill a temporary.
        auto cells = die(d).content();
        std::copy(bytes.begin(), bytes.end(), cells.begin());
    }
};

TEST(S70flLarge, TheBenchPutsTheDiesOnBothChipSelectsAndTheTableIsWritten)
{
    S70flLarge s;
    EXPECT_EQ(s.die(0).size(), kHalf);
    EXPECT_EQ(s.die(1).size(), kHalf);
    // This is the live table the driver works from, filled in by the time the constructor returns.
    // Other tests write through the same reference to change the opcodes that are sent.
    const auto& t = s.h.ctx().serialFlash.SerialFlashCmdTable;
    // The members and the expected bytes are matched by position, so both lists must be changed
    // together. blockErase is 0xD8 here although the batch erase puts 0xDC on the wire.
    EXPECT_EQ(std::vector<uint8_t>({t.RDSR, t.RDSR2, t.WRSR, t.chipErase, t.modeWrite, t.modeRead, t.blockErase,
                                    t.WriteCom, t.ReadCom}),
              std::vector<uint8_t>({0x05, 0x35, 0x01, 0xC7, 0x09, 0x04, 0xD8, 0x12, 0x0C}));
}

TEST(S70flLarge, ATwoDiePartAnywhereButApplicationMemory1IsABenchError)
{
    // The bench is built by hand because this load has to fail and hand back its message, which
    // the fixture's constructor offers no way to check.
    emu::Bench bench;
    auto spec = emu::ProgrammerSpec::Defaults(emu::ProgrammerModel::Zell, 0xB001);
    // The leading 3 is the application memory of the slot. The error must name memory 1, the one a
    // two-die part has to be placed on.
    spec.chips.push_back(emu::ChipSlotSpec{3, S70fl01gs(), "s70fl", {}, {}, 0});
    bench.programmers.push_back(spec);
    emu::BenchError error;
    EXPECT_FALSE(emu::Emulator::instance().load(bench, &error));
    EXPECT_NE(error.message.find("application memory 1"), std::string::npos);
}

// The die split on the 128 MiB part: each die's share announced in die
// addresses after its die is selected, the bytes stored in address order.
TEST(S70flLarge, ReadsAreSplitAtTheDieBoundary)
{
    // The targets are the chip select values in the order they are set, 0 for the first die and 2
    // for the second. A setup is start, end, transfer mode and opcode, with both addresses counted
    // within the die.
    struct Case {
        const char* name;
        CAddressRange range;
        std::vector<uint16_t> targets;
        std::vector<Announced> setups;
    };
    // The last case has one byte on either side of the boundary. 0x3FFFFFF to 0x4000000 stays on
    // the first die, and the end 0x4000001 minus 0x4000000 leaves 0 to 1 on the second. An
    // off-by-one in the split would show up as an empty or two-byte share.
    const Case cases[] = {
        {"[64, 65) MiB", {64 * MiB, 65 * MiB}, {2}, {{0, MiB, 4, 0x0C}}},
        {"[63, 65) MiB", {63 * MiB, 65 * MiB}, {0, 2}, {{63 * MiB, 64 * MiB, 4, 0x0C}, {0, MiB, 4, 0x0C}}},
        {"[0x3FFFFFF, 0x4000001)", {0x3FFFFFF, 0x4000001}, {0, 2}, {{0x3FFFFFF, 0x4000000, 4, 0x0C}, {0, 1, 4, 0x0C}}},
    };
    S70flLarge s;
    // The dies get different seeds, so that a read from the right die address on the wrong die
    // does not pass the comparison.
    s.setContent(0, Pattern(kHalf, 1));
    s.setContent(1, Pattern(kHalf, 2));
    const auto whole = s.whole();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Selections and setups are compared as complete lists, so what the previous case left in
        // the trace has to go first.
        s.h.clearTrace();
        ASSERT_TRUE(s.h.read(c.range));
        const auto trace = s.h.programmer().trace();
        EXPECT_EQ(TargetSelections(trace), c.targets);
        EXPECT_EQ(Setups(trace), c.setups);
        EXPECT_TRUE(s.h.readStore(c.range.end - c.range.start) == Slice(whole, c.range.start, c.range.end));
    }
}

TEST(S70flLarge, AProgramAcrossAWindowBoundaryIsTwoWindowsOfOnePageEach)
{
    S70flLarge s;
    const auto image = Pattern(0x200, 3);
    s.h.setProgramBuffer(image);
    s.h.clearTrace();
    // The 0x200 bytes straddle 16 MiB at 0x1000000, which gives 0x100 bytes below it and 0x100
    // above. Each share lies inside a single 512-byte page.
    ASSERT_TRUE(s.h.program({0xFFFF00, 0x1000100}));
    const auto trace = s.h.programmer().trace();
    EXPECT_EQ(Setups(trace), (std::vector<Announced>{{0xFFFF00, 0x1000000, 9, 0x12}, {0x1000000, 0x1000100, 9, 0x12}}));
    EXPECT_EQ(TargetSelections(trace), (std::vector<uint16_t>{0, 0})) << "the die, then the first die again";
    EXPECT_TRUE(Slice(s.content(0), 0xFFFF00, 0x1000100) == image);
}

// Program, verify, read, blank check and erase of the whole part, single and quad:
// four windows on each die, the second die's data from image offset 64 MiB on.
TEST(S70flLarge, WholeChipRoundTripSingleAndQuad)
{
    for (bool quad : {false, true}) {
        SCOPED_TRACE(quad ? "quad" : "single");
        S70flLarge s;
        auto& ctx = s.h.ctx();
        AllowUnprotect(ctx, true);
        if (quad) {
            // The engine's quad row of the class.
            auto& t = ctx.serialFlash.SerialFlashCmdTable;
            t.WriteCom = 0x34;
            t.ReadCom = 0x6C;
            t.AddrLen = 4;
            t.ReadDummyLen = 4;
            // The first flag is for reads and the second for writes. Both are set because this
            // pass programs and reads back in quad mode.
            QuadTransfers(ctx, true, true);
        }
        const auto image = Pattern(kS70flChip, quad ? 31 : 32);
        // Verify compares against the image, while program takes its data from the program buffer,
        // so both have to be loaded.
        s.h.setImage(image);
        s.h.setProgramBuffer(image);
        ctx.runtime.OperationRange = s.h.wholeChip();
        s.h.clearTrace();
        ASSERT_TRUE(s.h.program(s.h.wholeChip()));
        EXPECT_EQ(ctx.chip.getProgress(), 100);
        EXPECT_TRUE(s.whole() == image);
        // 0x9C is the register write protect bit 0x80 together with the three block protect bits
        // 0x1C. Bit 0x02 of the configuration register is the quad bit, which was clear at the
        // start and has to be clear again.
        for (int d : {0, 1}) {
            EXPECT_EQ(s.die(d).statusRegister1() & 0x9C, 0x9C) << "die " << d << " protected again";
            EXPECT_EQ(s.die(d).configurationRegister() & 0x02, 0) << "die " << d << " quad bit as found";
        }
        EXPECT_TRUE(s.h.verify(s.h.wholeChip(), s.h.wholeChip()));
        ASSERT_TRUE(s.h.read(s.h.wholeChip()));
        EXPECT_TRUE(s.h.readStore(kS70flChip) == image);
        // The blank check has to fail on the programmed part first, otherwise its success after
        // the erase would prove nothing.
        EXPECT_FALSE(s.h.blankCheck(s.h.wholeChip()));
        ASSERT_TRUE(s.h.chipErase());
        EXPECT_TRUE(s.h.blankCheck(s.h.wholeChip()));
        EXPECT_FALSE(s.h.traceFault());
    }
}

TEST(S70flLarge, ReadsSwitchQuadByTheReadFlag)
{
    S70flLarge s;
    QuadTransfers(s.h.ctx(), true, false);
    auto& t = s.h.ctx().serialFlash.SerialFlashCmdTable;
    // The bound opcode 0x0C is the single-line read, so the quad one is put in by hand. The write
    // flag stays off, which ties the switch to the read flag alone.
    t.ReadCom = 0x6C;
    // The first die is left blank, so the first MiB of the result is 0xFF and the second MiB
    // carries the pattern.
    s.setContent(1, Pattern(kHalf, 4));
    s.h.clearTrace();
    ASSERT_TRUE(s.h.read({63 * MiB, 65 * MiB}));
    EXPECT_TRUE(s.h.readStore(2 * MiB) == Slice(s.whole(), 63 * MiB, 65 * MiB));
    size_t quadFrames = 0;
    for (const auto& f : s.h.chipFrames())
        if (f.opcode() == 0x6C) ++quadFrames;
    EXPECT_EQ(quadFrames, 2u) << "one quad read per die";
    EXPECT_EQ(s.die(0).configurationRegister() & 0x02, 0);
    EXPECT_EQ(s.die(1).configurationRegister() & 0x02, 0);
}

// Both dies protected: each is unprotected after it is selected, erased (C7 on
// the first, 60 on the second) and protected again; a refused erase fails.
TEST(S70flLarge, ChipEraseCoversBothProtectedDiesAndFailsOnERR)
{
    S70flLarge s;
    AllowUnprotect(s.h.ctx(), true);
    for (int d : {0, 1}) {
        // Zeros make a missed erase visible, since a fresh die already reads 0xFF.
        s.setContent(d, std::vector<uint8_t>(kHalf, 0x00));
        // Only the block protect bits are set here. The 0x9C found after the erase therefore comes
        // from the driver's own protecting write, which adds 0x80.
        s.die(d).setStatusRegisters(0x1C, 0);
    }
    s.h.clearTrace();
    ClearMessages();
    ASSERT_TRUE(s.h.chipErase());
    EXPECT_FALSE(s.h.traceFault()) << s.h.traceFault().value_or("");
    const auto messages = Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), u"Unprotecting blocks finish..."), 2)
        << "after each die's protecting write";
    std::vector<std::pair<int, uint8_t>> erases;
    for (const auto& f : s.h.chipFrames())
        if (f.opcode() == 0xC7 || f.opcode() == 0x60) erases.emplace_back(f.request, f.opcode());
    EXPECT_EQ(erases, (std::vector<std::pair<int, uint8_t>>{{0, 0xC7}, {2, 0x60}}));
    for (int d : {0, 1}) {
        EXPECT_EQ(s.content(d)[kHalf - 1], 0xFF) << d;
        EXPECT_EQ(s.die(d).statusRegister1() & 0x9C, 0x9C) << d;
    }
    EXPECT_EQ(TargetSelections(s.h.programmer().trace()).back(), 0);

    // The second die's DYB bits refuse its erase: E_ERR, false.
    s.setContent(1, std::vector<uint8_t>(kHalf, 0x00));
    // Raw instructions go to the selected die, so the second one has to be chosen before its
    // protection bit is written.
    Dev_SetTargetFlash(2, 0);
    Dev_SendOutOnlyInstruction({0x06}, 0);
    // Four address bytes of zero name the sector at 0, and the data byte 0x00 protects it, where
    // 0xFF would release it. The write enable before it is needed for the write to be taken.
    Dev_SendOutOnlyInstruction({0xE1, 0x00, 0x00, 0x00, 0x00, 0x00}, 0);
    ASSERT_TRUE(s.die(1).dybProtected(0));
    EXPECT_FALSE(s.h.chipErase());
    EXPECT_EQ(s.content(1)[0], 0x00);
    // The mask covers the program error 0x40, the erase error 0x20 and the busy bit 0x01. Left
    // set, they would block later commands to this die.
    EXPECT_EQ(s.die(1).statusRegister1() & 0x61, 0) << "E_ERR cleared";
}

// A "Secure" part: each die's dynamic protection bits are cleared, 256 KB sector by
// sector, once the die is selected for its unprotect, with or without automatic
// unprotect; the chip erase then reaches both dies.
TEST(S70flLarge, ASecurePartHasEachDiesDybBitsClearedAtItsUnprotect)
{
    for (bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "automatic unprotect" : "no automatic unprotect");
        S70flLarge s(emu::ProgrammerModel::Zell, S70fl01gs(u"S70FL01GS Secure"));
        // Protected after the erase: one unprotect request per die.
        AllowUnprotect(s.h.ctx(), true);
        // The flag exists in both contexts and both copies have to agree. It is set after
        // AllowUnprotect so that this value is the one that stands.
        s.h.ctx().chip.ApplyUnProtectBlock = s.h.ctx().serialFlash.ApplyUnProtectBlock = automatic;
        for (int d : {0, 1}) {
            s.setContent(d, std::vector<uint8_t>(kHalf, 0x00));
            EXPECT_TRUE(s.die(d).dybProtected(kHalf - 1)) << "protected at power-up";
        }
        s.h.clearTrace();
        ASSERT_TRUE(s.h.chipErase());
        EXPECT_FALSE(s.h.traceFault()) << s.h.traceFault().value_or("");
        size_t dybWrites[2] = {0, 0};
        for (const auto& f : s.h.chipFrames())
            if (f.opcode() == 0xE1) ++dybWrites[f.request == 0 ? 0 : 1];
        for (int d : {0, 1}) {
            // 64 MiB divided by 256 KB is 256, so each sector of the die gets exactly one write.
            EXPECT_EQ(dybWrites[d], kHalf / 0x40000) << d;
            for (uint32_t a = 0; a < kHalf; a += 0x40000) ASSERT_FALSE(s.die(d).dybProtected(a)) << d << " " << a;
            EXPECT_EQ(s.content(d)[kHalf - 1], 0xFF) << d;
        }
    }
}

// Addresses of both dies in alternating order: each on its own die at its die
// address, each die unprotected once, never protected again, the first die last.
TEST(S70flLarge, BatchEraseFindsEachAddresssDie)
{
    S70flLarge s;
    AllowUnprotect(s.h.ctx(), true);
    for (int d : {0, 1}) {
        s.setContent(d, std::vector<uint8_t>(kHalf, 0x00));
        s.die(d).setStatusRegisters(0x1C, 0);
    }
    s.h.clearTrace();
    ClearMessages();
    // By die address the list is 0x10000 on the second die, 0x40000 on the first, 0x3FC0000 on the
    // second and 0x80000 on the first. The order is kept and not grouped by die, so the driver has
    // to switch dies between entries.
    ASSERT_TRUE(s.h.batchErase({0x4010000, 0x40000, 0x7FC0000, 0x80000}));
    EXPECT_FALSE(s.h.traceFault()) << s.h.traceFault().value_or("");
    const auto messages = Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), u"Unprotecting blocks finish..."), 0);
    const auto trace = s.h.programmer().trace();
    EXPECT_EQ(AddressedErases(trace), (std::vector<std::pair<uint8_t, uint32_t>>{
                                          {0xDC, 0x10000}, {0xDC, 0x40000}, {0xDC, 0x3FC0000}, {0xDC, 0x80000}}));
    EXPECT_EQ(TargetSelections(trace).back(), 0);
    // The four erases visit each die twice, yet a single status write per die is expected, so the
    // driver has to remember which dies it has already unprotected.
    size_t statusWrites[2] = {0, 0};
    for (const auto& f : emu::ChipFrames(trace))
        if (f.opcode() == 0x01) ++statusWrites[f.request == 0 ? 0 : 1];
    EXPECT_EQ(statusWrites[0], 1u);
    EXPECT_EQ(statusWrites[1], 1u);
    EXPECT_EQ(s.content(1)[0x10000], 0xFF);   // the 256 KB sector at 0
    EXPECT_EQ(s.content(1)[0x3FFFFFF], 0xFF);
    EXPECT_EQ(s.content(0)[0x40000], 0xFF);
    EXPECT_EQ(s.content(0)[0x80000], 0xFF);
    EXPECT_EQ(s.content(0)[0x10000], 0x00) << "the first die's sector 0 is not in the list";
    for (int d : {0, 1}) EXPECT_EQ(s.die(d).statusRegister1() & 0x9C, 0) << d;

    // With no block erase opcode the call reports success and sends nothing at all, not even a die
    // selection.
    s.h.ctx().serialFlash.SerialFlashCmdTable.blockErase = 0;
    s.h.clearTrace();
    EXPECT_TRUE(s.h.batchErase({0x10000}));
    EXPECT_TRUE(s.h.programmer().trace().empty());
}

// The Varn programmer has only 3-byte transfer modes: every window of both dies is
// reached through the die's bank register, never the die's first window instead.
TEST(S70flLarge, OnAVarnEveryWindowOfBothDiesIsReached)
{
    S70flLarge s(emu::ProgrammerModel::Varn);
    // Both ranges cross a 16 MiB window, at 0x2000000 on the first die and at 0x3000000 on the
    // second. The low 24 bits are the same for both, hence the same expected setups, and only the
    // content comparison shows that the bank and the die were right.
    const CAddressRange ranges[] = {{0x1FFF000, 0x2001000}, {kHalf + 0x2FFF000, kHalf + 0x3001000}};
    uint32_t seed = 40;
    for (const auto& range : ranges) {
        SCOPED_TRACE(range.start);
        const auto image = Pattern(range.end - range.start, ++seed);
        s.h.setProgramBuffer(image);
        s.h.clearTrace();
        ASSERT_TRUE(s.h.program(range));
        const auto setups = Setups(s.h.programmer().trace());
        ASSERT_EQ(setups.size(), 2u);
        EXPECT_EQ(setups[0], (Announced{0xFFF000, 0x1000000, 0x0B, 0x02}));
        EXPECT_EQ(setups[1], (Announced{0, 0x1000, 0x0B, 0x02}));
        EXPECT_EQ(ProgramAddressBytes(s.h.programmer().trace()), (std::vector<uint8_t>{3, 3}));
        EXPECT_TRUE(Slice(s.whole(), range.start, range.end) == image);
        ASSERT_TRUE(s.h.read(range));
        EXPECT_TRUE(s.h.readStore(range.end - range.start) == image);
        // The trace still holds the two program setups, so the read's last window is taken from
        // the end.
        EXPECT_EQ(Setups(s.h.programmer().trace()).back(), (Announced{0, 0x1000, 0x05, 0x0B}));
    }
    EXPECT_EQ(s.content(0)[0], 0xFF) << "nothing landed in a die's first window";
    EXPECT_EQ(s.content(1)[0x1000], 0xFF);
}

TEST(S70flLarge, BadInputIsRefusedBeforeAnyChipAccess)
{
    S70flLarge s;
    s.h.setProgramBuffer(Pattern(0x1000, 5));
    s.h.clearTrace();
    EXPECT_FALSE(s.h.read({kS70flChip - 0x100, kS70flChip + 0x100}));
    EXPECT_FALSE(s.h.program({kS70flChip, kS70flChip + 0x100}));
    // The first address is valid. The empty trace below shows that the whole list is checked
    // before any of it is erased.
    EXPECT_FALSE(s.h.batchErase({0x10000, kS70flChip}));
    s.h.ctx().is_EditSaveChipMem = true;
    // The range of the following read is valid, so the refusal has to come from the path, which is
    // 305 characters long.
    s.h.ctx().readToFilePath[0] = u"/tmp/" + std::u16string(300, u'x');
    EXPECT_FALSE(s.h.read({0, 0x1000}));
    EXPECT_TRUE(s.h.programmer().trace().empty());

    // The file option is switched off again so that the closed link is the one reason left for the
    // two refusals below.
    s.h.ctx().is_EditSaveChipMem = false;
    CUSB_CloseUSB();
    s.h.clearTrace();
    EXPECT_FALSE(s.h.blankCheck({0, 0x1000}));
    EXPECT_FALSE(s.h.chipErase());
    EXPECT_TRUE(s.h.programmer().trace().empty());
}

}  // namespace
}  // namespace kova::test
