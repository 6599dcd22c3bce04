// The MT35X octal libraries (chipdrv_mt35x_large, _2die, _4die) against the
// emulated MT35X: every transfer in SPI and octal I/O on the Varn and Zell models,
// the state each export leaves, protection, die erase, read files and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <utility>

#include "DriverHarness.h"
#include "kova/chipdrv/Mt35xFamily.h"
#include "kova/chipdrv/QuadFamilyProtect.h"
#include "kova/emu/Mt35xChip.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/usblink.h"

namespace kova::test {
namespace {

using Model = emu::ProgrammerModel;

struct Library {
    const char* name;
    const char16_t* type;
    const char16_t* chipClass;
    uint32_t id;
    uint32_t size;
};
// Even the smallest of the three, 64 MiB, ends at 0x3FFFFFF, beyond the 0xFFFFFF that three
// address bytes can reach, so whole-chip transfers need a window or a fourth address byte on all
// of them.
const Library kSingle{"chipdrv_mt35x_large", u"MT35XL512ABA", u"MT35X_Large", 0x2C5A1A, 64 * MiB};
const Library kTwoDie{"chipdrv_mt35x_large_2die", u"MT35XU01GBBA2xxx", u"MT35X_Large_2Die", 0x2C5B1B, 128 * MiB};
const Library kFourDie{"chipdrv_mt35x_large_4die", u"MT35XU02GCBA2xxx", u"MT35X_Large_4Die", 0x2C5B1C, 256 * MiB};

struct Mode {
    const char* name;
    Model model;
    bool octal;
};
// Tests pick rows by position: 0 is Varn, 1 is SPI on Zell and 2 is octal on Zell. Reordering them
// changes what those tests cover and still compiles. There is no octal row for Varn.
const Mode kModes[] = {{"Varn", Model::Varn, false}, {"Zell SPI", Model::Zell, false}, {"Zell octal", Model::Zell, true}};

// An empty `type` takes the library's own type name. A test that passes another name changes just
// that field; class, ID and size stay those of the library.
memory_id Record(const Library& lib, std::u16string type = {})
{
    auto r = ChipRecord(type.empty() ? lib.type : type, lib.chipClass, std::u16string(lib.name, lib.name + strlen(lib.name)),
                        lib.id, lib.size, 0x1000, 256);
    r.BlockSizeInByte = 0x20000;
    r.AddrWidth = 4;
    return r;
}

// One programmer of `mode` with the library's chip on application memory 1 (the
// socket has no octal wiring), the library bound, and the command table as the
// engine sets it for the mode.
class Bench {
public:
    Bench(const Library& lib, const Mode& mode, std::vector<emu::BenchOption> options = {}, std::u16string type = {})
        : h({ChipSetup{Record(lib, type), "mt35x", std::move(options), 0}}, mode.model)
    {
        h.ctx().board[0].Is_Varn = mode.model == Model::Varn;
        EXPECT_TRUE(h.load(lib.name));
        auto& t = h.ctx().serialFlash.SerialFlashCmdTable;
        if (mode.octal) {  // the engine's octal row
            t.modeWrite = t.modeRead = 0x82;
            t.WriteCom = 0x84;
            t.ReadCom = 0x7C;
            t.AddrLen = 4;
            t.ReadDummyLen = 8;
        }
        h.ctx().serialFlash.is_EnReadOctalIO = h.ctx().serialFlash.is_EnWriteOctalIO = mode.octal;
        // Two structures carry the permission to unprotect. Both are set here, so a test of the
        // refusal has to clear it after the bench is built.
        h.ctx().serialFlash.ApplyUnProtectBlock = h.ctx().chip.ApplyUnProtectBlock = true;
    }

    emu::Mt35xChip& chip() { return dynamic_cast<emu::Mt35xChip&>(h.chip()); }

