// The quad-enable families with a second status register (W25Pxx, W25Qxx_Large,
// GT25Qxxx, A25LQxxx, ACE25Qxxx, P25Qxx, M25Pxx, NM25Lxxx_Large) against their
// emulated chips: a round trip with quad I/O off and on, the chip found with its
// quad-enable bit clear or set, asserting the content, the quad-enable, QPI and
// 4-byte state after every step equal to the state before, and the command
// trace; then the faults these families must not have.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "DriverHarness.h"
#include "kova/testsupport/Trace.h"
#include "kova/emu/QuadFamilyChips.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/chiplink.h"
#include "kova/platform/TextCodec.h"

namespace kova::test {
namespace {

// Bit 1 of the second status register, the same position in every family that has a quad step
// here.
constexpr uint8_t kQE = 0x02;
constexpr uint32_t k32MiB = 0x2000000;

// Selects which opcodes the round trip expects around a quad transfer: 31h must appear for Second
// and Qpi and must not for Both, and 38h is required for Qpi alone.
enum class QuadWrite : uint8_t {
    None,      // no quad step
    Both,      // status register 1 and the second register in one write (01 SR1 SR2)
    Second,    // the second register alone (31 SR2)
    Qpi,       // the second register alone, then QPI around the transfer
};

struct Family {
    const char* library;
    const char16_t* chipClass;
    const char16_t* type;
    uint32_t id;
    uint32_t size;
    uint8_t protectBits;   // set at the start; set again after each erase and program
    QuadWrite quad;
    // Matters for the chip erase step alone: there this family must write the quad-enable bit,
    // while the others must not touch it.
    bool programFollowsReadFlag = false;  // ACE25Qxxx: program and chip erase use the read flag
    bool verifyFollowsWriteFlag = false;  // W25Qxx_Large
    bool fourByte = false;                // the transfers go with 4-byte addresses
};

// Small parts are declared with 0x20000 bytes, while the two large ones keep 32 MiB so that ranges
// can pass the 16 MB line. Protect bits 0x1C are bits 2 to 4; 0x3C adds bit 5. One test takes the
// M25Pxx row by its index, 6, and asserts the library name, so a reordered table fails there
// instead of testing another family.
const Family kFamilies[] = {
    {"chipdrv_w25pxx", u"W25Pxx", u"W25Q16JV-IQ", 0xEF4015, 0x20000, 0x1C, QuadWrite::Both},
    {"chipdrv_w25qxx_large", u"W25Qxx_Large", u"W25Q256FV", 0xEF4019, k32MiB, 0x1C, QuadWrite::Second, false, true,
     true},
    {"chipdrv_gt25qxxx", u"GT25Qxxx", u"GD25Q16B", 0xC84015, 0x20000, 0x1C, QuadWrite::Both},
    {"chipdrv_a25lqxxx", u"A25LQxxx", u"A25LQ16", 0x374015, 0x20000, 0x1C, QuadWrite::None},
    {"chipdrv_ace25qxxx", u"ACE25Qxxx", u"XT25F32B", 0x0B4016, 0x20000, 0x1C, QuadWrite::Both, true},
    {"chipdrv_p25qxx", u"P25Qxx", u"P25Q16H", 0x856015, 0x20000, 0x1C, QuadWrite::Qpi},
    {"chipdrv_m25pxx", u"M25Pxx", u"BY25Q32BS", 0x684016, 0x20000, 0x1C, QuadWrite::Both},
    {"chipdrv_nm25lxxx_large", u"M25Pxx_Large", u"IS25LP256D", 0x9D6019, k32MiB, 0x3C, QuadWrite::None, false,
     false, true},
};

struct Start {
    const char* name;
    bool quad;       // the context asks for quad I/O
    bool qeBefore;   // the chip's quad-enable bit at the start
};
// The found state of the bit matters when quad I/O is on: a driver that simply cleared it
// afterwards would pass the second start and fail the third.
const Start kStarts[] = {{"QuadOff", false, false}, {"QuadOnQeClear", true, false}, {"QuadOnQeSet", true, true}};

// GoogleTest finds these overloads through the types' namespace and prints a failing parameter by
// name instead of as raw bytes.
void PrintTo(const Family& f, std::ostream* os) { *os << f.library; }
void PrintTo(const Start& s, std::ostream* os) { *os << s.name; }

// Each char becomes one UTF-16 unit, which is right for the ASCII library names passed in.
std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// The second status register values written by the frames, in order.
std::vector<uint8_t> SecondRegisterWrites(const std::vector<emu::TraceEntry>& frames)
{
    // The value sits at a different place in each form: 31 02 gives 02 and 01 1C 02 gives 02,
    // while 01 1C writes status register 1 alone and adds nothing.
    std::vector<uint8_t> values;
    for (const auto& f : frames) {
        if (f.opcode() == 0x31 && f.headLength >= 2) values.push_back(f.head[1]);
        if (f.opcode() == 0x01 && f.headLength >= 3) values.push_back(f.head[2]);
    }
    return values;
}

// The frames without the one-byte QPI entry (38h), which is no program.
std::vector<emu::TraceEntry> WithoutQpiEntry(std::vector<emu::TraceEntry> frames)
{
    // Only a frame of one byte is the mode switch; a longer frame that starts with 38h stays in
    // the list and is still judged. The list is taken by value, so the caller's frames remain
    // complete.
    std::erase_if(frames, [](const auto& f) { return f.headLength == 1 && f.opcode() == 0x38; });
    return frames;
}

size_t CountQuadFrames(const std::vector<emu::TraceEntry>& frames)
{
    return size_t(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.lanes.width == 4; }));
}

DriverHarness MakeHarness(const Family& f, uint32_t pageSize = 256)
{
    // Application memory 1, which has the wiring for four data lines.
    return DriverHarness({{ChipRecord(f.type, f.chipClass, Wide(f.library), f.id, f.size, 0x1000, pageSize), "", {}, 0}});
}

void QuadProgrammer(CKovaContext& ctx, bool quad)
{
    // The programmer's line mode and the two context flags are set together, so the driver and the
    // programmer agree on the number of data lines. Callers run this after the harness is built
    // and the library loaded.
    Dev_SetIOMode(quad ? 3 : 0, 0);
    ctx.serialFlash.is_EnReadQuadIO = quad;
    ctx.serialFlash.is_EnWriteQuadIO = quad;
}

