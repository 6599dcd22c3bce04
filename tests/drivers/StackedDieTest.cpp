// The stacked-die plug-ins (chipdrv_w25mxx_large: W25M512JV; chipdrv_w25pxx_large_2die:
// W25Q01JV) against their emulated parts: two dies behind one chip select, each with
// its own registers. Both dies start protected, in 3-byte mode, with different
// quad-enable bits; after every export each die must hold its content and be back
// as found (quad-enable bit, 3-byte mode) and protected as asked, and every piece of
// a transfer must go after a die select of its own die.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "DriverHarness.h"
#include "kova/chipdrv/LargeFlashFamily.h"
#include "kova/emu/StackedNorChip.h"
#include "kova/lib/boardlink.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {
namespace {

constexpr uint8_t kProtected = 0x9C, kQE = 0x02;

struct Part {
    const char* library;
    const char16_t* chipClass;
    const char16_t* type;
    uint32_t id;
    uint32_t size;
    bool dieAddresses;  // W25M: die addresses from 0; W25P: the chip's own
    uint8_t quadWrite;  // 01h SR1 SR2, or 31h SR2
    const char* className;
};

const Part kW25M{"chipdrv_w25mxx_large", u"W25Mxx_Large", u"W25M512JV", 0xEF7119, 64 * MiB, true, 0x01,
                 "CW25Mxx_Large"};
const Part kW25P{"chipdrv_w25pxx_large_2die", u"W25Pxx_Large_2Die", u"W25Q01JV-IQ", 0xEF4021, 128 * MiB, false, 0x31,
                 "CW25Pxx_Large_2Die"};

struct Setup {
    const char* name;
    emu::ProgrammerModel model;
    bool quad;
};
const Setup kVarn{"Varn", emu::ProgrammerModel::Varn, false};
const Setup kZell{"Zell", emu::ProgrammerModel::Zell, false};
const Setup kZellQuad{"ZellQuad", emu::ProgrammerModel::Zell, true};

std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// Application memory 1, wired for four data lines.
DriverHarness MakeHarness(const Part& p, emu::ProgrammerModel model = emu::ProgrammerModel::Zell)
{
    auto record = ChipRecord(p.type, p.chipClass, Wide(p.library), p.id, p.size, 0x1000, 256);
    record.AddrWidth = 4;
    return DriverHarness({{record, "", {}, 0}}, model);
}

// The test's part: bound, automatic unprotect on, both dies protected and in 3-byte
// mode; with quad I/O, quad opcodes in the command table (so that a die without its
// quad-enable bit ignores them) and die 1 found with the bit set, die 0 without.
class Stack {
public:
    Stack(const Part& thePart, const Setup& theSetup)
        : part(thePart), setup(theSetup), h(MakeHarness(thePart, theSetup.model))
    {
        EXPECT_TRUE(h.load(part.library));
        auto& ctx = h.ctx();
        ctx.serialFlash.ApplyUnProtectBlock = true;
        ctx.chip.ApplyUnProtectBlock = true;
        ctx.serialFlash.is_ProtectAfterOperation = true;
        ctx.serialFlash.is_EnReadQuadIO = setup.quad;
        ctx.serialFlash.is_EnWriteQuadIO = setup.quad;
        if (setup.quad) {
            EXPECT_TRUE(Dev_SetIOMode(3, 0));
            auto& t = ctx.serialFlash.SerialFlashCmdTable;
            t.ReadCom = part.dieAddresses ? 0x6C : 0x6B;
            t.WriteCom = part.dieAddresses ? 0x34 : 0x32;
        }
        for (size_t d = 0; d < 2; ++d) die(d).setStatusRegisters(kProtected, setup.quad && d == 1 ? kQE : 0);
    }

    emu::StackedNorChip& chip() { return dynamic_cast<emu::StackedNorChip&>(h.chip()); }
    emu::SerialNorChip& die(size_t d) { return chip().die(d); }
    uint32_t dieSize() const { return part.size / 2; }
    std::span<const uint8_t> content() { return h.chip().content(); }