    // The state every export leaves: SPI, I/O mode 0, dummy cycles 0x1F, 3-byte addresses.
    void expectRestState(const std::string& after)
    {
        // Chip and programmer are switched separately, so both sides are checked: with one in
        // octal and the other in SPI they could not understand each other.
        EXPECT_FALSE(chip().inOctal()) << after;
        EXPECT_EQ(h.programmer().ioMode(), 0) << after;
        EXPECT_EQ(chip().configurationRegister(1), 0x1F) << after;
        EXPECT_FALSE(chip().fourByteMode()) << after;
    }

    // Writes of configuration register 0 (the I/O mode) since the last call.
    size_t ioModeWrites() { return std::exchange(chip().ioModeWrites, 0); }

    DriverHarness h;
};

// Takes a fresh, blank chip through blank check, program, verify, read and a second blank check.
// The order matters: the program needs the erased start that the first check confirms, and the
// later steps need the data it leaves.
void RoundTrip(const Library& lib, const Mode& mode, CAddressRange range)
{
    SCOPED_TRACE(std::string(lib.name) + " / " + mode.name);
    Bench b(lib, mode);
    auto& h = b.h;
    const uint32_t length = range.end - range.start;
    // Mixing start and length into the seed gives the ranges different data. For 0xFF0000 to
    // 0x1010000 the length is 0x20000 and the seed 0xFF0000 ^ 0x20000 = 0xFD0000.
    const auto image = Pattern(length, range.start ^ length);
    h.setProgramBuffer(image);
    h.setImage(image);
    h.ctx().runtime.OperationRange = range;
    // One write of the I/O mode into octal and one back out per export; in SPI the register must
    // not be written at all.
    const size_t switches = mode.octal ? 2 : 0;

    // The export is called while the arguments are evaluated, so it has finished by the time this
    // body runs, and the state seen is the one it left. Counter and trace are emptied on the way
    // out, so a fault or an extra switch is reported under the step that caused it.
    auto step = [&](const char* name, bool expected, bool result) {
        EXPECT_EQ(result, expected) << name;
        b.expectRestState(name);
        EXPECT_EQ(b.ioModeWrites(), switches) << name;
        EXPECT_FALSE(h.traceFault()) << name << ": " << h.traceFault().value_or("");
        h.clearTrace();
    };
    h.clearTrace();
    b.ioModeWrites();
    step("blank check before", true, h.blankCheck(range));
    step("program", true, h.program(range));
    auto content = h.content();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + range.start));
    // The bytes next to the range show that nothing spilled over. A range from 0 has no byte
    // before it, and one that ends at the chip size has none after it, since `end` is exclusive.
    if (range.start) {
        EXPECT_EQ(content[range.start - 1], 0xFF);
    }
    if (range.end < lib.size) {
        EXPECT_EQ(content[range.end], 0xFF);
    }
    step("verify", true, h.verify(range, range));
    step("read", true, h.read(range));
    EXPECT_TRUE(h.readStore(length) == image);
    // The chip now holds the pattern, so this check has to return false. Even so, the progress is
    // expected to finish at 100.
    step("blank check after", false, h.blankCheck(range));
    EXPECT_EQ(h.ctx().chip.getProgress(), 100);
}

// ---------------------------------------------------------------------------
// Transfers in every mode

TEST(Mt35xTransfers, SingleDieAcrossTheFirstWindowBoundary)
{
    // 64 KiB on each side of 16 MiB, 0x20000 bytes in total, so the transfer has to change windows
    // in its middle.
    for (const auto& mode : kModes) RoundTrip(kSingle, mode, {0xFF0000, 0x1010000});
}

TEST(Mt35xTransfers, SingleDieWholeChip)
{
    for (const auto& mode : kModes) RoundTrip(kSingle, mode, {0, kSingle.size});
}

TEST(Mt35xTransfers, TwoDieAcrossTheFirstWindowBoundary)
{
    // The range stays within the first die, which ends at 0x4000000; the crossing into the second
    // is left to the whole-chip test.
    for (const auto& mode : kModes) RoundTrip(kTwoDie, mode, {0xFF0000, 0x1010000});
}

