// Failures injected into the emulated programmer and chip, seen through the
// plug-ins' exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "DriverHarness.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/usblink.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {
namespace {

constexpr uint32_t kFailureSize = 0x80000;  // eight bulk packets

// The default part of these tests. ConnectionClosed and ExportGuards hand this same record to
// every plug-in, whatever family it belongs to, because they look at guards and traffic and not at
// the part.
ChipSetup Template(uint32_t size = kFailureSize)
{
    return {ChipRecord(u"A25L040", u"A25Lxxx", u"chipdrv_a25lxxx", 0x373013, size), "", {}, 3};
}

double SecondsSince(platform::Clock::time_point start)
{
    return std::chrono::duration<double>(platform::Now() - start).count();
}

TEST(Failure, AChipStuckInWriteInProgressFailsWithinTheRecordTimeout)
{
    // The fault is switched on only after the load, so binding still sees a chip that answers
    // normally. The lower bound on the time proves that the erase really waited, and the upper
    // bound that it gave up after a single timeout.
    DriverHarness h({Template()});
    ASSERT_TRUE(h.load("chipdrv_a25lxxx"));
    h.chip().faults().stuckBusy = true;  // the erase never finishes
    const auto start = platform::Now();
    EXPECT_FALSE(h.chipErase());
    EXPECT_GE(SecondsSince(start), 5.0);  // the record's Timeout
    EXPECT_LT(SecondsSince(start), 6.0);

    // Still busy: the program gets no write enable and writes nothing.
    h.setProgramBuffer(Pattern(kFailureSize, 2));
    EXPECT_FALSE(h.program(h.wholeChip()));
    // The chip is still all FF although the buffer holds a pattern, so not even the first page was
    // written.
    EXPECT_EQ(h.content(), std::vector<uint8_t>(kFailureSize, 0xFF));
}

// A status write that never finishes: the protect step waits the record's Timeout
// for it and fails, without reporting the unprotect as finished.
TEST(Failure, AnUnprotectWhoseStatusWriteNeverFinishesFailsAtTheTimeout)
{
    DriverHarness h({Template()});
    ASSERT_TRUE(h.load("chipdrv_a25lxxx"));
    AllowUnprotect(h.ctx(), true);
    // Protect bits have to be set, or the erase would have nothing to lift and would never reach
    // the status write under test.
    h.nor().setStatusRegisters(0x1C, 0);
    h.chip().faults().stuckBusy = true;
    // Messages from loading are dropped, so the counts below belong to this erase alone.
    ClearMessages();
    const auto start = platform::Now();
    EXPECT_FALSE(h.chipErase());
    // With the record's Timeout of 5 seconds, two waits in a row give the lower bound of 10.
    EXPECT_GE(SecondsSince(start), 10.0) << "the status write's wait, then the settle wait";
    const auto said = Messages();
    EXPECT_GE(std::count(said.begin(), said.end(), u"Unprotecting blocks..."), 1);
    EXPECT_EQ(std::count(said.begin(), said.end(), u"Unprotecting blocks finish..."), 0);
}

// Block protection that a status write cannot lift: no erase or program follows.
struct StuckProtection {
    ChipSetup chip;
    const char* library;
    // Puts the chip into its stuck state. The test calls it after loading the plug-in and storing
    // the content, and clears the trace afterwards, so traffic made here is not mistaken for the
    // plug-in's.
    std::function<void(DriverHarness&)> jam;
    const char* name = nullptr;  // the case's name when the library has two rows
};

void PrintTo(const StuckProtection& s, std::ostream* os) { *os << (s.name ? s.name : s.library); }

// Protect bits set that never clear again.
std::function<void(DriverHarness&)> BitsThatStay(uint8_t bits)
{
    // Captured by value, because the returned function is stored in the table and runs long after
    // this call has ended.
    return [bits](DriverHarness& h) {
        h.nor().setStatusRegisters(bits, 0);
        h.chip().faults().bitsNeverClear[0] = bits;
    };
}

ChipSetup Part(std::u16string chipClass, uint32_t id)
{
    return {ChipRecord(u"PART", std::move(chipClass), u"", id, kFailureSize), "", {}, 3};
}

// The mask is the set of protect bits that must refuse to clear: 0x1C is bits 2 to 4, and the 0x3C
// of chipdrv_pm25wxxx adds bit 5. Two rows use chipdrv_a25lxxx, so the second one carries a name
// of its own to keep the test names unique.
const StuckProtection kStuck[] = {
    {Template(), "chipdrv_a25lxxx", BitsThatStay(0x1C)},
    {Part(u"FM25Qxx", 0xA14013), "chipdrv_fm25qxx", BitsThatStay(0x1C)},
    {Part(u"PM25LVxxx", 0x9D4013), "chipdrv_pm25wxxx", BitsThatStay(0x3C)},
    {Part(u"AT25FSxxx", 0x1F6604), "chipdrv_at25fsxxx", BitsThatStay(0x1C)},
    {Part(u"TS25Lxx_0A", 0x5E4013), "chipdrv_ts25lxx_0a", BitsThatStay(0x1C)},
    // The status write that would lift the protection never finishes.
    {{ChipRecord(u"A25L040", u"A25Lxxx", u"chipdrv_a25lxxx", 0x373013, kFailureSize), "", {}, 3},
     "chipdrv_a25lxxx",
     [](DriverHarness& h) {
         h.nor().setStatusRegisters(0x1C, 0);
         h.chip().faults().stuckBusy = true;
     },
     "a25lxxx_busy_after_the_status_write"},
    // Sector protection locked (SPRL) while WP# is low: the global unprotect is refused.
    {{ChipRecord(u"AT25DF041A", u"ATXPxxx", u"chipdrv_atxpxxx", 0x1F4401, kFailureSize), "", {}, 3},
     "chipdrv_atxpxxx",
     [](DriverHarness& h) {
         // 0xBC is 0x80 | 0x3C, where the top bit is SPRL. The lock consists of this bit together
         // with the low WP# pin set on the next line, so the row needs both.
         TQ_WriteSR(0xBC, 0);  // every sector protected, SPRL set
         h.chip().setWriteProtectPin(false);
     }},
};

class ProtectionThatWillNotClear : public ::testing::TestWithParam<StuckProtection> {};

TEST_P(ProtectionThatWillNotClear, FailsBeforeAnyEraseOrProgram)
{
    const auto& s = GetParam();
    DriverHarness h({s.chip});
    ASSERT_TRUE(h.load(s.library));
    AllowUnprotect(h.ctx(), true);
    const auto before = Pattern(kFailureSize, 3);
    // The content and the program buffer use different pattern seeds, 3 and 4, so a program that
    // slipped through would show in the final comparison.
    h.setContent(before);
    s.jam(h);
    h.clearTrace();
    EXPECT_FALSE(h.chipErase());
    h.setProgramBuffer(Pattern(kFailureSize, 4));
    EXPECT_FALSE(h.program(h.wholeChip()));
    // The trace is not cleared between the two calls, so this covers both the erase and the
    // program. It catches an erase or program command that the protected chip ignored, which the
    // content check below would miss.
    EXPECT_TRUE(ArrayChanges(h.chipFrames()).empty());
    EXPECT_EQ(h.content(), before);
}

INSTANTIATE_TEST_SUITE_P(Stuck, ProtectionThatWillNotClear, ::testing::ValuesIn(kStuck), [](const auto& instance) {
    return std::string(instance.param.name ? instance.param.name : instance.param.library);
});

TEST(Failure, ABulkFailureAtPacketKStopsTheProgramThere)
{
    DriverHarness h({Template()});
    ASSERT_TRUE(h.load("chipdrv_a25lxxx"));
    AllowUnprotect(h.ctx(), true);
    // Starts protected, so that a program which ran to its end would have protection to restore.
    // The single status write counted below is the one that lifts it.
    h.nor().setStatusRegisters(0x1C, 0);
    const auto image = Pattern(kFailureSize, 5);
    h.setProgramBuffer(image);
    h.clearTrace();
    h.programmer().failNthBulkPacket(3);
    EXPECT_FALSE(h.program(h.wholeChip()));

    // Packets 1 and 2 arrived; nothing after them.
    const uint32_t arrived = 2 * kova::chiplink::kBulkPacketBytes;
    // kFailureSize is eight packets, so a packet is 0x80000 / 8 = 0x10000 bytes. With the third
    // one failing, 0 to 0x1FFFF must hold the image and everything from 0x20000 on must still be
    // FF.
    const auto c = h.content();
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + arrived, c.begin()));
    EXPECT_TRUE(std::all_of(c.begin() + arrived, c.end(), [](uint8_t b) { return b == 0xFF; }));
    // The first failure ends the export: protection is not set again.
    EXPECT_EQ(StatusWrites(h.chipFrames()).size(), 1u);

    // Armed again for the other direction: a read that loses its second packet has to report
    // failure even though the first one arrived.
    h.programmer().failNthBulkPacket(2);
    EXPECT_FALSE(h.read(h.wholeChip()));
}