    // Each die as found: quad-enable bit, 3-byte mode, protected (or not, as asked).
    void expectDiesAsFound(const char* step, bool protectedAfter = true)
    {
        for (size_t d = 0; d < 2; ++d) {
            SCOPED_TRACE(std::string(step) + ", die " + std::to_string(d));
            EXPECT_EQ(die(d).statusRegister2() & kQE, setup.quad && d == 1 ? kQE : 0) << "quad-enable bit as found";
            EXPECT_FALSE(die(d).fourByteMode());
            EXPECT_EQ(die(d).statusRegister1() & kProtected, protectedAfter ? kProtected : 0);
        }
    }

    // The transfer's pieces from the trace: the die last selected before each set-up
    // packet and the set-up's range.
    std::vector<std::tuple<int, uint32_t, uint32_t>> pieces()
    {
        std::vector<std::tuple<int, uint32_t, uint32_t>> found;
        int die = -1;
        for (const auto& e : h.programmer().trace()) {
            if (e.kind == emu::TraceEntry::Kind::ChipFrame && e.opcode() == emu::StackedNorChip::kDieSelect &&
                e.headLength == 2 && !e.refused())
                die = e.head[1];
            if (e.kind == emu::TraceEntry::Kind::Setup &&
                (e.request == wire::kNorRead || e.request == wire::kNorWrite) && e.headLength >= 8) {
                const auto start = wire::ByteReader(e.headBytes().subspan(0, 4)).u32();
                const auto end = wire::ByteReader(e.headBytes().subspan(4, 4)).u32();
                found.emplace_back(die, start, end);
                die = -1;  // the next piece selects again
            }
        }
        return found;
    }

    // The pieces a range must give: per die and 16 MB window, in the addresses the
    // family sends.
    std::vector<std::tuple<int, uint32_t, uint32_t>> expectedPieces(CAddressRange range) const
    {
        std::vector<std::tuple<int, uint32_t, uint32_t>> expected;
        for (const auto& p : chipdrv::SplitDies(range, part.size, 2))
            for (const auto& w : chipdrv::SplitWindows(p.range)) {
                const uint32_t base = part.dieAddresses ? 0 : p.dieBase;
                expected.emplace_back(int(p.die), w.start + base, w.end + base);
            }
        return expected;
    }

    const Part& part;
    const Setup& setup;
    DriverHarness h;
};

struct RoundTripCase {
    const Part* part;
    const Setup* setup;
    const char* rangeName;
    CAddressRange range;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.part->library << "_" << c.setup->name << "_" << c.rangeName; }

class StackedRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(StackedRoundTrip, ProgramVerifyReadBlankCheckOnTheRightDieAndEachDieLeftAsFound)
{
    const auto& c = GetParam();
    Stack s(*c.part, *c.setup);
    auto& h = s.h;
    const CAddressRange range = c.range;
    const uint32_t length = range.end - range.start;
    // The stored trace keeps the last 64 K entries: a long program's set-up packets
    // are gone by its end (its pieces are checked on the short ranges).
    const bool shortRange = length <= 0x100000;

    const auto image = Pattern(length, 11);
    h.setProgramBuffer(image);
    h.clearTrace();
    ASSERT_TRUE(h.program(range));
    EXPECT_EQ(h.traceFault(), std::nullopt);
    if (shortRange) {
        EXPECT_EQ(s.pieces(), s.expectedPieces(range)) << "a die select before every piece";
    }
    s.expectDiesAsFound("program");
    {
        const auto content = s.content();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + range.start)) << "each die's content";
        if (range.start > 0) {
            EXPECT_EQ(content[range.start - 1], 0xFF);
        }
        if (range.end < content.size()) {
            EXPECT_EQ(content[range.end], 0xFF);
        }
    }
    EXPECT_EQ(h.ctx().chip.getProgress(), 100);

    h.setProgramBuffer({});
    h.setImage(image);
    h.ctx().runtime.OperationRange = range;
    for (const char* step : {"verify", "read", "blank check"}) {
        SCOPED_TRACE(step);
        h.clearTrace();
        bool ok = false;
        if (std::string(step) == "verify") ok = h.verify(range, range);
        if (std::string(step) == "read") ok = h.read(range);
        if (std::string(step) == "blank check") ok = !h.blankCheck(range);
        EXPECT_TRUE(ok);
        EXPECT_EQ(h.traceFault(), std::nullopt);
        if (std::string(step) != "blank check") {
            EXPECT_EQ(s.pieces(), s.expectedPieces(range));
        }
        s.expectDiesAsFound(step);
    }
    h.ctx().chip.setProgress(0);
    EXPECT_TRUE(h.read(range));
    EXPECT_EQ(h.readStore(length), image);
}