TEST(Mt35xTransfers, TwoDieWholeChip)
{
    for (const auto& mode : kModes) RoundTrip(kTwoDie, mode, {0, kTwoDie.size});
}

TEST(Mt35xTransfers, FourDieAcrossTheFirstWindowBoundary)
{
    for (const auto& mode : kModes) RoundTrip(kFourDie, mode, {0xFF0000, 0x1010000});
}

TEST(Mt35xTransfers, FourDieWholeChip)
{
    // Sixteen windows of 16 MiB and three die boundaries, at 0x4000000, 0x8000000 and 0xC000000.
    // Image and chip content are held whole at the same time, so the test needs at least 512 MiB
    // of memory.
    for (const auto& mode : kModes) RoundTrip(kFourDie, mode, {0, kFourDie.size});
}

// The engine reads between Chip_beforeRead and Chip_afterRead too: the chip stays
// switched in between, and comes back afterwards.
TEST(Mt35xTransfers, AReadBetweenBeforeAndAfterReadSwitchesOnce)
{
    Bench b(kSingle, kModes[2]);
    auto& h = b.h;
    const auto image = Pattern(0x20000, 9);
    h.setContent(std::vector<uint8_t>(0x1000000, 0xFF));
    auto content = h.content();
    std::copy(image.begin(), image.end(), content.begin() + 0x30000);
    h.setContent(content);
    b.ioModeWrites();
    ASSERT_TRUE(h.get(chip::exports::beforeRead)(&h.ctx(), 0));
    EXPECT_TRUE(b.chip().inOctal());
    EXPECT_TRUE(h.read({0x30000, 0x50000}));
    EXPECT_EQ(h.readStore(0x20000), image);
    ASSERT_TRUE(h.get(chip::exports::afterRead)(&h.ctx(), 0));
    b.expectRestState("afterRead");
    // One switch in by beforeRead and one out by afterRead. Had the read in between switched on
    // and off for itself, the count would be higher.
    EXPECT_EQ(b.ioModeWrites(), 2u);
}

// ---------------------------------------------------------------------------
// Varn windows, verify span, erases

TEST(Mt35xVarn, ReadsSelectEachWindowAndProgramsAboveSixteenMegabytesLandWhereAsked)
{
    Bench b(kSingle, kModes[0]);
    auto& h = b.h;
    const CAddressRange range{0x1FF0000, 0x2010000};
    const auto image = Pattern(range.end - range.start, 3);
    h.setProgramBuffer(image);
    ASSERT_TRUE(h.program(range));
    auto content = h.content();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + range.start));
    // Without its top byte 0x1FF0000 becomes 0x0FF0000, which is where the data would land if the
    // window were not selected.
    EXPECT_EQ(content[0x0FF0000], 0xFF) << "nothing written 16 MB lower";
    EXPECT_EQ(b.chip().extendedAddress(), 0) << "the programmer sets the window back";

    // A window ending on a 16 MB boundary is read whole, not as an empty range.
    h.clearTrace();
    // The programmed data begins at 0x1FF0000, so the first range must report not blank and the
    // second, which stops there, blank. Cut to 24 bits, the end 0x2000000 would become 0; a check
    // that took this for an empty range would find nothing and pass.
    EXPECT_FALSE(h.blankCheck({0x1000000, 0x2000000}));
    EXPECT_TRUE(h.blankCheck({0x1000000, 0x1FF0000}));
    EXPECT_TRUE(h.read(range));
    EXPECT_EQ(h.readStore(range.end - range.start), image);
}