// Eight families times three starts give 24 runs, each with its own harness.
class QuadRoundTrip : public ::testing::TestWithParam<std::tuple<Family, Start>> {};

// Runs every operation on one chip in sequence. The step wrapper repeats the same state checks
// after each one, so a mode or bit left behind is pinned to the step that left it and not to a
// later failure.
TEST_P(QuadRoundTrip, EraseProgramVerifyReadBlankCheckLeaveTheChipAsFound)
{
    const auto& [f, start] = GetParam();
    // Built before the harness, so it also catches what is logged while the library loads.
    LogCapture log;
    DriverHarness h = MakeHarness(f);
    ASSERT_TRUE(h.load(f.library));
    auto& ctx = h.ctx();
    ctx.chip.ApplyUnProtectBlock = true;
    ctx.serialFlash.ApplyUnProtectBlock = true;
    ctx.serialFlash.is_ProtectAfterOperation = true;
    QuadProgrammer(ctx, start.quad);
    h.nor().setStatusRegisters(f.protectBits, start.qeBefore ? kQE : 0);
    auto* p25q = dynamic_cast<emu::P25qChip*>(&h.chip());
    // The cast gives null for other chips, so this ties the table row to the emulated part: a Qpi
    // row must have a P25Q chip, and other rows must not.
    ASSERT_EQ(p25q != nullptr, f.quad == QuadWrite::Qpi);

    // A range of two sectors; on large parts across the 16 MB line.
    const uint32_t from = f.size > 0x1000000 ? 0xFFF000 : 0x3000;
    // On large parts this is 0xFFF000 to 0x1001000, one 4 KiB sector on each side of the line; on
    // small ones 0x3000 to 0x5000. Both leave a byte before and after the range for the neighbour
    // checks.
    const CAddressRange range{from, from + 0x2000};

    // Each step with its frames: the chip left as found, write enable before every
    // write, quad-enable writes only where the step has a quad transfer.
    auto step = [&](const char* name, bool quadStep, const std::function<bool()>& run) {
        SCOPED_TRACE(name);
        h.clearTrace();
        // The result is kept and returned, not asserted, because the last step must fail and still
        // pass every state check below.
        const bool ok = run();
        const auto frames = h.chipFrames();
        // Entry to QPI needs no write enable, but its opcode would otherwise be judged as a
        // program.
        ExpectWriteEnableBeforeEveryWrite(WithoutQpiEntry(frames));
        EXPECT_EQ(h.nor().statusRegister2() & kQE, start.qeBefore ? kQE : 0) << "quad-enable bit as found";
        EXPECT_FALSE(h.nor().fourByteMode());
        if (p25q) {
            EXPECT_FALSE(p25q->inQpi());
        }
        // The flag belongs to the shared command library, so one left on would change the commands
        // of the next operation.
        EXPECT_FALSE(TQ_GetEnableQuadCmd(0));
        const auto writes = SecondRegisterWrites(frames);
        // Quad traffic is expected only if the step has a quad transfer, the context asks for quad
        // I/O and the family has a quad step at all. If one of these is missing, the other branch
        // demands none.
        if (quadStep && start.quad && f.quad != QuadWrite::None) {
            // One write turns the bit on and a later one puts back the found value. Two are
            // expected even if the bit was already set; then the first and the last both carry it.
            EXPECT_GE(writes.size(), 2u);
            // EXPECT_GE does not stop the lambda, so the empty list is kept away from front() and
            // back().
            if (!writes.empty()) {
                EXPECT_EQ(writes.front() & kQE, kQE);
                EXPECT_EQ(writes.back() & kQE, start.qeBefore ? kQE : 0);
            }
            EXPECT_EQ(CountOpcode(frames, 0x31) > 0, f.quad == QuadWrite::Second || f.quad == QuadWrite::Qpi);
            if (f.quad == QuadWrite::Qpi) {
                EXPECT_GE(CountOpcode(frames, 0x38), 1u);
                EXPECT_GT(CountQuadFrames(frames), 0u) << "transfers in QPI";
            }
        } else {
            // Covers every step of a start with quad off, every family without a quad step, and
            // the chip erase of all families but ACE25Qxxx.
            EXPECT_TRUE(writes.empty()) << "no quad-enable write";
            EXPECT_EQ(CountQuadFrames(frames), 0u);
        }
        if (f.fourByte) {
            for (const auto& frame : frames) {
                if (IsProgramOpcode(frame.opcode()) || frame.opcode() == 0x0B || frame.opcode() == 0x0C) {
                    EXPECT_TRUE(frame.opcode() == 0x12 || frame.opcode() == 0x0C || frame.bytesOut >= 5);
                }
            }
        }
        return ok;
    };
    auto protectedAgain = [&] { return (h.nor().statusRegister1() & f.protectBits) == f.protectBits; };

    h.setContent(Pattern(0x4000, 1));
    // The whole chip must read FF afterwards and the protect bits must show again, so this step
    // covers both unprotect and reprotect.
    ASSERT_TRUE(step("chip erase", f.programFollowsReadFlag, [&] { return h.chipErase(); }));
    EXPECT_EQ(h.content(), std::vector<uint8_t>(f.size, 0xFF));
    EXPECT_TRUE(protectedAgain());
    EXPECT_TRUE(step("blank check", true, [&] { return h.blankCheck(range); }));

    const auto image = Pattern(range.end - range.start, 2);
    h.setImage(image);
    h.setProgramBuffer(image);
    ASSERT_TRUE(step("program", true, [&] { return h.program(range); }));
    auto content = h.content();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + range.start));
    // The bytes just outside the range were erased before and must stay FF; a wrong address or an
    // overlong last page would show here.
    EXPECT_EQ(content[range.start - 1], 0xFF);
    EXPECT_EQ(content[range.end], 0xFF);
    EXPECT_TRUE(protectedAgain());

    EXPECT_TRUE(step("verify", true, [&] { return h.verify(range, range); }));
    // The three exports form one step, so the chip is compared with its found state only after
    // afterRead. The && chain stops at the first failure.
    EXPECT_TRUE(step("read", true, [&] {
        return h.get(chip::exports::beforeRead)(&ctx, 0) && h.read(range) &&
               h.get(chip::exports::afterRead)(&ctx, 0);
    }));
    EXPECT_EQ(h.readStore(range.end - range.start), image);
    // The engine's reads call Chip_RangeRead alone.
    EXPECT_TRUE(step("read alone", true, [&] { return h.read(range); }));
    EXPECT_EQ(h.readStore(range.end - range.start), image);
    // The programmed pattern is not blank, so false is the right answer; the checks inside the
    // step show that this exit restores the chip too.
    EXPECT_FALSE(step("blank check of the programmed range", true, [&] { return h.blankCheck(range); }));
    EXPECT_GE(log.count(std::string("Enter ") + "C"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Families, QuadRoundTrip, ::testing::Combine(::testing::ValuesIn(kFamilies),
                                                                     ::testing::ValuesIn(kStarts)),
                         [](const auto& instance) {
                             // Gives names such as chipdrv_w25pxx_QuadOff. GoogleTest needs them
                             // unique and made of letters, digits and underscores, so new library
                             // and start names must keep to that.
                             return std::string(std::get<0>(instance.param).library) + "_" +
                                    std::get<1>(instance.param).name;
                         });

// ---------------------------------------------------------------------------
// Faults the families must not have

const Family& FamilyOf(const std::string& library)
{
    for (const auto& f : kFamilies)
        if (library == f.library) return f;
    // A misspelled library name ends the test with an exception instead of running another family.
    throw std::invalid_argument(library);
}

std::vector<const Family*> QuadFamilies()
{
    // The pointers lead into the constant table, which outlives every test.
    std::vector<const Family*> families;
    for (const auto& f : kFamilies)
        if (f.quad != QuadWrite::None) families.push_back(&f);
    return families;
}

TEST(QuadFaults, AStatusReadThatFailsFailsTheQuadStepAndWritesNothing)
{
    for (const Family* f : QuadFamilies()) {
        SCOPED_TRACE(f->library);
        DriverHarness h = MakeHarness(*f);
        ASSERT_TRUE(h.load(f->library));
        QuadProgrammer(h.ctx(), true);
        h.nor().setStatusRegisters(0x1C, 0);
        const auto range = CAddressRange{0, 0x1000};
        // The image equals the chip's content, so a false result can come only from the lost
        // answer and not from a mismatch.
        h.setImage(h.content());
        // Status register 1 reads (out and in), then the second register's answer is lost.
        h.clearTrace();
        // Requests 1 and 2 send and fetch the status register 1 read, 3 sends the read of the
        // second register and 4 fetches its answer. A change in the driver's status reads before
        // that point moves this number.
        h.programmer().failNthControlRequest(4);
        EXPECT_FALSE(h.verify(range, range));
        const auto frames = h.chipFrames();
        EXPECT_TRUE(SecondRegisterWrites(frames).empty());
        EXPECT_EQ(CountOpcode(frames, 0x01), 0u) << "no status write from a value never read";
        // The registers must be as set up. A 01 write built from a lost value could have dropped
        // the protect bits or changed the quad-enable bit.
        EXPECT_EQ(h.nor().statusRegister1() & 0x1C, 0x1C);
        EXPECT_EQ(h.nor().statusRegister2() & kQE, 0);
        EXPECT_FALSE(TQ_GetEnableQuadCmd(0));
    }
}

TEST(QuadFaults, AFailedVerifyStillRestoresQuadEnableQpiAndAddressMode)
{
    for (const Family* f : QuadFamilies()) {
        SCOPED_TRACE(f->library);
        DriverHarness h = MakeHarness(*f);
        ASSERT_TRUE(h.load(f->library));
        QuadProgrammer(h.ctx(), true);
        const auto range = CAddressRange{0, 0x1000};
        auto differing = std::vector<uint8_t>(0x1000, 0xFF);
        // One differing byte in the middle of an otherwise matching range makes the verify fail
        // after the quad set-up has been done.
        differing[0x800] = 0x00;
        h.setImage(differing);
        h.clearTrace();
        EXPECT_FALSE(h.verify(range, range));
        EXPECT_EQ(h.nor().statusRegister2() & kQE, 0);
        EXPECT_FALSE(h.nor().fourByteMode());
        if (auto* p25q = dynamic_cast<emu::P25qChip*>(&h.chip())) {
            EXPECT_FALSE(p25q->inQpi());
        }
        const auto writes = SecondRegisterWrites(h.chipFrames());
        // Exactly one pair for the single failed verify: the write that enables and the write that
        // restores. This is read before the second verify, which adds writes of its own.
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes.back() & kQE, 0);
        // The chip still answers single-line instructions: the next verify of the
        // erased range passes.
        h.setImage(std::vector<uint8_t>(0x1000, 0xFF));
        EXPECT_TRUE(h.verify(range, range));
    }
}

