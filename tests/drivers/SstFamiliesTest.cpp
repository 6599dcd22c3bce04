// The SST 25xF and 26VF families: status writes armed by EWSR, auto-address-
// increment programming, the 26VF block-protection register and its own sector
// erase, against their emulated chips.
#include <gtest/gtest.h>

#include <chrono>

#include "DriverHarness.h"
#include "ProtectionRoundTrip.h"
#include "kova/emu/ProtectionFamilies.h"
#include "kova/lib/devlink.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

// Runs the chipdrv plug-ins for these parts against emulated chips and judges them by the frames
// the chip received, its registers and its content. Most tests build a memory_id with SstRecord,
// give it to a DriverHarness, load a plug-in, put the chip into a known state, clear the trace and
// only then run one operation, so that the recorded frames belong to that operation. The protected
// round trips share one table and one parameterized test. One test talks to the emulated chip
// directly, to pin down the rules the driver tests lean on, and the last one opens each library
// itself to compare its exports and command bytes.
memory_id SstRecord(std::u16string type, std::u16string chipClass, const char* library, uint32_t id, uint32_t size,
                    uint32_t blockSize = 0x10000)
{
    // The copy gives begin() and end() one string to work on. Widening goes char by char, which is
    // right only for plain ASCII library names.
    const std::string lib = library;
    memory_id r = ChipRecord(std::move(type), std::move(chipClass), std::u16string(lib.begin(), lib.end()), id, size);
    // Set after ChipRecord has built the record, so this value is the one that counts. The
    // SST25VF512A records pass 0x8000; the others keep 0x10000.
    r.BlockSizeInByte = blockSize;
    return r;
}

// The cast is to a reference, so a harness whose record yields another chip type throws
// std::bad_cast here instead of handing back a null pointer.
emu::Sst26Chip& Sst26(DriverHarness& h) { return dynamic_cast<emu::Sst26Chip&>(h.chip()); }

// Protection check for the 26VF row, whose locks are kept per block and not in status bits. It
// also fails on a locked-down register, since such a chip could not be unprotected again.
bool Sst26AllLocked(DriverHarness& h)
{
    auto& chip = Sst26(h);
    // Steps of 0x2000 match the smallest protected blocks, the 8 KB ones at both ends of the
    // array; larger blocks are simply asked about several times. A 0x80000-byte chip gives 64
    // probes.
    for (uint64_t a = 0; a < chip.size(); a += 0x2000)
        if (!chip.blockLocked(a)) return false;
    return !chip.lockedDown();
}

// The masks differ by part: 0x0C is two protect bits, 0x1C three and 0x3C four. The 26VF row has
// no status bits to set beforehand, hence the nullptr, and is checked through Sst26AllLocked. The
// last column differs too: 0x50 for the parts that arm status writes with EWSR, a plain status
// write of zero for the 25xFxxC, and 0x98 for the 26VF.
const ProtectedRoundTrip kSstRoundTrips[] = {
    {"chipdrv_25xfxxa",
     SstRecord(u"SST25VF512A", u"25xFxxA", "chipdrv_25xfxxa", 0xBF48, 0x10000, 0x8000),
     "",
     {},
     StatusBits(0x0C),
     StatusShows(0x0C),
     {0x50}},
    {"chipdrv_25xfxxb",
     SstRecord(u"SST25VF020B", u"25xFxxB", "chipdrv_25xfxxb", 0xBF258C, 0x40000),
     "",
     {},
     StatusBits(0x1C),
     StatusShows(0x1C),
     {0x50}},
    {"chipdrv_25xfxxb",
     SstRecord(u"SST25WF512", u"25xFxx", "chipdrv_25xfxxb", 0xBF2501, 0x10000),
     "",
     {},
     StatusBits(0x1C),
     StatusShows(0x1C),
     {0x50}},
    {"chipdrv_25xfxxc",
     SstRecord(u"SST25VF064C", u"25xFxxC", "chipdrv_25xfxxc", 0xBF254B, 0x40000),
     "",
     {},
     StatusBits(0x3C),
     StatusShows(0x3C),
     {0x01, 0x00}},
    {"chipdrv_26vfxxc",
     SstRecord(u"SST26WF040B", u"26VFxxC", "chipdrv_26vfxxc", 0xBF2654, 0x80000),
     "",
     {},
     nullptr,
     Sst26AllLocked,
     {0x98}},
};

class SstRoundTrip : public ::testing::TestWithParam<ProtectedRoundTrip> {};