TEST(Failure, ABulkFailureStopsTheOwnPageLoopOfTheMx25l2026)
{
    const uint32_t size = 0x40000;
    DriverHarness h({{ChipRecord(u"MX25L2026", u"MX25L2026", u"chipdrv_mx25l2026", 0xC22012, size), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_mx25l2026"));
    AllowUnprotect(h.ctx(), true);
    const auto image = Pattern(0x1000, 6);
    h.setProgramBuffer(image);
    // This plug-in sends each 256-byte page as a bulk packet of its own. The range of 0x1000 bytes
    // is 16 pages, and failing the fifth leaves 4 * 256 = 0x400 bytes written and the rest FF.
    h.programmer().failNthBulkPacket(5);
    EXPECT_FALSE(h.program({0, 0x1000}));
    const auto c = h.content();
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 4 * 256, c.begin()));
    EXPECT_TRUE(std::all_of(c.begin() + 4 * 256, c.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Every plug-in, with the programmer unplugged: every operation fails with no
// message and no chip traffic.
const char* const kFailingLibraries[] = {
    "chipdrv_a25lxxx", "chipdrv_pm25wxxx",   "chipdrv_fm25qxx",       "chipdrv_w25bxx",  "chipdrv_at25fsxxx",
    "chipdrv_fm25fxx", "chipdrv_brenmoor",   "chipdrv_mx25lxxx_pp32", "chipdrv_s33",     "chipdrv_at25fxxx",
    "chipdrv_atxpxxx", "chipdrv_ts25lxx_0a", "chipdrv_ts25lxx",       "chipdrv_m45pexx", "chipdrv_le25fwxxx",
    "chipdrv_mcf",     "chipdrv_ice65",      "chipdrv_mx25l2026",
};

class ConnectionClosed : public ::testing::TestWithParam<const char*> {};

TEST_P(ConnectionClosed, NoOperationReachesTheChip)
{
    DriverHarness h({Template()});
    ASSERT_TRUE(h.load(GetParam()));
    AllowUnprotect(h.ctx(), true);
    // With quad I/O off, the read preparation would have nothing to send and its silence would
    // prove nothing. Both flags are on so that the calls before and after a read have a reason to
    // talk to the chip.
    h.ctx().serialFlash.is_EnReadQuadIO = true;
    h.ctx().serialFlash.is_EnWriteQuadIO = true;
    // Image and program buffer hold the same pattern, so a verify failure cannot be put down to
    // differing data.
    h.setImage(Pattern(kFailureSize, 7));
    h.setProgramBuffer(Pattern(kFailureSize, 7));
    h.programmer().unplug();
    // An assertion that ends the test, because the checks below mean nothing while the link is
    // still open.
    ASSERT_FALSE(CUSB_IsOpen(false));
    // Cleared after the unplug, so that the traffic and messages of loading do not count against
    // the operations.
    h.clearTrace();
    ClearMessages();

    const auto whole = h.wholeChip();
    EXPECT_FALSE(h.chipErase());
    EXPECT_FALSE(h.program(whole));
    EXPECT_FALSE(h.verify(whole, whole));
    EXPECT_FALSE(h.read(whole));
    EXPECT_FALSE(h.batchErase({0, 0x10000}));
    // Looked up first because not every plug-in exports it. The export takes a pointer to a range
    // it may change, hence the copy of the const whole-chip range.
    if (auto blank = h.get(chip::exports::RangeBlankCheck)) {
        CAddressRange range = whole;
        EXPECT_FALSE(blank(&h.ctx(), &range, 0));
    }
    uint8_t sr = 0;
    EXPECT_FALSE(h.get(chip::exports::ReadSR)(&sr, 0));
    EXPECT_FALSE(h.get(chip::exports::WriteSR)(0, 0));
    // The results of these two are left unchecked, since plug-ins differ in whether the read
    // preparation tests the connection. Only their silence counts here, through the empty trace at
    // the end.
    h.get(chip::exports::beforeRead)(&h.ctx(), 0);
    h.get(chip::exports::afterRead)(&h.ctx(), 0);

    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(h.programmer().trace().empty());
}

INSTANTIATE_TEST_SUITE_P(AllPlain, ConnectionClosed, ::testing::ValuesIn(kFailingLibraries),
                         [](const auto& instance) { return std::string(instance.param); });

// The exports that test the family object, per plug-in: after Chip_Exit they
// return false without a word to the chip; the others still reach it.
enum GuardedExport : unsigned {
    // Each value is a separate bit, so that a row can combine them into one mask.
    kBeforeRead = 1,
    kVerify = 2,
    kBlankCheck = 4,
    kChipErase = 8,
    kProgram = 16,
    kBatchErase = 32,
};
// 2 + 4 + 8 + 16 = 30. Batch erase and the read preparation are left out, because only some
// families guard them; those rows add the bits themselves.
constexpr unsigned kTemplateObjectGuards = kVerify | kBlankCheck | kChipErase | kProgram;

struct Guards {
    const char* library;
    unsigned object;              // exports that test the family object
    // Separate from the object mask, because it describes the read preparation with the family
    // object present and the programmer gone. For chipdrv_le25fwxxx the two differ: the call
    // returns true after Chip_Exit, as its mask lacks kBeforeRead, but false once the programmer
    // is unplugged.
    bool beforeReadTestsConnection;
};

void PrintTo(const Guards& g, std::ostream* os) { *os << g.library; }

// chipdrv_m45pexx has no Chip_Exit and the one of chipdrv_mcf keeps the object.
const Guards kGuards[] = {
    {"chipdrv_a25lxxx", kTemplateObjectGuards, false},
    {"chipdrv_pm25wxxx", kTemplateObjectGuards | kBeforeRead | kBatchErase, true},
    {"chipdrv_fm25qxx", kTemplateObjectGuards, false},
    {"chipdrv_w25bxx", kTemplateObjectGuards | kBeforeRead | kBatchErase, true},
    {"chipdrv_at25fsxxx", kTemplateObjectGuards, false},
    {"chipdrv_fm25fxx", kTemplateObjectGuards, false},
    {"chipdrv_brenmoor", kTemplateObjectGuards, false},
    {"chipdrv_mx25lxxx_pp32", kTemplateObjectGuards | kBatchErase, false},
    {"chipdrv_s33", kTemplateObjectGuards | kBeforeRead | kBatchErase, true},
    {"chipdrv_at25fxxx", kTemplateObjectGuards, false},
    {"chipdrv_atxpxxx", kTemplateObjectGuards, false},
    {"chipdrv_ts25lxx_0a", kTemplateObjectGuards | kBeforeRead | kBatchErase, true},
    {"chipdrv_ts25lxx", kTemplateObjectGuards | kBeforeRead | kBatchErase, true},
    {"chipdrv_le25fwxxx", kVerify | kBlankCheck | kProgram, true},
    {"chipdrv_ice65", kVerify | kBlankCheck, false},
    {"chipdrv_mx25l2026", kTemplateObjectGuards | kBatchErase, false},
};

class ExportGuards : public ::testing::TestWithParam<Guards> {};

TEST_P(ExportGuards, WithoutTheFamilyObjectOnlyTheUnguardedExportsReachTheChip)
{
    const auto& g = GetParam();
    DriverHarness h({Template(0x10000)});
    ASSERT_TRUE(h.load(g.library));
    AllowUnprotect(h.ctx(), true);
    h.setImage(Pattern(0x10000, 8));
    h.setProgramBuffer(Pattern(0x10000, 8));
    // Called without a check for null, so every row must name a library that exports Chip_Exit.
    h.get(chip::exports::Exit)();
    const auto whole = h.wholeChip();
    // The trace is cleared before each call, so traffic is credited to the right export. A guarded
    // export must both return false and stay silent. For an unguarded one only the traffic is
    // checked, because its result without the family object is not part of this test.
    auto reaches = [&](const char* name, unsigned bit, const std::function<bool()>& call) {
        h.clearTrace();
        const bool result = call();
        const bool reached = !h.programmer().trace().empty();
        if (g.object & bit) {
            EXPECT_FALSE(result) << name;
            EXPECT_FALSE(reached) << name;
        } else {
            EXPECT_TRUE(reached) << name;
        }
    };
    reaches("Chip_RangeVerify", kVerify, [&] { return h.verify(whole, whole); });
    if (h.get(chip::exports::RangeBlankCheck))
        reaches("Chip_RangeBlankCheck", kBlankCheck, [&] { return h.blankCheck(whole); });
    reaches("Chip_ChipErase", kChipErase, [&] { return h.chipErase(); });
    reaches("Chip_RangeProgram", kProgram, [&] { return h.program({0, 0x100}); });
    reaches("Chip_BatchErase", kBatchErase, [&] { return h.batchErase({0}); });
    // Bit 0 matches no guard, so the range read is expected to reach the chip for every plug-in in
    // the table.
    reaches("Chip_RangeRead", 0, [&] { return h.read({0, 0x100}); });
    // Without quad I/O the read preparation has nothing to do: true unless it is guarded.
    EXPECT_EQ(h.get(chip::exports::beforeRead)(&h.ctx(), 0), !(g.object & kBeforeRead));

    // Bound again, with the programmer gone.
    ASSERT_TRUE(h.bind(h.ctx()));
    // The bind above brought the family object back, so a false from the read preparation can now
    // come only from its connection test. The call after a read returns true for every row even
    // with the programmer gone.
    h.programmer().unplug();
    EXPECT_EQ(h.get(chip::exports::beforeRead)(&h.ctx(), 0), !g.beforeReadTestsConnection);
    EXPECT_TRUE(h.get(chip::exports::afterRead)(&h.ctx(), 0));
}

INSTANTIATE_TEST_SUITE_P(AllPlain, ExportGuards, ::testing::ValuesIn(kGuards),
                         [](const auto& instance) { return std::string(instance.param.library); });

TEST(Failure, APlugInWorksAgainOnceTheProgrammerIsBack)
{
    // The plug-in is loaded once and neither loaded nor bound again after the programmer returns,
    // so the state it kept must still work.
    DriverHarness h({Template(0x10000)});
    ASSERT_TRUE(h.load("chipdrv_a25lxxx"));
    h.programmer().unplug();
    EXPECT_FALSE(h.chipErase());
    h.programmer().plug();
    // Plugging in is not enough: the link is opened again and the target settings are sent before
    // the next operation.
    ASSERT_TRUE(CUSB_IsOpen(true));
    Dev_SetTargetFlash(3, 0);
    Dev_SetTargetVCCorVPP(9, 16, 0);
    // All zeros, so that the FF found afterwards can only come from the second erase.
    h.setContent(std::vector<uint8_t>(0x10000, 0));
    EXPECT_TRUE(h.chipErase());
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x10000, 0xFF));
}

}  // namespace
}  // namespace kova::test