TEST(QuadFaults, AQuadEnableBitThatNeverSetsFailsBeforeAnyTransfer)
{
    for (const Family* f : QuadFamilies()) {
        SCOPED_TRACE(f->library);
        DriverHarness h = MakeHarness(*f);
        ASSERT_TRUE(h.load(f->library));
        QuadProgrammer(h.ctx(), true);
        // Index 1 of the fault table stands for the second status register, so the enable write is
        // sent but the bit reads back clear.
        h.chip().faults().bitsNeverSet[1] = kQE;
        const auto range = CAddressRange{0, 0x1000};
        // With matching content the verify could succeed, so its failure shows that the driver
        // checks the bit.
        h.setImage(h.content());
        // The data is all 00, so a single programmed byte would show against the erased FF.
        h.setProgramBuffer(std::vector<uint8_t>(0x1000, 0x00));
        h.clearTrace();
        EXPECT_FALSE(h.verify(range, range));
        EXPECT_FALSE(h.program(range));
        EXPECT_EQ(h.content()[0], 0xFF) << "nothing programmed";
        const auto frames = h.chipFrames();
        EXPECT_EQ(CountOpcode(frames, 0x38), 0u) << "no QPI without the bit";
        EXPECT_TRUE(ArrayChanges(frames).empty());
    }
}