std::vector<RoundTripCase> RoundTripCases()
{
    std::vector<RoundTripCase> cases;
    for (const Part* p : {&kW25M, &kW25P}) {
        const uint32_t upper = p->size / 2 + 0x1000000;  // the second window of die 1
        for (const Setup* s : {&kVarn, &kZell, &kZellQuad}) {
            cases.push_back({p, s, "InsideAnUpperDieWindow", {upper + 0x1000, upper + 0x3000}});
            cases.push_back({p, s, "EndingOnAWindowBoundary", {0x800000, 0x1000000}});
            cases.push_back({p, s, "AcrossTheDieBoundary", {p->size / 2 - 0x1000, p->size / 2 + 0x1000}});
        }
    }
    // The whole chip once per programmer model and quad setting for the W25M, once
    // for the W25P (128 MB).
    for (const Setup* s : {&kVarn, &kZell, &kZellQuad}) cases.push_back({&kW25M, s, "WholeChip", {0, kW25M.size}});
    cases.push_back({&kW25P, &kVarn, "WholeChip", {0, kW25P.size}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Parts, StackedRoundTrip, ::testing::ValuesIn(RoundTripCases()), [](const auto& instance) {
    const auto& c = instance.param;
    return std::string(c.part->library) + "_" + c.setup->name + "_" + c.rangeName;
});

// ---------------------------------------------------------------------------
// Erases

class StackedErase : public ::testing::TestWithParam<const Part*> {};

TEST_P(StackedErase, ABatchEraseReachesTheDieOfEachSectorInFourByteMode)
{
    const Part& p = *GetParam();
    Stack s(p, kZell);
    auto& h = s.h;
    h.setContent(std::vector<uint8_t>(p.size, 0x00));
    // An operation that ends on die 1 first.
    EXPECT_TRUE(h.blankCheck({p.size - 0x1000, p.size}) == false);
    EXPECT_EQ(s.chip().activeDie(), 1u);

    // Below the die boundary, above 16 MB (a 4-byte address), and in the upper half
    // (on a 128 MB part a sector at 0x4000000 and one further up).
    const std::vector<uint32_t> sectors{0x1010000, 0x20000, p.size / 2, p.size / 2 + 0x1030000};
    h.clearTrace();
    ASSERT_TRUE(h.batchErase(sectors));
    EXPECT_EQ(h.traceFault(), std::nullopt);
    s.expectDiesAsFound("batch erase");
    const auto content = s.content();
    for (uint32_t a = 0; a < p.size; a += 0x10000) {
        const bool erased = std::find(sectors.begin(), sectors.end(), a) != sectors.end();
        ASSERT_EQ(content[a], erased ? 0xFF : 0x00) << std::hex << a;
        ASSERT_EQ(content[a + 0xFFFF], erased ? 0xFF : 0x00) << std::hex << a;
    }
    // The erase instructions: D8 with four address bytes, die addresses or the
    // chip's own as the family sends them.
    std::vector<uint32_t> sent;
    for (const auto& f : h.chipFrames())
        if (f.opcode() == 0xD8) sent.push_back(f.address(4));
    std::vector<uint32_t> expected;
    for (uint32_t a : sectors) expected.push_back(p.dieAddresses && a >= p.size / 2 ? a - p.size / 2 : a);
    EXPECT_EQ(sent, expected);

    EXPECT_TRUE(h.batchErase({})) << "an empty list";
    h.clearTrace();
    EXPECT_FALSE(h.batchErase({0x10000, p.size})) << "a sector past the chip's end";
    EXPECT_TRUE(h.chipFrames().empty());
}

TEST_P(StackedErase, AChipEraseErasesBothDiesAndBothHalvesAreBlank)
{
    const Part& p = *GetParam();
    Stack s(p, kZellQuad);
    auto& h = s.h;
    auto content = std::vector<uint8_t>(p.size, 0xFF);
    content[0x100] = content[p.size / 2 + 0x100] = content[p.size - 1] = 0x00;
    h.setContent(content);
    ClearMessages();
    h.clearTrace();
    ASSERT_TRUE(h.chipErase());
    EXPECT_EQ(h.traceFault(), std::nullopt);
    EXPECT_EQ(CountOpcode(h.chipFrames(), 0xC7), 2u);
    s.expectDiesAsFound("chip erase");
    EXPECT_TRUE(h.blankCheck({0, p.size / 2}));
    EXPECT_TRUE(h.blankCheck({p.size / 2, p.size}));
    s.expectDiesAsFound("blank check");
    // Per die: the warning and the unprotect before its erase, the closing text
    // after its protecting write.
    const std::vector<std::u16string> texts{u"Warning: Block(s) are protected", u"Unprotecting blocks...",
                                            u"Unprotecting blocks finish..."};
    std::vector<std::u16string> expected;
    for (int d = 0; d < 2; ++d) expected.insert(expected.end(), texts.begin(), texts.end());
    EXPECT_EQ(Messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Parts, StackedErase, ::testing::Values(&kW25M, &kW25P),
                         [](const auto& instance) { return std::string(instance.param->library); });

// ---------------------------------------------------------------------------
// Protection, verify range, early stop, read file, status registers

TEST(StackedDie, WithoutReprotectAWrittenDieIsLeftUnprotectedAndNoClosingTextIsSent)
{
    Stack s(kW25M, kZell);
    auto& h = s.h;
    h.ctx().serialFlash.is_ProtectAfterOperation = false;
    h.setProgramBuffer(Pattern(0x1000, 3));
    ClearMessages();
    ASSERT_TRUE(h.program({0x2001000, 0x2002000}));
    EXPECT_EQ(s.die(0).statusRegister1() & kProtected, kProtected) << "die 0 was not written";
    EXPECT_EQ(s.die(1).statusRegister1() & kProtected, 0);
    EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Warning: Block(s) are protected", u"Unprotecting blocks..."}));

    // Automatic unprotect off: the two texts, false, nothing written.
    h.ctx().serialFlash.ApplyUnProtectBlock = false;
    ClearMessages();
    h.clearTrace();
    EXPECT_FALSE(h.program({0x1000, 0x2000}));
    EXPECT_TRUE(ArrayChanges(h.chipFrames()).empty());
    EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Warning: Block(s) are protected", u"Auto uprotect is disable!",
                                                       u"You may go to \" Config->Flash Options\" to enable unprotect. "}));
}