TEST(Mt35xVerify, OneDifferentByteFailsItsWindowAndOnlyTheOperationRangeCounts)
{
    for (const Library* lib : {&kSingle, &kFourDie}) {
        SCOPED_TRACE(lib->name);
        Bench b(*lib, kModes[1]);
        auto& h = b.h;
        // The verified span lies 0x8000 bytes inside `cover` at either end; `cover` is the same
        // span widened to one 0x20000 block, from 0x1000000 to 0x1020000.
        const CAddressRange verified{0x1008000, 0x1018000};
        const auto image = Pattern(verified.end - verified.start, 5);
        auto content = std::vector<uint8_t>(0x1020000, 0xFF);
        std::copy(image.begin(), image.end(), content.begin() + verified.start);
        content[0x1001000] = 0x00;  // inside the read cover, outside the verified span
        h.setContent(content);
        h.setImage(image);
        h.ctx().runtime.OperationRange = verified;
        const CAddressRange cover{0x1000000, 0x1020000};
        // The first argument is what gets read, the second what gets compared. The 0x00 at
        // 0x1001000 lies before 0x1008000 and must not count.
        EXPECT_TRUE(h.verify(cover, verified));
        // The last byte of the verified span, 0x1018000 - 1, now differs by a single bit. This
        // catches a comparison that stops one byte short.
        content[0x1017FFF] ^= 0x01;
        h.setContent(content);
        EXPECT_FALSE(h.verify(cover, verified));
        b.expectRestState("failed verify");
    }
}

TEST(Mt35xErase, DiesAreErasedAtTheirBaseAddresses)
{
    struct Case {
        const Library* lib;
        std::vector<uint8_t> firstAddressBytes;
    };
    // The expected values are the top address bytes of the die bases: 0x04 stands for 0x04000000,
    // or 64 MiB, so four dies of 64 MiB start at 0x00, 0x04, 0x08 and 0x0C.
    for (const Case& c : {Case{&kFourDie, {0x00, 0x04, 0x08, 0x0C}}, Case{&kTwoDie, {0x00, 0x04}}}) {
        SCOPED_TRACE(c.lib->name);
        Bench b(*c.lib, kModes[1]);
        auto& h = b.h;
        h.setContent(std::vector<uint8_t>(c.lib->size, 0x00));
        h.clearTrace();
        ASSERT_TRUE(h.chipErase());
        std::vector<uint8_t> got;
        for (const auto& f : h.chipFrames())
            if (f.opcode() == 0xC4) {
                // `head[1]` follows the opcode and is the top address byte, the part that tells
                // the dies apart. The other three address bytes must be zero.
                got.push_back(f.head[1]);
                EXPECT_EQ(f.address(4) & 0xFFFFFF, 0u);
            }
        EXPECT_EQ(got, c.firstAddressBytes);
        const auto content = h.content();
        EXPECT_TRUE(std::all_of(content.begin(), content.end(), [](uint8_t v) { return v == 0xFF; }));
        EXPECT_FALSE(h.traceFault());
        b.expectRestState("chip erase");
    }
}

TEST(Mt35xErase, SectorsAreErasedWithFourAddressBytesOnEveryModel)
{
    for (const auto& mode : {kModes[0], kModes[1]}) {
        SCOPED_TRACE(mode.name);
        Bench b(kSingle, mode);
        auto& h = b.h;
        h.setContent(std::vector<uint8_t>(kSingle.size, 0x00));
        // The list holds block start addresses. The second, 0x3FE0000, is the last 0x20000 block
        // of the chip and does not fit in three address bytes.
        ASSERT_TRUE(h.batchErase({0x20000, 0x3FE0000}));
        EXPECT_FALSE(h.traceFault()) << h.traceFault().value_or("");
        const auto content = h.content();
        EXPECT_EQ(content[0x1FFFF], 0x00);
        EXPECT_EQ(content[0x20000], 0xFF);
        EXPECT_EQ(content[0x3FFFFFF], 0xFF);
        EXPECT_EQ(content[0x3FDFFFF], 0x00);
        b.expectRestState("batch erase");
    }
}

// ---------------------------------------------------------------------------
// Protection and locks