// Runs over all eight families, with quad I/O never requested. The failure has to pass through the
// reprotect step without losing its false result.
TEST(QuadFaults, AFailedProgramStillProtectsTheChipAgainAndReportsTheFailure)
{
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.library);
        DriverHarness h = MakeHarness(f);
        ASSERT_TRUE(h.load(f.library));
        h.ctx().chip.ApplyUnProtectBlock = true;
        h.ctx().serialFlash.ApplyUnProtectBlock = true;
        h.ctx().serialFlash.is_ProtectAfterOperation = true;
        h.nor().setStatusRegisters(f.protectBits, 0);
        h.setProgramBuffer(Pattern(0x2000, 9));
        // The fault hits the first data packet, after which the driver still has to put the
        // protect bits back.
        h.programmer().failNthBulkPacket(1);
        EXPECT_FALSE(h.program({0, 0x2000}));
        EXPECT_EQ(h.nor().statusRegister1() & f.protectBits, f.protectBits);
        // The last byte of the requested range, so neither the failed packet nor a later one may
        // have reached it.
        EXPECT_EQ(h.content()[0x1FFF], 0xFF) << "the failed packet was not programmed";
    }
}

TEST(QuadFaults, ProtectionThatNeverClearsFailsTheEraseAndProgramWithoutAWrite)
{
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.library);
        DriverHarness h = MakeHarness(f);
        ASSERT_TRUE(h.load(f.library));
        h.ctx().chip.ApplyUnProtectBlock = true;
        h.ctx().serialFlash.ApplyUnProtectBlock = true;
        h.nor().setStatusRegisters(f.protectBits, 0);
        // The bits are set first and then pinned, so unprotect writes are sent but the read-back
        // keeps showing protection.
        h.chip().faults().bitsNeverClear[0] = f.protectBits;
        // The first 4 KiB are 00 to reveal an erase, and the program aims 00 at the erased 4 KiB
        // behind them to reveal a program. Each operation thus has its own witness byte.
        h.setContent(std::vector<uint8_t>(0x1000, 0x00));
        h.setProgramBuffer(std::vector<uint8_t>(0x1000, 0x00));
        h.clearTrace();
        EXPECT_FALSE(h.chipErase());
        EXPECT_FALSE(h.program({0x1000, 0x2000}));
        EXPECT_TRUE(ArrayChanges(h.chipFrames()).empty());
        EXPECT_EQ(h.content()[0], 0x00);
        EXPECT_EQ(h.content()[0x1000], 0xFF);
    }
}

TEST(P25Qxx, DualPageProgrammingChangesOnlyTheConfigurationRegisterAndPutsItBack)
{
    // 512-byte pages: the configuration register's dual page bit is set for the
    // program and cleared again; the quad-enable bit of the second register, set
    // before, is left alone.
    const Family& f = FamilyOf("chipdrv_p25qxx");
    DriverHarness h = MakeHarness(f, 512);
    ASSERT_TRUE(h.load(f.library));
    // The 512-byte page size makes 11h, the configuration register write, the mode write command.
    // The frames checked below use the same opcode.
    EXPECT_EQ(h.ctx().serialFlash.SerialFlashCmdTable.modeWrite, 0x11);
    auto& chip = dynamic_cast<emu::P25qChip&>(h.chip());
    h.nor().setStatusRegisters(0, kQE);
    const auto image = Pattern(0x1000, 5);
    h.setProgramBuffer(image);
    h.clearTrace();
    ASSERT_TRUE(h.program({0x2000, 0x3000}));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), h.content().begin() + 0x2000));
    EXPECT_FALSE(chip.dualPage());
    // Quad I/O was not requested, so the bit set before the program must survive it.
    EXPECT_EQ(h.nor().statusRegister2() & kQE, kQE);
    const auto frames = h.chipFrames();
    EXPECT_EQ(CountOpcode(frames, 0x31), 0u) << "the configuration register has its own write";
    std::vector<uint8_t> configWrites;
    for (const auto& frame : frames) {
        if (frame.opcode() == 0x11 && frame.headLength >= 2) configWrites.push_back(frame.head[1]);
        if (frame.opcode() == 0x02) {
            // Opcode, three address bytes and a full page: 516 bytes for each program frame.
            EXPECT_EQ(frame.bytesOut, 4u + 512u) << "512-byte pages";
        }
    }
    // Just two writes are allowed, 80h to set the dual page bit before the pages and 00h to clear
    // it after them.
    EXPECT_EQ(configWrites, (std::vector<uint8_t>{0x80, 0x00}));
}

TEST(P25Qxx, A256BytePagePartFoundInDualPageModeIsProgrammedInSinglePagesAndLeftInIt)
{
    const Family& f = FamilyOf("chipdrv_p25qxx");
    DriverHarness h = MakeHarness(f);
    ASSERT_TRUE(h.load(f.library));
    auto& chip = dynamic_cast<emu::P25qChip&>(h.chip());
    // Set directly in the emulator, so the driver finds the mode on without having asked for it.
    chip.setConfigRegister(emu::P25qChip::kDualPage);
    const auto image = Pattern(0x300, 6);
    h.setProgramBuffer(image);
    h.clearTrace();
    // Three 256-byte pages from 0x100, a start that is no multiple of 512. The frames must be 260
    // bytes each, and the mode bit must still be set at the end.
    ASSERT_TRUE(h.program({0x100, 0x400}));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), h.content().begin() + 0x100));
    EXPECT_TRUE(chip.dualPage());
    for (const auto& frame : h.chipFrames()) {
        if (frame.opcode() == 0x02) {
            EXPECT_EQ(frame.bytesOut, 4u + 256u);
        }
    }
}

TEST(PacketPrograms, ARangeThatIsNotAWholeNumberOfPacketsIsProgrammedToItsLastByte)
{
    for (const char* library : {"chipdrv_w25pxx", "chipdrv_p25qxx"}) {
        SCOPED_TRACE(library);
        const Family& f = FamilyOf(library);
        DriverHarness h = MakeHarness(f);
        ASSERT_TRUE(h.load(library));
        // 0x1F0 is 496 bytes, one full 256-byte page and 240 more, so a loop that counts whole
        // units only would leave the tail erased.
        const auto image = Pattern(0x1F0, 7);
        h.setProgramBuffer(image);
        // With base 0 and span 100 the progress reads as a percentage; the short tail must still
        // bring it to 100.
        h.ctx().chip.progressBase = 0;
        h.ctx().chip.progressSpan = 100;
        ASSERT_TRUE(h.program({0x1000, 0x11F0}));
        EXPECT_TRUE(std::equal(image.begin(), image.end(), h.content().begin() + 0x1000));
        EXPECT_EQ(h.ctx().chip.getProgress(), 100);
    }
}