TEST_P(SstRoundTrip, ProtectedChipErasedProgrammedVerifiedAndProtectedAgain) { RunProtectedRoundTrip(GetParam()); }

// Test names must be unique within a suite, and chipdrv_25xfxxb has two rows. The index separates
// them as chipdrv_25xfxxb_1 and chipdrv_25xfxxb_2.
INSTANTIATE_TEST_SUITE_P(Sst, SstRoundTrip, ::testing::ValuesIn(kSstRoundTrips), [](const auto& instance) {
    std::string name = instance.param.library;
    return name + "_" + std::to_string(instance.index);
});

TEST(Sst25, EveryStatusWriteGoesRightAfterEwsrAndNeverAfterWriteEnable)
{
    struct Case {
        const char* library;
        memory_id record;
    };
    const Case cases[] = {
        {"chipdrv_25xfxxa", SstRecord(u"SST25VF512A", u"25xFxxA", "", 0xBF48, 0x10000, 0x8000)},
        {"chipdrv_25xfxxb", SstRecord(u"SST25VF020B", u"25xFxxB", "", 0xBF258C, 0x40000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        DriverHarness h({{c.record, "", {}, 3}});
        ASSERT_TRUE(h.load(c.library));
        // With true the driver also protects the chip again after the operation, which is where
        // the second status write below comes from.
        AllowUnprotect(h.ctx(), true);
        h.nor().setStatusRegisters(0x8C, 0);  // BP0, BP1 and the lock bit
        // Drops the frames sent while loading, so that the counts below cover the erase alone.
        h.clearTrace();
        ASSERT_TRUE(h.chipErase());
        const auto frames = h.chipFrames();
        const auto writes = StatusWrites(frames);
        // One write to unprotect before the erase and one to protect after it. ASSERT, because
        // front() and back() below need both entries.
        ASSERT_EQ(writes.size(), 2u);
        for (const auto& [at, value] : writes) {
            // Guards the at - 1 below: the index is unsigned and would wrap if the write were the
            // very first frame.
            ASSERT_GT(at, 0u);
            // The frame directly before must be the EWSR. Even a status read in between would
            // disarm it, as the Sst25Model test shows.
            EXPECT_EQ(frames[at - 1].opcode(), 0x50);
        }
        EXPECT_EQ(writes.front().second & 0x9C, 0);     // unprotect keeps only KEEP
        EXPECT_EQ(writes.back().second & 0x9C, 0x9C);   // protect sets PMASK
        // Reads the chip and not the frame, to show that the protecting write took effect. Bit
        // 0x10 is asked of the value written but not of the register.
        EXPECT_EQ(h.nor().statusRegister1() & 0x8C, 0x8C);
        EXPECT_EQ(CountOpcode(frames, 0x60), 1u);
    }
}

TEST(Sst25, WithTheLockBitSetAndWritesProtectedTheUnprotectFailsBeforeAnyErase)
{
    DriverHarness h({{SstRecord(u"SST25VF020B", u"25xFxxB", "", 0xBF258C, 0x40000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_25xfxxb"));
    AllowUnprotect(h.ctx(), true);
    // 0x9C is the lock bit 0x80 plus the protect bits 0x1C. Together with the write-protect pin
    // set below, it makes the chip refuse the status write that would clear them.
    h.nor().setStatusRegisters(0x9C, 0);
    h.chip().setWriteProtectPin(false);
    // An erased byte reads 0xFF, so an array of zeros shows up even a partial erase.
    h.setContent(std::vector<uint8_t>(0x40000, 0));
    h.clearTrace();
    EXPECT_FALSE(h.chipErase());
    EXPECT_TRUE(ArrayChanges(h.chipFrames()).empty());
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x40000, 0));
}

TEST(Sst25, WriteSrNeedsTheFamilyObjectAndArmsTheWriteItself)
{
    DriverHarness h({{SstRecord(u"SST25VF020B", u"25xFxxB", "", 0xBF258C, 0x40000), "", {}, 3}});
    // open() loads the library without creating the family object; bind() does that further down.
    // The first WriteSR call therefore has no object to work with and must fail without sending a
    // frame.
    ASSERT_TRUE(h.open("chipdrv_25xfxxb"));
    auto writeSR = h.get(chip::exports::WriteSR);
    EXPECT_FALSE(writeSR(0x1C, 0));
    EXPECT_TRUE(h.chipFrames().empty());
    ASSERT_TRUE(h.bind(h.ctx()));
    EXPECT_TRUE(writeSR(0x1C, 0));
    EXPECT_EQ(h.nor().statusRegister1() & 0x1C, 0x1C);
    // The trace is not cleared after bind, so the count shows that neither the binding nor the
    // write sent a write enable.
    EXPECT_EQ(CountOpcode(h.chipFrames(), 0x06), 0u);
}

TEST(Sst25Model, AutoAddressIncrementTakesOnlyItsOwnInstructionsUntilWriteDisable)
{
    DriverHarness h({{SstRecord(u"SST25VF020B", u"25xFxxB", "", 0xBF258C, 0x40000), "", {}, 3}});
    auto& chip = dynamic_cast<emu::Sst25Chip&>(h.chip());
    Dev_SendOutOnlyInstruction({0x06}, 0);
    // The first instruction carries a three-byte address, 0x000100, and two data bytes, which land
    // at 0x100 and 0x101.
    Dev_SendOutOnlyInstruction({0xAD, 0x00, 0x01, 0x00, 0x12, 0x34}, 0);
    EXPECT_TRUE(chip.inAutoIncrement());
    EXPECT_EQ(chip.statusRegister1() & 0x42, 0x42);      // AAI and WEL
    // Had this chip erase been carried out, the 0x12 and 0x34 already written would read 0xFF in
    // the content check below.
    Dev_SendOutOnlyInstruction({0xC7}, 0);                // ignored in AAI
    // A continuing instruction has no address: the chip goes on at 0x102 by itself.
    Dev_SendOutOnlyInstruction({0xAD, 0x56, 0x78}, 0);
    Dev_SendOutOnlyInstruction({0x04}, 0);
    EXPECT_FALSE(chip.inAutoIncrement());
    EXPECT_EQ(chip.statusRegister1() & 0x42, 0);
    const auto c = h.content();
    // The fifth byte, at 0x104, shows that nothing was written past the last pair.
    EXPECT_EQ(std::vector<uint8_t>(c.begin() + 0x100, c.begin() + 0x105),
              (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0xFF}));
    // These parts have no page program: 0x02 writes the one byte at its address,
    // and bytes sent past it program nothing after it.
    Dev_SendOutOnlyInstruction({0x06}, 0);
    Dev_SendOutOnlyInstruction({0x02, 0x00, 0x02, 0x00, 0x9A}, 0);
    Dev_SendOutOnlyInstruction({0x06}, 0);
    Dev_SendOutOnlyInstruction({0x02, 0x00, 0x03, 0x00, 0x11, 0x22, 0x33}, 0);
    const auto afterByte = h.content();
    EXPECT_EQ(std::vector<uint8_t>(afterByte.begin() + 0x200, afterByte.begin() + 0x202),
              (std::vector<uint8_t>{0x9A, 0xFF}));
    // Starts one past the addressed byte, at 0x301, where 0x22 and 0x33 would have landed had the
    // chip taken them as a page.
    EXPECT_EQ(std::vector<uint8_t>(afterByte.begin() + 0x301, afterByte.begin() + 0x303),
              (std::vector<uint8_t>{0xFF, 0xFF}));
    // A status write without write enable or EWSR right before it is ignored.
    Dev_SendOutOnlyInstruction({0x01, 0x1C}, 0);
    EXPECT_EQ(chip.statusRegister1() & 0x1C, 0);
    Dev_SendOutOnlyInstruction({0x50}, 0);
    // A harmless status read, placed here only to come between the EWSR and the write and so use
    // up the arming.
    Dev_SendOutOnlyInstruction({0x05}, 0);
    Dev_SendOutOnlyInstruction({0x01, 0x1C}, 0);
    EXPECT_EQ(chip.statusRegister1() & 0x1C, 0) << "EWSR arms only the instruction right after it";
    Dev_SendOutOnlyInstruction({0x50}, 0);
    Dev_SendOutOnlyInstruction({0x01, 0x1C}, 0);
    EXPECT_EQ(chip.statusRegister1() & 0x1C, 0x1C);
}

// The programmer sends each page's auto-address-increment sequence as its first
// instruction (with the address) and the instructions that continue it as one run:
// every unit reaches the chip with its own busy time, and the trace checks still
// see each run waited for before the next frame.
TEST(Sst25, AutoIncrementPagesGoAsTheFirstInstructionAndOneRun)
{
    struct Case {
        const char* library;
        memory_id record;
        uint8_t opcode;
        uint32_t unit;
        std::chrono::microseconds unitTime;
    };
    const Case cases[] = {
        {"chipdrv_25xfxxb", SstRecord(u"SST25VF020B", u"25xFxxB", "", 0xBF258C, 0x40000), 0xAD, 2, 10us},
        {"chipdrv_25xfxxa", SstRecord(u"SST25VF512A", u"25xFxxA", "", 0xBF48, 0x10000, 0x8000), 0xAF, 1, 20us},
    };
    // 0x800 bytes, with the end exclusive: content[range.end] is the first byte that must stay
    // blank.
    const CAddressRange range(0x100, 0x900);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        DriverHarness h({{c.record, "", {}, 3}}, emu::ProgrammerModel::Zell, {1.0, {}});
        ASSERT_TRUE(h.load(c.library));
        const auto data = Pattern(range.length(), 5);
        h.setProgramBuffer(data);
        h.clearTrace();
        // The chip's counter keeps running from earlier work, so the test compares the difference
        // and not the total.
        const auto charged = h.chip().chargedBusyTime();
        ASSERT_TRUE(h.program(range));
        const auto content = h.content();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), content.begin() + range.start));
        EXPECT_EQ(content[range.start - 1], 0xFF);
        EXPECT_EQ(content[range.end], 0xFF);
        EXPECT_FALSE(h.traceFault());
        const uint32_t units = range.length() / c.unit;
        // For the 0xAD part 2048 bytes are 1024 units of 10 us, 10.24 ms in all; for the 0xAF part
        // 2048 units of 20 us, 40.96 ms.
        EXPECT_EQ(h.chip().chargedBusyTime() - charged, units * c.unitTime) << "each unit its datasheet time";

        // Per sequence: the first instruction (opcode, address, one unit), then one run
        // of the rest, each unit after its opcode; together every unit of the range.
        size_t firsts = 0, runs = 0, sent = 0;
        for (const auto& f : h.chipFrames()) {
            if (f.opcode() != c.opcode) continue;
            // Opcode, three address bytes and one unit: 6 bytes for the two-byte unit, 5 for the
            // one-byte unit.
            if (f.bytesOut == 4 + c.unit) {
                // `sent` counts data bytes over the whole range, so each new sequence must start
                // exactly where the run before it stopped.
                EXPECT_EQ(f.address(), range.start + sent);
                ++firsts;
                sent += c.unit;
                continue;
            }
            EXPECT_EQ(f.bytesOut % (c.unit + 1), 0u);
            EXPECT_EQ(firsts, runs + 1) << "a run continues its own sequence";
            EXPECT_EQ(f.head[1], data[sent]);
            // The second unit's opcode follows the first unit's data: index 3 with two-byte units,
            // index 2 with one-byte units.
            EXPECT_EQ(f.head[c.unit + 1], c.opcode);
            ++runs;
            // Counts data without the opcodes: a 30-byte run of two-byte units is 30 / 3 = 10
            // units, so 20 data bytes. The division has to come first.
            sent += f.bytesOut / (c.unit + 1) * c.unit;
        }
        EXPECT_EQ(sent, range.length());
        EXPECT_GE(runs, 1u);
        EXPECT_EQ(runs, firsts);
    }
}