TEST(Mt35xProtection, AChipInTheWantedStateGetsNoStatusWrite)
{
    for (const Library* lib : {&kSingle, &kTwoDie, &kFourDie}) {
        SCOPED_TRACE(lib->name);
        Bench b(*lib, kModes[1]);
        auto& h = b.h;
        h.setProgramBuffer(Pattern(0x1000, 1));
        h.clearTrace();
        // The bench allows unprotecting, so a missing status write shows that the library found
        // nothing to change, not that it lacked permission.
        ASSERT_TRUE(h.program({0, 0x1000}));
        for (const auto& f : h.chipFrames()) EXPECT_NE(f.opcode(), 0x01) << "status written";
    }
}

TEST(Mt35xProtection, WithoutAutomaticUnprotectTheTwoTextsAndNothingWritten)
{
    for (const Library* lib : {&kSingle, &kTwoDie, &kFourDie}) {
        SCOPED_TRACE(lib->name);
        Bench b(*lib, kModes[2]);
        auto& h = b.h;
        b.chip().setStatusRegisters(0x1C, 0);
        h.ctx().serialFlash.ApplyUnProtectBlock = h.ctx().chip.ApplyUnProtectBlock = false;
        h.setProgramBuffer(Pattern(0x1000, 1));
        ClearMessages();
        h.clearTrace();
        EXPECT_FALSE(h.program({0, 0x1000}));
        const std::vector<std::u16string> expected{chipdrv::texts::kBlocksProtected,
                                                   chipdrv::texts::kAutoUnprotectOff,
                                                   chipdrv::texts::kAutoUnprotectHintMiscellaneous};
        EXPECT_EQ(Messages(), expected);
        EXPECT_EQ(h.content()[0], 0xFF);
        // The mode asks for octal, but the refusal has to come before the chip is switched.
        for (const auto& f : h.chipFrames()) EXPECT_NE(f.opcode(), 0x81) << "octal switched";
    }
}

TEST(Mt35xProtection, TwoDieClosesItsUnprotectWithTheProtectWrite)
{
    Bench b(kTwoDie, kModes[1]);
    auto& h = b.h;
    b.chip().setStatusRegisters(0x3C, 0);
    h.ctx().serialFlash.is_ProtectAfterOperation = true;
    h.setProgramBuffer(Pattern(0x1000, 2));
    ClearMessages();
    ASSERT_TRUE(h.program({0x800000, 0x801000}));
    const std::vector<std::u16string> expected{chipdrv::texts::kBlocksProtected, chipdrv::texts::kUnprotecting,
                                               chipdrv::texts::kUnprotectFinishedShort};
    EXPECT_EQ(Messages(), expected);
    // The mask leaves out bits 0 and 1, busy and write enable, which say nothing about protection.
    EXPECT_EQ(b.chip().statusRegister1() & 0xFC, 0xFC);
}

TEST(Mt35xProtection, SecurePartsHaveTheirSectorLocksClearedFirst)
{
    Bench b(kSingle, kModes[1], {{"locked", "yes", 0}}, u"MT35XL512ABA Secure");
    auto& h = b.h;
    b.chip().setStatusRegisters(0x1C, 0);
    const CAddressRange range{0x3FF0000, 0x4000000};  // the top of the chip
    const auto image = Pattern(0x10000, 8);
    h.setProgramBuffer(image);
    ASSERT_TRUE(h.program(range));
    EXPECT_FALSE(b.chip().sectorLocked(range.start));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), h.content().begin() + range.start));
}