TEST(PacketPrograms, AProgrammerLostMidTransferFailsTheProgram)
{
    for (const char* library : {"chipdrv_w25pxx", "chipdrv_p25qxx"}) {
        SCOPED_TRACE(library);
        const Family& f = FamilyOf(library);
        DriverHarness h = MakeHarness(f);
        ASSERT_TRUE(h.load(library));
        h.ctx().serialFlash.ApplyUnProtectBlock = true;
        h.ctx().chip.ApplyUnProtectBlock = true;
        h.setProgramBuffer(Pattern(0x1000, 8));
        // The link goes away for good at this packet, unlike the single failed packet of the tests
        // above.
        h.programmer().unplugAtBulkPacket(3);
        EXPECT_FALSE(h.program({0, 0x1000}));
        const auto content = h.content();
        // Packets before the loss may have been programmed, so only the last byte of the range is
        // checked.
        EXPECT_EQ(content[0xFFF], 0xFF) << "the packets after the loss never arrived";
    }
}

// ---------------------------------------------------------------------------
// M25Pxx: the volatile configuration registers of N25Q parts

struct N25qCase {
    const char16_t* type;
    uint8_t evcr;  // 0: no set-up
};

TEST(M25Pxx, StartOfOperationSetsTheVolatileRegistersOfN25QParts)
{
    // The two N25Q parts want different values in the enhanced register, and M25P16 must get no
    // traffic at all though it is loaded with the same library and id.
    const N25qCase cases[] = {{u"N25Q128A13", 0xD7}, {u"N25Q064A13", 0xDF}, {u"M25P16", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type)));
        DriverHarness h({{ChipRecord(c.type, u"M25Pxx", u"chipdrv_m25pxx", 0x20BA18, 0x20000), "", {}, 0}});
        ASSERT_TRUE(h.load("chipdrv_m25pxx"));
        // A reference cast throws if the record did not bring up an M25P chip, so the test cannot
        // run on the wrong emulator.
        auto& chip = dynamic_cast<emu::M25pChip&>(h.chip());
        h.clearTrace();
        EXPECT_TRUE(h.get(chip::exports::StartofOperation)(0));
        const auto frames = h.chipFrames();
        if (!c.evcr) {
            EXPECT_TRUE(frames.empty());
            continue;
        }
        // The volatile register gets the same value for both N25Q parts; only the enhanced one
        // depends on the type.
        EXPECT_EQ(chip.volatileConfig(), 0xFB);
        EXPECT_EQ(chip.enhancedVolatileConfig(), c.evcr);
        const auto opcodes = Opcodes(frames);
        // Gives the position of the first frame with the opcode. If 81h, 85h or 61h is absent, its
        // position is the list's length and one of the comparisons fails.
        const auto at = [&](uint8_t opcode) { return std::find(opcodes.begin(), opcodes.end(), opcode) - opcodes.begin(); };
        // Each register is written and then read back, the volatile one (81h, 85h) before the
        // enhanced one (61h, 65h).
        EXPECT_LT(at(0x81), at(0x85));
        EXPECT_LT(at(0x85), at(0x61));
        EXPECT_LT(at(0x61), at(0x65));
        ExpectWriteEnableBeforeEveryWrite(frames);
    }
}

// A quad program: quad enable, unprotect, pages, the quad bit restored, and only
// then the blocks protected again (the restore writes status register 1 as it reads).
TEST(M25Pxx, AQuadProgramRestoresTheQuadBitBeforeItProtectsAgain)
{
    const Family& f = kFamilies[6];
    ASSERT_EQ(std::string(f.library), "chipdrv_m25pxx");
    DriverHarness h = MakeHarness(f);
    ASSERT_TRUE(h.load(f.library));
    auto& ctx = h.ctx();
    ctx.chip.ApplyUnProtectBlock = ctx.serialFlash.ApplyUnProtectBlock = true;
    ctx.serialFlash.is_ProtectAfterOperation = true;
    QuadProgrammer(ctx, true);
    h.nor().setStatusRegisters(f.protectBits, 0);
    h.setProgramBuffer(Pattern(0x1000, 19));
    h.clearTrace();
    ASSERT_TRUE(h.program({0, 0x1000}));
    EXPECT_FALSE(h.traceFault()) << h.traceFault().value_or("");
    // Status writes after the last page: the two-register restore, then the protect write.
    const auto frames = h.chipFrames();
    // Searches backwards for a frame of more than 64 bytes. Status and mode instructions are a few
    // bytes long, so the hit is a data page.
    const auto lastPage = std::find_if(frames.rbegin(), frames.rend(), [](const auto& e) { return e.bytesOut > 64; });
    ASSERT_NE(lastPage, frames.rend());
    std::vector<std::vector<uint8_t>> after;
    // rend minus the reverse iterator is the index just behind the page: with ten frames and the
    // page at index 7 it gives 8.
    for (auto it = frames.begin() + (frames.rend() - lastPage); it != frames.end(); ++it)
        if (it->opcode() == 0x01) after.emplace_back(it->head.begin(), it->head.begin() + it->headLength);
    ASSERT_EQ(after.size(), 2u);
    // Length tells the two writes apart: the restore is 01 with both registers, three bytes, and
    // the protect write is 01 with status register 1 alone, two bytes.
    EXPECT_EQ(after[0].size(), 3u) << "the quad restore first";
    EXPECT_EQ(after[0][2] & kQE, 0);
    EXPECT_EQ(after[1].size(), 2u) << "the protect write last";
    EXPECT_EQ(after[1][1] & f.protectBits, f.protectBits);
    // In the opposite order a restore with an older status register 1 value could take the
    // protection off again; the final registers show that both results held.
    EXPECT_EQ(h.nor().statusRegister1() & f.protectBits, f.protectBits);
    EXPECT_EQ(h.nor().statusRegister2() & kQE, 0);
}