TEST(StackedDie, VerifyComparesInsideTheOperationRangeAndBlankCheckStopsEarly)
{
    Stack s(kW25M, kZell);
    auto& h = s.h;
    auto content = Pattern(0x20000, 4);
    h.setContent(content);
    h.ctx().runtime.OperationRange = {0x1000, 0x20000};
    h.setImage(std::vector<uint8_t>(content.begin() + 0x1000, content.end()));
    EXPECT_TRUE(h.verify({0, 0x20000}, {0x5000, 0x6000})) << "the third argument has no effect";
    s.expectDiesAsFound("verify");
    content[0x1FFFF] ^= 0x01;
    h.setContent(content);
    EXPECT_FALSE(h.verify({0, 0x20000}, {0, 0x20000}));
    s.expectDiesAsFound("failed verify");

    // A byte in the first window: the check ends there, at 100 %.
    h.ctx().chip.setProgress(0);
    h.clearTrace();
    EXPECT_FALSE(h.blankCheck({0, 0x3000000}));
    EXPECT_EQ(h.ctx().chip.getProgress(), 100);
    EXPECT_EQ(s.pieces().size(), 1u);
    s.expectDiesAsFound("blank check");
}

TEST(StackedDie, AReadToAFileTakesTheNextFreeNumberedName)
{
    Stack s(kW25P, kZell);
    auto& h = s.h;
    auto content = std::vector<uint8_t>(kW25P.size, 0xFF);
    const auto bytes = Pattern(0x2000, 5);
    std::copy(bytes.begin(), bytes.end(), content.begin() + 0x4000000);
    h.setContent(content);
    ScratchFolder folder;
    std::ofstream(folder.path() / "dump.bin") << "a";
    std::ofstream(folder.path() / "dump(1).bin") << "b";
    h.ctx().is_EditSaveChipMem = true;
    h.ctx().readToFilePath[0] = (folder.path() / "dump.bin").u16string();
    h.renewReadStore(0x2000);
    auto fn = h.get(chip::exports::RangeRead);
    CAddressRange range{0x4000000, 0x4002000};
    ASSERT_TRUE(fn(&h.ctx(), &range, 0));
    const auto used = folder.path() / "dump(2).bin";
    EXPECT_EQ(std::u16string(h.ctx().readToFileName[0].data()), used.u16string());
    std::ifstream in(used, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}), bytes);
    EXPECT_EQ(h.readStore(0x2000), std::vector<uint8_t>(0x2000, 0x5A)) << "nothing in the read store";

    // A file that cannot be created: false before any chip traffic.
    h.ctx().readToFilePath[0] = (folder.path() / "missing" / "dump.bin").u16string();
    h.clearTrace();
    EXPECT_FALSE(fn(&h.ctx(), &range, 0));
    EXPECT_TRUE(h.chipFrames().empty());
}