TEST(Mt35xProtection, FourDieErasesNonvolatileLocksOnlyForAnAllowedUnprotect)
{
    Bench b(kFourDie, kModes[1], {{"nv_locked", "yes", 0}}, u"MT25QU256ABA8E");
    auto& h = b.h;
    // The comparison yields 0 or 1, so the sum is the number of 0xE4 frames since `protect` last
    // cleared the trace.
    auto eraseFrames = [&] {
        size_t n = 0;
        for (const auto& f : h.chipFrames()) n += f.opcode() == 0xE4;
        return n;
    };
    auto protect = [&](bool on) {
        h.clearTrace();
        h.ctx().serialFlash.is_ProtectAfterOperation = on;
        return h.batchErase({});  // unprotect, then protect as asked
    };
    b.chip().setStatusRegisters(0x1C, 0);
    // This clears just the serialFlash copy of the permission; the copy in `chip` stays true, and
    // the call must still be refused.
    h.ctx().serialFlash.ApplyUnProtectBlock = false;
    EXPECT_FALSE(protect(false));
    EXPECT_EQ(eraseFrames(), 0u);
    EXPECT_TRUE(b.chip().sectorLocked(0));
    h.ctx().serialFlash.ApplyUnProtectBlock = true;
    EXPECT_TRUE(protect(true));
    // With permission given the locks are erased exactly once, and the protect that follows must
    // not lock the sector again.
    EXPECT_EQ(eraseFrames(), 1u);
    EXPECT_FALSE(b.chip().sectorLocked(0));
}

// ---------------------------------------------------------------------------
// Octal recovery

TEST(Mt35xOctal, DisableOctalIOActsOnTheGivenProgrammer)
{
    // Two programmers with a chip each. The octal option is set for the second alone, and a
    // DisableOctalIO that ignored its index would show up in the frames of programmer 0.
    DriverHarness h({ChipSetup{Record(kSingle), "mt35x", {}, 0}, ChipSetup{Record(kSingle), "mt35x", {}, 0}});
    ASSERT_TRUE(h.load(kSingle.name));
    h.ctx().bus(1).is_EnReadOctalIO = true;
    ASSERT_TRUE(h.get(chip::exports::beforeRead)(&h.ctx(), 1));
    auto& second = dynamic_cast<emu::Mt35xChip&>(h.chip(1));
    ASSERT_TRUE(second.inOctal());
    h.clearTrace();
    EXPECT_TRUE(h.get(chip::exports::DisableOctalIO)(1));
    EXPECT_FALSE(second.inOctal());
    EXPECT_EQ(h.programmer(1).ioMode(), 0);
    EXPECT_TRUE(h.chipFrames(0).empty());
    // A chip already in SPI answers so at once.
    EXPECT_TRUE(h.get(chip::exports::DisableOctalIO)(1));
}

TEST(Mt35xOctal, FourDieStartOfOperationBringsTheChipBackFromOctal)
{
    Bench b(kFourDie, kModes[2]);
    auto& h = b.h;
    ASSERT_TRUE(h.get(chip::exports::beforeRead)(&h.ctx(), 0));
    Dev_SetIOMode(0, 0);  // the engine reset the programmer in between
    // The chip is still in octal while the programmer is back in I/O mode 0, so a plain SPI
    // command would not be understood. The export has to bring the chip back despite that.
    EXPECT_TRUE(h.get(chip::exports::StartofOperation)(0));
    EXPECT_FALSE(b.chip().inOctal());
}

// ---------------------------------------------------------------------------
// Read files, bad input, failures

TEST(Mt35xFiles, AReadGoesToTheFirstFreeNumberedName)
{
    Bench b(kTwoDie, kModes[2]);
    auto& h = b.h;
    const auto image = Pattern(0x4000, 4);
    h.setContent(image);
    ScratchFolder folder;
    std::ofstream(folder.path() / "chip.bin") << "a";
    std::ofstream(folder.path() / "chip(1).bin") << "b";
    h.ctx().is_EditSaveChipMem = true;
    h.ctx().readToFilePath[0] = (folder.path() / "chip.bin").u16string();
    CAddressRange range{0, 0x4000};
    ASSERT_TRUE(h.get(chip::exports::RangeRead)(&h.ctx(), &range, 0));
    const auto used = folder.path() / "chip(2).bin";
    EXPECT_EQ(std::u16string(h.ctx().readToFileName[0].data()), used.u16string());
    std::ifstream in(used, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}), image);
}