TEST(M25Pxx, AVolatileRegisterThatReadsBackWrongOrCannotBeReadFailsTheOperation)
{
    const auto record = ChipRecord(u"N25Q128A13", u"M25Pxx", u"chipdrv_m25pxx", 0x20BA18, 0x20000);
    {
        SCOPED_TRACE("a bit that never sets");
        DriverHarness h({{record, "", {}, 0}});
        ASSERT_TRUE(h.load("chipdrv_m25pxx"));
        // D7h has bit 3 clear. With that bit held the read-back is DFh, so the set-up has to be
        // refused.
        h.chip().faults().bitsNeverClear[3] = 0x08;  // the enhanced register keeps bit 3 (D7h wanted)
        EXPECT_FALSE(h.get(chip::exports::StartofOperation)(0));
        // The other entry points must refuse as well, so a batch erase cannot go ahead on a part
        // whose set-up failed.
        EXPECT_FALSE(h.get(chip::exports::beforeRead)(&h.ctx(), 0));
        EXPECT_FALSE(h.batchErase({0}));
    }
    {
        SCOPED_TRACE("the programmer lost at the first read-back");
        DriverHarness h({{record, "", {}, 0}});
        ASSERT_TRUE(h.load("chipdrv_m25pxx"));
        // A dry run finds the control request that fetches the first read-back.
        h.clearTrace();
        ASSERT_TRUE(h.get(chip::exports::StartofOperation)(0));
        unsigned requests = 0, firstReadBack = 0;
        bool readingVcr = false;
        // Only control requests are counted, the unit in which the unplug below is given.
        for (const auto& e : h.programmer().trace()) {
            if (e.kind != emu::TraceEntry::Kind::Control) continue;
            ++requests;
            // An outgoing request tells which register the next answer belongs to. Any other
            // instruction resets the flag, so a status poll's answer is not mistaken for the
            // read-back.
            if (!e.in) readingVcr = e.headLength >= 1 && e.head[0] == 0x85;
            if (e.in && readingVcr && !firstReadBack) firstReadBack = requests;
        }
        ASSERT_GT(firstReadBack, 0u);
        // The number comes from the dry run on this same harness, so it holds only while a second
        // start of operation sends the same requests as the first.
        h.programmer().unplugAtControlRequest(firstReadBack);
        EXPECT_FALSE(h.get(chip::exports::StartofOperation)(0)) << "a value never read is no match";
    }
}

// ---------------------------------------------------------------------------
// NM25Lxxx_Large and W25Qxx_Large: 4-byte addresses on every operation

TEST(LargeParts, TheSecondOperationAboveSixteenMegabytesKeepsTheFourByteAddresses)
{
    for (const char* library : {"chipdrv_nm25lxxx_large", "chipdrv_w25qxx_large"}) {
        SCOPED_TRACE(library);
        const Family& f = FamilyOf(library);
        DriverHarness h = MakeHarness(f);
        ASSERT_TRUE(h.load(library));
        h.ctx().serialFlash.ApplyUnProtectBlock = true;
        // The last 4 KiB of the 32 MiB part, reachable only if all four address bytes are sent.
        const CAddressRange high{0x1FFF000, 0x2000000};
        // The second round starts from whatever address state the first one left. Its pattern
        // differs, so old data cannot pass for new.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const auto image = Pattern(0x1000, 10 + uint32_t(round));
            h.setProgramBuffer(image);
            h.setImage(image);
            // Programming can only clear bits, so round two needs this erase before its own
            // pattern fits.
            ASSERT_TRUE(h.batchErase({high.start}));
            ASSERT_TRUE(h.program(high));
            const auto content = h.content();
            EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + high.start));
            // 0x1FFF000 masked to 24 bits is 0xFFF000, the place the data would land if the top
            // address byte were lost.
            EXPECT_EQ(content[high.start & 0xFFFFFF], 0xFF) << "nothing written in the low 16 MB";
            EXPECT_TRUE(h.verify(high, high));
        }
    }
}

TEST(NM25Lxxx_Large, BatchEraseSendsEachSectorWithAFourByteAddressAndFailsOnAProtectedOne)
{
    const Family& f = FamilyOf("chipdrv_nm25lxxx_large");
    DriverHarness h = MakeHarness(f);
    ASSERT_TRUE(h.load(f.library));
    h.setContent(std::vector<uint8_t>(0x20000, 0x00));
    h.clearTrace();
    // The list is out of order on purpose of the check below: erases must follow the list, and the
    // low sector must also carry its leading 00 address byte.
    ASSERT_TRUE(h.batchErase({0x01FF0000, 0x10000}));
    const auto frames = h.chipFrames();
    std::vector<std::vector<uint8_t>> erases;
    for (const auto& frame : frames)
        if (frame.opcode() == 0xDC) erases.emplace_back(frame.headBytes().begin(), frame.headBytes().end());
    EXPECT_EQ(erases, (std::vector<std::vector<uint8_t>>{{0xDC, 0x01, 0xFF, 0x00, 0x00}, {0xDC, 0x00, 0x01, 0x00, 0x00}}));
    EXPECT_EQ(h.content()[0x10000], 0xFF);
    // The last byte before the erased sector keeps its 00, so the erase began at 0x10000 and not
    // earlier.
    EXPECT_EQ(h.content()[0x0FFFF], 0x00);

    // Protection the family may not lift: the refusal is reported and nothing erased.
    h.ctx().serialFlash.ApplyUnProtectBlock = false;
    h.nor().setStatusRegisters(0x3C, 0);
    ClearMessages();
    EXPECT_FALSE(h.batchErase({0}));
    // Sector 0 was filled with 00 and left out of the first batch, so FF here would mean that the
    // refused erase ran.
    EXPECT_EQ(h.content()[0], 0x00);
    EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Warning: Block(s) are protected", u"Auto uprotect is disable!",
                                                       u"You may go to \" Config->Flash Options\" to enable unprotect. "}));
}

// ---------------------------------------------------------------------------
// Protection messages and register exports