TEST(StackedDie, PiecesThatAreNoWholeNumberOfUnitsMoveEveryByte)
{
    for (const Part* p : {&kW25M, &kW25P}) {
        SCOPED_TRACE(p->library);
        Stack s(*p, kZell);
        auto& h = s.h;
        const CAddressRange range{p->size / 2 - 300, p->size / 2 + 700};  // 300 bytes on die 0, 700 on die 1
        const auto image = Pattern(1000, 12);
        h.setProgramBuffer(image);
        ASSERT_TRUE(h.program(range));
        ASSERT_TRUE(h.read(range));
        EXPECT_EQ(h.readStore(1000), image);
        const auto content = s.content();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + range.start));
    }
}

TEST(StackedDie, BadRangesAreRefusedBeforeAnyChipTraffic)
{
    for (const Part* p : {&kW25M, &kW25P}) {
        SCOPED_TRACE(p->library);
        Stack s(*p, kZell);
        auto& h = s.h;
        h.setProgramBuffer(Pattern(0x1000, 6));
        h.setImage(Pattern(0x1000, 6));
        h.clearTrace();
        EXPECT_FALSE(h.program({0x1000, 0x1000})) << "empty";
        CAddressRange reversed{0x2000, 0x1000};
        EXPECT_FALSE(h.get(chip::exports::RangeRead)(&h.ctx(), &reversed, 0)) << "reversed";
        EXPECT_FALSE(h.verify({p->size - 0x100, p->size + 0x100}, {0, 0})) << "past the end";
        EXPECT_FALSE(h.blankCheck({0x10, 0x10}));
        EXPECT_TRUE(h.chipFrames().empty());
    }
}

TEST(StackedDie, TheW25MLibraryHasNoStatusRegisterExports)
{
    Stack s(kW25M, kZell);
    for (const char* name : {"Chip_ReadSR", "Chip_WriteSR", "Chip_ReadSR2", "Chip_WriteSR2"})
        EXPECT_EQ(s.h.library().symbol(name), nullptr) << name;
    EXPECT_NE(s.h.library().symbol("Chip_RangeBlankCheck"), nullptr);
    EXPECT_NE(s.h.library().symbol("Chip_Exit"), nullptr);
}

TEST(StackedDie, TheW25PStatusRegisterExportsReachTheSelectedDie)
{
    Stack s(kW25P, kZell);
    auto& h = s.h;
    uint8_t value = 0;
    ASSERT_TRUE(h.get(chip::exports::ReadSR2)(&value, 0));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(h.get(chip::exports::WriteSR2)(kQE, 0));
    EXPECT_EQ(s.die(0).statusRegister2() & kQE, kQE);
    EXPECT_EQ(CountOpcode(h.chipFrames(), 0x31), 1u);
    ASSERT_TRUE(h.get(chip::exports::ReadSR2)(&value, 0));
    EXPECT_EQ(value & kQE, kQE);
    ASSERT_TRUE(h.get(chip::exports::ReadSR)(&value, 0));
    EXPECT_EQ(value & kProtected, kProtected);
}

// ---------------------------------------------------------------------------
// Failure injection