// ---------------------------------------------------------------------------
// 26VF

memory_id Sst26Record(uint32_t size = 0x80000)
{
    // The size changes while type and ID stay the same; the sector list test asks for 0x100000
    // bytes to have whole blocks between the first and the last one.
    return SstRecord(u"SST26VF016B", u"26VFxxC", "chipdrv_26vfxxc", 0xBF2641, size);
}

TEST(Sst26, TheSectorListSplitsTheFirstAndLastBlockIntoTheirMixedErases)
{
    DriverHarness h({{Sst26Record(0x100000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_26vfxxc"));
    AllowUnprotect(h.ctx(), false);
    h.setContent(std::vector<uint8_t>(0x100000, 0));
    h.clearTrace();
    ASSERT_TRUE(h.batchErase({0x00000, 0x10000, 0xF0000}));
    std::vector<uint32_t> erased;
    for (const auto& f : h.chipFrames())
        if (f.opcode() == 0xD8) erased.push_back(f.address());
    // The first block goes as four 8 KB erases and one of 32 KB, the last as the mirror image, and
    // 0x10000 as a single 64 KB erase. The opcode is 0xD8 throughout, so the address alone tells
    // the chip which size is meant.
    const std::vector<uint32_t> expected{0x0000,  0x2000,  0x4000,  0x6000,  0x8000, 0x10000,
                                         0xF0000, 0xF8000, 0xFA000, 0xFC000, 0xFE000};
    EXPECT_EQ(erased, expected);
    const auto c = h.content();
    // First and last byte of each listed block, then the bytes just outside them, which must keep
    // their zeros.
    for (uint32_t a : {0x0000u, 0xFFFFu, 0x10000u, 0x1FFFFu, 0xF0000u, 0xFFFFFu}) EXPECT_EQ(c[a], 0xFF) << a;
    for (uint32_t a : {0x20000u, 0xEFFFFu}) EXPECT_EQ(c[a], 0x00) << a;
}

TEST(Sst26, WithoutABlockEraseOpcodeTheBatchEraseDoesNothing)
{
    DriverHarness h({{Sst26Record(), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_26vfxxc"));
    // Has to come after load(), because binding fills in the family's own 0xD8. A zero opcode
    // counts as nothing to do: the call succeeds and sends no frame.
    h.ctx().serialFlash.SerialFlashCmdTable.blockErase = 0;
    h.clearTrace();
    EXPECT_TRUE(h.batchErase({0}));
    EXPECT_TRUE(h.chipFrames().empty());
}

TEST(Sst26, ALockedDownRegisterFailsTheUnprotectInsteadOfReportingIt)
{
    DriverHarness h({{Sst26Record(), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_26vfxxc"));
    AllowUnprotect(h.ctx(), true);
    Dev_SendOutOnlyInstruction({0x06}, 0);
    // 0x8D locks the protection register down and needs the write enable before it. The ASSERT
    // below makes sure the state was reached, or the failures that follow would prove nothing.
    Dev_SendOutOnlyInstruction({0x8D}, 0);
    ASSERT_TRUE(Sst26(h).lockedDown());
    h.setContent(std::vector<uint8_t>(0x80000, 0));
    ClearMessages();
    h.clearTrace();
    EXPECT_FALSE(h.chipErase());
    EXPECT_TRUE(ArrayChanges(h.chipFrames()).empty());
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x80000, 0));
    const auto messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        u"Block protection is locked down until the chip's power is switched off."),
              messages.end());

    // With automatic unprotect off the lock-down alone refuses, with nothing sent.
    h.ctx().chip.ApplyUnProtectBlock = false;
    ClearMessages();
    h.clearTrace();
    EXPECT_FALSE(h.chipErase());
    EXPECT_EQ(CountOpcode(h.chipFrames(), 0x98), 0u);
    // Compares the complete list, so the lock-down text from the first half must not appear here.
    // The strings have to match the driver's texts to the letter, spelling and spaces included.
    EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Warning: Block(s) are protected", u"Auto uprotect is disable!",
                                                       u"You may go to \" Config->Flash Options\" to enable unprotect. "}));
}

TEST(Sst26, AnUnprotectOfAnUnflaggedChipSaysNothingAndProgramsOnlyAfterTheUnlock)
{
    DriverHarness h({{Sst26Record(), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_26vfxxc"));
    AllowUnprotect(h.ctx(), false);
    const auto image = Pattern(0x1000, 5);
    h.setProgramBuffer(image);
    h.clearTrace();
    ASSERT_TRUE(h.program({0x40000, 0x41000}));
    EXPECT_TRUE(Messages().empty());
    const auto frames = h.chipFrames();
    const auto unlock = FindOneByteSequence(frames, {0x06, 0x98});
    // An ASSERT, since the optional is dereferenced next. Both positions are indexes into the same
    // frame list and can be compared directly.
    ASSERT_TRUE(unlock.has_value());
    EXPECT_LT(*unlock, ArrayChanges(frames).front());
    EXPECT_FALSE(Sst26(h).blockLocked(0x40000)) << "left unlocked: no protection asked afterwards";
    const auto c = h.content();
    EXPECT_EQ(std::vector<uint8_t>(c.begin() + 0x40000, c.begin() + 0x41000), image);
}

// ---------------------------------------------------------------------------
// Export tables

Context::CSerialFlashCmdTable FilledTable()
{
    Context::CSerialFlashCmdTable t;
    auto* b = reinterpret_cast<uint8_t*>(&t);
    // Every byte becomes 0x11, so a field the family leaves alone still reads 0x11 later, and one
    // it sets without being expected to breaks the comparison.
    std::fill(b, b + sizeof t, uint8_t(0x11));
    return t;
}

TEST(SstExports, TheQuadCommandAccessorsOnlyWhereTheFamilyHasThemAndTheFamilyBytes)
{
    using Table = Context::CSerialFlashCmdTable;
    struct Case {
        const char* library;
        const char* className;
        bool quadCommand;
        // A plain function pointer is enough because the lambdas below capture nothing. Each
        // starts from FilledTable and changes only the bytes its family sets.
        Table (*bytes)();
    };
    const Case cases[] = {
        {"chipdrv_25xfxxa", "C25xFxxA", true,
         [] { Table t = FilledTable(); t.RDSR = 5; t.WRSR = 1; t.chipErase = 0x60; t.modeWrite = 3; t.modeRead = 1; return t; }},
        {"chipdrv_25xfxxb", "C25xFxxB", true,
         [] {
             Table t = FilledTable(); t.RDSR = 5; t.WRSR = 1; t.chipErase = 0x60; t.modeWrite = 4; t.modeRead = 1;
             t.WRDI = 4; t.blockErase = 0xD8; return t;
         }},
        {"chipdrv_25xfxxc", "C25xFxxC", false,
         [] {
             Table t = FilledTable(); t.RDSR = 5; t.WRSR = 1; t.chipErase = 0x60; t.modeWrite = 1; t.modeRead = 1;
             t.blockErase = 0xD8; t.WriteCom = 2; return t;
         }},
        {"chipdrv_26vfxxc", "C26VFxxC", false,
         [] {
             Table t = FilledTable(); t.RDSR = 5; t.WRSR = 1; t.chipErase = 0xC7; t.modeWrite = 1; t.modeRead = 1;
             t.WREN = 6; t.blockErase = 0xD8; t.WriteCom = 2; return t;
         }},
    };
    // A programmer for the quad-command state to switch.
    DriverHarness h({{SstRecord(u"SST25VF020B", u"25xFxxB", "", 0xBF258C, 0x40000), "", {}, 3}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        LogCapture log;
        auto library = platform::DynamicLibrary::open(ChipDllFolder(), std::u16string(c.library, c.library + strlen(c.library)));
        ASSERT_TRUE(library.isLoaded());
        EXPECT_NE(library.symbol("Chip_Exit"), nullptr);
        EXPECT_NE(library.symbol("Chip_RangeBlankCheck"), nullptr);
        EXPECT_EQ(library.symbol("Chip_GetEnableQuadCmd") != nullptr, c.quadCommand);
        EXPECT_EQ(library.symbol("Chip_SetEnableQuadCmd") != nullptr, c.quadCommand);
        EXPECT_EQ(library.symbol("Chip_PrependWPModeInfo"), nullptr);
        auto context = std::make_unique<CKovaContext>();
        context->serialFlash.SerialFlashCmdTable = FilledTable();
        // A made-up part and ID, so the command bytes compared below come from the family class
        // and not from a known chip.
        memory_id chip = ChipRecord(u"PART", u"Class", u"", 0x123456, 0x100000);
        auto getClassName = library.function<chip::Chip_getClassName_t>("Chip_getClassName");
        // This call creates the family object, which fills the command table and logs its
        // constructor once; the next two checks rely on it.
        ASSERT_NE(getClassName(context.get(), &chip, CollectMessage, 0), 0u);
        EXPECT_EQ(context->serialFlash.SerialFlashCmdTable, c.bytes());
        EXPECT_EQ(log.count(std::string("Enter ") + c.className + "::" + c.className), 1u);
        if (c.quadCommand) {
            auto set = library.function<chip::Chip_SetEnableQuadCmd_t>("Chip_SetEnableQuadCmd");
            auto get = library.function<chip::Chip_GetEnableQuadCmd_t>("Chip_GetEnableQuadCmd");
            EXPECT_TRUE(set(true, 0));
            EXPECT_TRUE(get(0));
            EXPECT_EQ(h.programmer().ioMode(), kova::wire::kIoQuadCommand);
            // The harness has a programmer at index 0 only, so index 1 must answer false both when
            // read and when set.
            EXPECT_FALSE(get(1));
            EXPECT_FALSE(set(true, 1)) << "no programmer there";
            // Switched off again, because all the libraries in this loop share the one programmer.
            EXPECT_TRUE(set(false, 0));
            EXPECT_FALSE(get(0));
        }
        ParkChiplinkRegistration();
    }
}

}  // namespace
}  // namespace kova::test