TEST(QuadFamilies, AnUnprotectAndItsReprotectEndWithOneClosingLine)
{
    struct Case {
        const char* library;
        std::u16string closing;
    };
    // The closing line is compared exactly, and the M25Pxx text ends in three dots where the other
    // two end in one.
    const Case cases[] = {{"chipdrv_w25pxx", u"Unprotecting blocks finish."},
                          {"chipdrv_w25qxx_large", u"Unprotecting blocks finish."},
                          {"chipdrv_m25pxx", u"Unprotecting blocks finish..."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        const Family& f = FamilyOf(c.library);
        DriverHarness h = MakeHarness(f);
        ASSERT_TRUE(h.load(c.library));
        h.ctx().chip.ApplyUnProtectBlock = true;
        h.ctx().serialFlash.ApplyUnProtectBlock = true;
        h.ctx().serialFlash.is_ProtectAfterOperation = true;
        h.nor().setStatusRegisters(0x1C, 0);
        ClearMessages();
        ASSERT_TRUE(h.chipErase());
        // The whole message list is compared, so any line added by the reprotect after the erase
        // would fail the test.
        EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Warning: Block(s) are protected", u"Unprotecting blocks...",
                                                           c.closing}));
    }
}

TEST(QuadFamilies, WriteSR2SendsTheFamilysStatusWrite)
{
    struct Case {
        const char* library;
        std::vector<uint8_t> head;
    };
    // The argument 0x1234 holds status register 1 in its high byte and the second register in its
    // low byte. Most rows send both as 01 12 34; W25Qxx_Large sends only the low byte, as 31 34.
    const Case cases[] = {{"chipdrv_w25pxx", {0x01, 0x12, 0x34}},  {"chipdrv_w25qxx_large", {0x31, 0x34}},
                          {"chipdrv_gt25qxxx", {0x01, 0x12, 0x34}}, {"chipdrv_ace25qxxx", {0x01, 0x12, 0x34}},
                          {"chipdrv_a25lqxxx", {0x01, 0x12, 0x34}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        DriverHarness h = MakeHarness(FamilyOf(c.library));
        ASSERT_TRUE(h.load(c.library));
        h.clearTrace();
        EXPECT_TRUE(h.get(chip::exports::WriteSR2)(0x1234, 0));
        const auto frames = h.chipFrames();
        // Skips status reads (05) and write enables (06) to reach the first frame that carries the
        // register values.
        const auto write = std::find_if(frames.begin(), frames.end(), [](const auto& e) { return e.opcode() != 0x05 && e.opcode() != 0x06; });
        ASSERT_NE(write, frames.end());
        EXPECT_EQ(std::vector<uint8_t>(write->headBytes().begin(), write->headBytes().end()), c.head);
    }
}

TEST(QuadFamilies, TheSecondRegisterReadsByControlRequest)
{
    // This family has no quad step in the table, yet its library still exports the second
    // register's read and the quad-command switch.
    DriverHarness h = MakeHarness(FamilyOf("chipdrv_a25lqxxx"));
    ASSERT_TRUE(h.load("chipdrv_a25lqxxx"));
    h.nor().setStatusRegisters(0, kQE);
    uint8_t value = 0;
    EXPECT_TRUE(h.get(chip::exports::ReadSR2)(&value, 0));
    EXPECT_EQ(value, kQE);
    // The quad-command state is the command library's.
    auto set = h.get(chip::exports::SetEnableQuadCmd);
    auto get = h.get(chip::exports::GetEnableQuadCmd);
    ASSERT_TRUE(set && get);
    EXPECT_FALSE(get(0));
    EXPECT_TRUE(set(true, 0));
    EXPECT_TRUE(get(0));
    // Switched off again at the end, because the state is shared and other tests expect to find it
    // clear.
    EXPECT_TRUE(set(false, 0));
    EXPECT_FALSE(get(0));
}


// ---------------------------------------------------------------------------
// The third status register of W25Q128JW parts (chipdrv_w25pxx): cleared at the
// start of every operation and before every read, then read back until its drive
// strength bits show clear.

constexpr uint8_t kWriteSR3 = 0x11, kReadSR3 = 0x15, kDriveStrength = 0x60;

// A part of class W25Pxx as the chip database files the W25Q128JW (1.8 V), cut to
// a small size, on a programmer supplying 1.8 V.
class W25pxxBench {
public:
    // The member initializer builds the harness first, so the supply call in the body has a
    // programmer to talk to.
    explicit W25pxxBench(const char16_t* type, BusySetup busy = {})
        : h({{Record(type), "", {}, 0}}, emu::ProgrammerModel::Zell, busy)
    {
        Dev_SetTargetVCCorVPP(9, 18, 0);  // 1.8 V
    }
    DriverHarness h;

private:
    // Static, because it runs while the harness member is still being built. The id and size are
    // the same for every type, so tests that pass other names vary only the name.
    static memory_id Record(const char16_t* type)
    {
        auto record = ChipRecord(type, u"W25Pxx", u"chipdrv_w25pxx", 0xEF6018, 0x40000);
        record.Voltage = u"1.8";
        return record;
    }
};

// The third-register frames: each write with the value sent, each read with its answer.
std::vector<std::pair<uint8_t, uint8_t>> ThirdRegisterFrames(const std::vector<emu::TraceEntry>& frames)
{
    std::vector<std::pair<uint8_t, uint8_t>> found;
    for (const auto& f : frames) {
        // FF marks a write without data or a read without an answer. The expected lists hold only
        // 00 and 20, so such a frame cannot match.
        if (f.opcode() == kWriteSR3) found.emplace_back(kWriteSR3, f.headLength >= 2 ? f.head[1] : 0xFF);
        if (f.opcode() == kReadSR3) found.emplace_back(kReadSR3, f.answerLength ? f.answer[0] : 0xFF);
    }
    return found;
}

TEST(W25q128jwThirdRegister, EveryOperationAndReadClearsTheDriveStrengthFirst)
{
    W25pxxBench bench(u"W25Q128JW-IQ");
    DriverHarness& h = bench.h;
    ASSERT_TRUE(h.load("chipdrv_w25pxx"));
    auto& ctx = h.ctx();
    QuadProgrammer(ctx, true);
    // The test needs the bits set at the start; otherwise a driver that wrote nothing would also
    // end with them clear.
    ASSERT_EQ(h.nor().statusRegister3(), kDriveStrength) << "the part as shipped";
    using Sr3 = std::vector<std::pair<uint8_t, uint8_t>>;
    // One write of 00 and one read that shows 00: when the first read-back is good, no further
    // read may follow.
    const Sr3 writeThenRead = {{kWriteSR3, 0x00}, {kReadSR3, 0x00}};

    h.clearTrace();
    ASSERT_TRUE(h.get(chip::exports::StartofOperation)(0));
    auto frames = h.chipFrames();
    EXPECT_EQ(ThirdRegisterFrames(frames), writeThenRead);
    const auto write = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.opcode() == kWriteSR3; });
    ASSERT_NE(write, frames.end());
    auto before = write;
    while (before != frames.begin() && std::prev(before)->opcode() == 0x05) --before;
    // The loop above walks back over status reads, as in 06 05 05 11, to the first 05. The frame
    // before it must exist, since std::prev on begin() is not allowed.
    ASSERT_NE(before, frames.begin());
    EXPECT_EQ(std::prev(before)->opcode(), 0x06) << "write enable before, status reads between";
    EXPECT_TRUE(write->report.startedWork) << "a non-volatile write with its busy time";
    EXPECT_EQ(h.nor().statusRegister3(), 0x00);
    EXPECT_EQ(h.traceFault(), std::nullopt);

    // A round trip: the content right and the register set up again before the read.
    const CAddressRange range{0x3000, 0x5000};
    const auto image = Pattern(range.end - range.start, 7);
    h.setContent(Pattern(0x40000, 8));
    ASSERT_TRUE(h.chipErase());
    h.setImage(image);
    h.setProgramBuffer(image);
    ASSERT_TRUE(h.program(range));
    EXPECT_TRUE(h.verify(range, range));
    // Mask 0xFC drops the busy and write enable bits from the value put back. The drive strength
    // is set again, so beforeRead has something to clear.
    h.nor().setStatusRegisters(h.nor().statusRegister1() & 0xFC, h.nor().statusRegister2(), kDriveStrength);
    h.clearTrace();
    ASSERT_TRUE(h.get(chip::exports::beforeRead)(&ctx, 0));
    EXPECT_EQ(ThirdRegisterFrames(h.chipFrames()), writeThenRead);
    EXPECT_EQ(h.nor().statusRegister3(), 0x00);
    ASSERT_TRUE(h.read(range) && h.get(chip::exports::afterRead)(&ctx, 0));
    EXPECT_EQ(h.readStore(range.end - range.start), image);
    EXPECT_EQ(h.traceFault(), std::nullopt);
}