TEST(Mt35xFailures, BadInputIsRefusedBeforeAnyChipTraffic)
{
    for (const Library* lib : {&kSingle, &kTwoDie, &kFourDie}) {
        SCOPED_TRACE(lib->name);
        Bench b(*lib, kModes[2]);
        auto& h = b.h;
        h.setProgramBuffer(Pattern(0x1000, 1));
        h.setImage(Pattern(0x1000, 1));
        h.clearTrace();
        auto read = h.get(chip::exports::RangeRead);
        // An empty range, a reversed one, and one that begins 0x100 bytes before the end of the
        // chip and runs 0x100 past it.
        for (CAddressRange r : {CAddressRange{0x1000, 0x1000}, CAddressRange{0x2000, 0x1000},
                                CAddressRange{lib->size - 0x100, lib->size + 0x100}}) {
            EXPECT_FALSE(read(&h.ctx(), &r, 0));
            EXPECT_FALSE(h.verify(r, r));
            EXPECT_FALSE(h.blankCheck(r));
            EXPECT_FALSE(h.program(r));
        }
        h.ctx().is_EditSaveChipMem = true;
        h.ctx().readToFilePath[0] = u"/nonexistent-folder/chip.bin";
        EXPECT_FALSE(h.read({0, 0x1000}));
        // The trace was last cleared before the loop, so this covers the refused ranges as well as
        // the unusable folder.
        EXPECT_TRUE(h.programmer().trace().empty());
    }
}

TEST(Mt35xFailures, InjectedFaultsFailTheExport)
{
    {
        SCOPED_TRACE("extended address register that does not take the window");
        Bench b(kSingle, kModes[0]);
        // The library has to notice that the register did not change; otherwise a blank check of
        // window 1 would read window 0 and pass.
        b.chip().extendedAddressStuck = true;
        EXPECT_FALSE(b.h.blankCheck({0x1000000, 0x1010000}));
        EXPECT_TRUE(b.h.blankCheck({0, 0x10000})) << "window 0 is what the register holds";
    }
    {
        SCOPED_TRACE("octal switch that does not read back");
        Bench b(kFourDie, kModes[2]);
        b.chip().ioModeStuck = true;
        EXPECT_FALSE(b.h.blankCheck({0, 0x10000}));
    }
    for (const Library* lib : {&kSingle, &kTwoDie, &kFourDie}) {
        SCOPED_TRACE(std::string("bulk failure at packet k: ") + lib->name);
        Bench b(*lib, kModes[2]);
        b.h.setProgramBuffer(Pattern(0x40000, 6));
        b.h.setImage(Pattern(0x40000, 6));
        b.h.ctx().runtime.OperationRange = {0, 0x40000};
        // The fault is armed anew before each export. It strikes during the data transfer, when
        // the chip is already in octal, so the rest state checked after the program shows that the
        // error path switches back too.
        b.h.programmer().failNthBulkPacket(3);
        EXPECT_FALSE(b.h.program({0, 0x40000}));
        b.expectRestState("failed program");
        b.h.programmer().failNthBulkPacket(3);
        EXPECT_FALSE(b.h.read({0, 0x40000}));
        b.h.programmer().failNthBulkPacket(2);
        EXPECT_FALSE(b.h.blankCheck({0, 0x40000}));
    }
    {
        SCOPED_TRACE("closed link");
        Bench b(kSingle, kModes[2]);
        b.h.setProgramBuffer(Pattern(0x1000, 6));
        CUSB_CloseUSB();
        b.h.clearTrace();
        EXPECT_FALSE(b.h.program({0, 0x1000}));
        EXPECT_FALSE(b.h.read({0, 0x1000}));
        EXPECT_FALSE(b.h.chipErase());
        EXPECT_TRUE(b.h.programmer().trace().empty());
    }
}

}  // namespace
}  // namespace kova::test