// The control requests of a program of `range` up to its first die select, from
// a run on a part of its own.
unsigned RequestsUpToTheDieSelect(const Part& p, CAddressRange range)
{
    Stack s(p, kZell);
    s.h.setProgramBuffer(Pattern(range.end - range.start, 7));
    s.h.clearTrace();
    EXPECT_TRUE(s.h.program(range));
    unsigned requests = 0;
    for (const auto& e : s.h.programmer().trace()) {
        if (e.kind == emu::TraceEntry::Kind::ChipFrame && e.opcode() == emu::StackedNorChip::kDieSelect) break;
        if (e.kind != emu::TraceEntry::Kind::ChipFrame) ++requests;
    }
    return requests;
}

TEST(StackedDieFaults, ARefusedDieSelectFailsTheOperationBeforeAnyWrite)
{
    for (const Part* p : {&kW25M, &kW25P}) {
        SCOPED_TRACE(p->library);
        const CAddressRange range{p->size / 2, p->size / 2 + 0x2000};
        const unsigned before = RequestsUpToTheDieSelect(*p, range);
        Stack s(*p, kZell);
        auto& h = s.h;
        h.setProgramBuffer(Pattern(0x2000, 7));
        h.clearTrace();
        h.programmer().failNthControlRequest(before);  // the die select's own request
        EXPECT_FALSE(h.program(range));
        EXPECT_EQ(s.chip().activeDie(), 0u);
        EXPECT_TRUE(ArrayChanges(h.chipFrames()).empty());
        EXPECT_EQ(h.content()[p->size / 2], 0xFF);
        EXPECT_EQ(h.content()[0], 0xFF);
        s.expectDiesAsFound("refused die select");
    }
}

TEST(StackedDieFaults, AQuadEnableBitThatNeverSetsFailsBeforeTheTransferAndPutsTheDieBack)
{
    Stack s(kW25M, kZellQuad);
    auto& h = s.h;
    s.die(0).faults().bitsNeverSet[1] = kQE;
    h.setProgramBuffer(Pattern(0x1000, 8));
    EXPECT_FALSE(h.program({0x1000, 0x2000}));
    EXPECT_EQ(h.content()[0x1000], 0xFF);
    s.expectDiesAsFound("program");
    h.setImage(std::vector<uint8_t>(0x1000, 0xFF));
    h.ctx().runtime.OperationRange = {0x1000, 0x2000};
    EXPECT_FALSE(h.verify({0x1000, 0x2000}, {0x1000, 0x2000}));
    s.expectDiesAsFound("verify");
}

TEST(StackedDieFaults, ABulkFailureAtPacketKFailsAndProtectsTheDieAgain)
{
    for (const Part* p : {&kW25M, &kW25P}) {
        SCOPED_TRACE(p->library);
        Stack s(*p, kZellQuad);
        auto& h = s.h;
        const uint32_t from = p->size / 2 - 0x10000;
        h.setProgramBuffer(Pattern(0x20000, 9));
        // A packet on die 1, after die 0's part was done.
        h.programmer().failNthBulkPacket(p->dieAddresses ? 3 : 0x100 + 2);
        EXPECT_FALSE(h.program({from, from + 0x20000}));
        s.expectDiesAsFound("failed program");
        h.ctx().runtime.OperationRange = {from, from + 0x20000};
        h.setImage(Pattern(0x20000, 9));
        h.programmer().failNthBulkPacket(0x100 + 5);  // a read packet on die 1
        EXPECT_FALSE(h.verify({from, from + 0x20000}, {from, from + 0x20000}));
        s.expectDiesAsFound("failed verify");
    }
}

TEST(StackedDieFaults, AStuckBusyDieFailsTheEraseWithinTheTimeout)
{
    Stack s(kW25P, kZell);
    auto& h = s.h;
    s.die(1).faults().stuckBusy = true;
    const auto before = platform::Now();
    EXPECT_FALSE(h.chipErase());
    EXPECT_LE(platform::Now() - before, std::chrono::seconds(4 * h.record().Timeout));
    EXPECT_EQ(s.die(0).statusRegister1() & kProtected, kProtected) << "die 0 erased and protected again";
}

}  // namespace
}  // namespace kova::test