TEST(W25q128jwThirdRegister, TheReadBackWaitsForTheWriteCycle)
{
    // With the datasheet's busy time the new value shows only when the write has
    // ended: three reads right after it would all see the drive strength set.
    W25pxxBench bench(u"W25Q128JW-IQ", {1.0, {emu::BusyProfile::Kind::Maximum, 0}});
    DriverHarness& h = bench.h;
    ASSERT_TRUE(h.load("chipdrv_w25pxx"));
    h.clearTrace();
    // True needs a read-back with the bits clear, which the part shows only once its busy time is
    // over.
    EXPECT_TRUE(h.get(chip::exports::StartofOperation)(0));
    EXPECT_EQ(h.nor().statusRegister3(), 0x00);
    EXPECT_EQ(h.traceFault(), std::nullopt);
}

TEST(W25q128jwThirdRegister, DriveStrengthThatNeverClearsFailsAfterThreeReads)
{
    W25pxxBench bench(u"W25Q128JW-IM");
    DriverHarness& h = bench.h;
    ASSERT_TRUE(h.load("chipdrv_w25pxx"));
    // One of the two drive strength bits is enough: the read-back is 20h and must count as a
    // failure though 40h is clear.
    h.chip().faults().bitsNeverClear[2] = 0x20;  // DRV0 stays set
    using Sr3 = std::vector<std::pair<uint8_t, uint8_t>>;
    // The value is written once and then only read again, three times in all, before the driver
    // gives up.
    const Sr3 threeReads = {{kWriteSR3, 0x00}, {kReadSR3, 0x20}, {kReadSR3, 0x20}, {kReadSR3, 0x20}};

    h.clearTrace();
    EXPECT_FALSE(h.get(chip::exports::StartofOperation)(0));
    EXPECT_EQ(ThirdRegisterFrames(h.chipFrames()), threeReads);
    h.clearTrace();
    h.renewReadStore(0x100);
    EXPECT_FALSE(h.get(chip::exports::beforeRead)(&h.ctx(), 0));
    const auto frames = h.chipFrames();
    EXPECT_EQ(ThirdRegisterFrames(frames), threeReads);
    // None of the read opcodes 03h, 0Bh or EBh may follow, so beforeRead must not leave data
    // transfers behind its failure.
    EXPECT_EQ(CountOpcode(frames, 0x03) + CountOpcode(frames, 0x0B) + CountOpcode(frames, 0xEB), 0u)
        << "nothing read after the failure";
}

TEST(W25q128jwThirdRegister, OtherPartsSendNoThirdRegisterTraffic)
{
    // The name is matched with regard to case, anywhere in the type name.
    for (const char16_t* type : {u"W25Q16JV-IQ", u"W25Q128JV", u"w25q128jw-iq", u"W25Q128FW"}) {
        SCOPED_TRACE(platform::Utf16ToUtf8(type));
        // All four types run on the same 1.8 V bench with the same id, so the missing traffic can
        // depend only on the name. Both the lower-case spelling and W25Q128JV, one letter away,
        // must be left alone.
        W25pxxBench bench(type);
        DriverHarness& h = bench.h;
        ASSERT_TRUE(h.load("chipdrv_w25pxx"));
        h.clearTrace();
        EXPECT_TRUE(h.get(chip::exports::StartofOperation)(0));
        h.renewReadStore(0x100);
        EXPECT_TRUE(h.get(chip::exports::beforeRead)(&h.ctx(), 0));
        // The read must work without the set-up, and its frames are searched along with those of
        // the two exports.
        EXPECT_TRUE(h.read({0, 0x100}));
        EXPECT_TRUE(ThirdRegisterFrames(h.chipFrames()).empty());
    }
}

}  // namespace
}  // namespace kova::test
