// The Macronix families with two write-protect modes: the normal mode's
// block-protect bits, the individual mode's lock bits (gang and block-by-block
// unlock), the MX25R configuration register and the QPI handling of the MX25L
// driver, against the emulated chips.
#include <gtest/gtest.h>

#include "DriverHarness.h"
#include "ProtectionRoundTrip.h"
#include "kova/testsupport/Trace.h"
#include "kova/emu/ProtectionFamilies.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"

namespace kova::test {
namespace {

// Runs the three Macronix plug-ins on emulated chips and judges them by chip content, remaining
// locks, messages and the order of the recorded frames. A typical test loads a library, sets the
// unprotect options and, for a chip in individual mode, has the host's mode report and permission
// come before the erase. That order matters, because the plug-in lifts lock bits only if both have
// happened. Trace and messages are cleared after the preparation where a check should cover the
// operation alone.
memory_id MxRecord(std::u16string type, std::u16string chipClass, uint32_t id, uint32_t size,
                   uint32_t sector = 0x1000)
{
    // The library name stays empty in the record, so each test names its plug-in itself when it
    // loads or opens it.
    return ChipRecord(std::move(type), std::move(chipClass), u"", id, size, sector);
}

// With this bench option the emulated chip starts in individual mode with its locks set.
const std::vector<emu::BenchOption> kIndividual{{"wpsel", "yes", 0}};

// A cast to a reference throws std::bad_cast when the emulated chip is of another kind, so a wrong
// record fails at once.
emu::MacronixWpChip& Mx(DriverHarness& h) { return dynamic_cast<emu::MacronixWpChip&>(h.chip()); }

// 0x3C covers status bits 2 to 5, the block-protect bits. Each row starts with them set and
// expects to find them set again at the end.
const ProtectedRoundTrip kMacronixRoundTrips[] = {
    {"chipdrv_mx25lxxx",
     MxRecord(u"MX25L6435E", u"MX25Lxxx", 0xC22017, 0x40000),
     "",
     {},
     StatusBits(0x3C),
     StatusShows(0x3C),
     {0x01, 0x00}},
    {"chipdrv_mx25rxxx",
     MxRecord(u"MX25R2035F", u"MX25Rxxx", 0xC22812, 0x40000),
     "",
     {},
     StatusBits(0x3C),
     StatusShows(0x3C),
     {0x01, 0x00}},
    {"chipdrv_mx25vxxxf",
     MxRecord(u"MX25V2035F", u"MX25VxxxF", 0xC22312, 0x40000),
     "",
     {},
     StatusBits(0x3C),
     StatusShows(0x3C),
     {0x01, 0x00}},
};

// The parameter is one row of the table, so a further family needs a row and no new test body.
class MacronixRoundTrip : public ::testing::TestWithParam<ProtectedRoundTrip> {};

TEST_P(MacronixRoundTrip, ProtectedChipErasedProgrammedVerifiedAndProtectedAgain) { RunProtectedRoundTrip(GetParam()); }

// Tests are named after the library. GoogleTest demands unique names of letters, digits and
// underscores, so a second row for the same library would need another naming scheme.
INSTANTIATE_TEST_SUITE_P(Macronix, MacronixRoundTrip, ::testing::ValuesIn(kMacronixRoundTrips),
                         [](const auto& instance) { return std::string(instance.param.library); });

// The host's preparation of an individual-mode part: the mode report, then the permission.
void HostPrepares(DriverHarness& h, bool allowIndividual)
{
    h.get(chip::exports::PrependWPModeInfo)(0);
    // With false the chip keeps its locks, and an erase ends with the kRefused messages.
    h.get(chip::exports::EnableUnprotectWPMode)(allowIndividual);
}

// Compared character by character, the trailing space included, so a change to the plug-ins' text
// has to be made here too.
const std::vector<std::u16string> kRefused{u"Auto uprotect is disable!",
                                           u"You may go to \" Config->Flash Options\" to enable unprotect. "};

TEST(MxWpMode, TheModeReportAndQueryFollowTheSecurityRegister)
{
    for (bool individual : {false, true}) {
        SCOPED_TRACE(individual ? "individual" : "normal");
        DriverHarness h({{MxRecord(u"MX25L12835F", u"MX25Lxxx", 0xC22018, 0x40000), "",
                          individual ? kIndividual : std::vector<emu::BenchOption>{}, 3}});
        ASSERT_TRUE(h.load("chipdrv_mx25lxxx"));
        h.get(chip::exports::PrependWPModeInfo)(0);
        // Individual mode gives two messages and normal mode one; the test that checks when locks
        // are lifted relies on the count of two.
        const std::vector<std::u16string> expected =
            individual ? std::vector<std::u16string>{u"Warning: Current working context: Write Protect mode is Individual WP mode",
                                                     u"The programmer will unprotect Individaul WP mode automatically when erase/program the flash. "}
                       : std::vector<std::u16string>{u"Current working context: Write Protect mode is Normals WP mode"};
        EXPECT_EQ(Messages(), expected);
        EXPECT_EQ(h.get(chip::exports::IsIndividualWPMode)(0), individual);
        h.get(chip::exports::EnableUnprotectWPMode)(true);
        EXPECT_TRUE(h.ctx().serialFlash.EnableUnprotectWPMode);
        // The individual pass answered true a moment ago, so false after unplugging shows that the
        // query asks the chip instead of repeating a remembered mode.
        h.programmer().unplug();
        EXPECT_FALSE(h.get(chip::exports::IsIndividualWPMode)(0)) << "no programmer";
    }
}

TEST(MxWpMode, BeforeTheFirstBindingTheWpExportsStoreAndAnswerNothing)
{
    DriverHarness h({{MxRecord(u"MX25L12835F", u"MX25Lxxx", 0xC22018, 0x40000), "", kIndividual, 3}});
    // Opens the library without binding a context, so the exports have nowhere to store the
    // permission and no chip to ask.
    ASSERT_TRUE(h.open("chipdrv_mx25lxxx"));
    h.get(chip::exports::EnableUnprotectWPMode)(true);
    EXPECT_FALSE(h.ctx().serialFlash.EnableUnprotectWPMode);
    EXPECT_FALSE(h.get(chip::exports::IsIndividualWPMode)(0));
    EXPECT_TRUE(h.chipFrames().empty());
}

TEST(MxIndividual, TheGangUnlockLiftsEveryLockBeforeTheEraseAndTheLocksStayLifted)
{
    DriverHarness h({{MxRecord(u"MX25L12835F", u"MX25Lxxx", 0xC22018, 0x40000), "", kIndividual, 3}});
    ASSERT_TRUE(h.load("chipdrv_mx25lxxx"));
    AllowUnprotect(h.ctx(), false);
    HostPrepares(h, true);
    // One lock per 4 KiB sector: 0x40000 / 0x1000 = 64, all set before the erase.
    ASSERT_EQ(Mx(h).lockedCount(), 0x40000u / 0x1000);
    // Zeros make the erase visible, since an erased byte reads 0xFF.
    h.setContent(std::vector<uint8_t>(0x40000, 0));
    h.clearTrace();
    ASSERT_TRUE(h.chipErase());
    EXPECT_EQ(h.traceFault(), std::nullopt);
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x40000, 0xFF));
    EXPECT_EQ(Mx(h).lockedCount(), 0u);
    const auto frames = h.chipFrames();
    const auto gang = FindOneByteSequence(frames, {0x98});
    ASSERT_TRUE(gang.has_value());
    // The frame directly before the unlock belongs to the wait, so the write enable sits two
    // frames back.
    EXPECT_EQ(frames[*gang - 2].opcode(), 0x06) << "after a write-enable wait";
    EXPECT_LT(*gang, ArrayChanges(frames).front());
    // The flag is merely raised here. The erase does not lock the chip again, as the lock count of
    // 0 above shows.
    EXPECT_TRUE(h.ctx().serialFlash.is_ProtectAfterOperation) << "the individual path asks for the protect step";
    EXPECT_EQ(CountOpcode(frames, 0x01), 0u) << "no status write in individual mode";
}

// The individual path of every library opens only when the mode was told to the
// user (a report whose register read failed told nothing) and the host gave its
// permission; otherwise the locked chip is left as it was.
TEST(MxIndividual, TheLocksAreLiftedOnlyAfterTheModeReportAndWithThePermission)
{
    struct Library {
        const char* name;
        memory_id record;
    };
    const Library libraries[] = {
        {"chipdrv_mx25lxxx", MxRecord(u"MX25L12835F", u"MX25Lxxx", 0xC22018, 0x40000)},
        {"chipdrv_mx25rxxx", MxRecord(u"MX25R2035F", u"MX25Rxxx", 0xC22812, 0x40000)},
        {"chipdrv_mx25vxxxf", MxRecord(u"MX25V2035F", u"MX25VxxxF", 0xC22312, 0x40000)},
    };
    // NotTold skips the export altogether, while ReadFailed calls it but lets its register read
    // fail. Both must leave the plug-in without a known mode.
    enum class Report { Told, NotTold, ReadFailed };
    struct Case {
        const char* what;
        Report report;
        bool allow;
    };
    const Case cases[] = {
        {"told and allowed", Report::Told, true},
        {"no permission", Report::Told, false},
        // Without the mode report the normal path sees no protect bits and the
        // erase meets the locks.
        {"no mode report", Report::NotTold, true},
        {"mode report without its register", Report::ReadFailed, true},
    };
    // Each of the 12 combinations gets its own harness, so neither a lifted lock nor a remembered
    // report reaches the next one.
    for (const auto& l : libraries)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(l.name) + ": " + c.what);
            DriverHarness h({{l.record, "", kIndividual, 3}});
            ASSERT_TRUE(h.load(l.name));
            AllowUnprotect(h.ctx(), false);
            ClearMessages();
            // The fault has to be armed directly before the report, because requests are counted
            // from here.
            if (c.report == Report::ReadFailed) h.programmer().failNthControlRequest(2);  // the register's answer
            if (c.report != Report::NotTold) h.get(chip::exports::PrependWPModeInfo)(0);
            // A report without its register must stay silent rather than name a mode it could not
            // read.
            EXPECT_EQ(Messages().size(), c.report == Report::Told ? 2u : 0u);
            h.get(chip::exports::EnableUnprotectWPMode)(c.allow);
            h.setContent(std::vector<uint8_t>(0x40000, 0));
            // Removes the report's own two messages so that the refusal can be compared as the
            // complete list.
            ClearMessages();
            // Just the first row meets both conditions. In the others the erase must return false
            // and leave the zeros in place.
            const bool lifted = c.report == Report::Told && c.allow;
            EXPECT_EQ(h.chipErase(), lifted);
            EXPECT_EQ(h.content(), std::vector<uint8_t>(0x40000, lifted ? 0xFF : 0x00));
            // A refused unlock tells the user why, in every library.
            if (c.report == Report::Told && !c.allow) {
                EXPECT_EQ(Messages(), kRefused);
            }
        }
}

// Collects the addresses of the single-block unlocks in the order sent. A match is an outgoing
// control request of four bytes, opcode 0x39 and three address bytes.
std::vector<uint32_t> SingleUnlocks(DriverHarness& h)
{
    std::vector<uint32_t> at;
    for (const auto& e : h.programmer().trace())
        if (e.kind == emu::TraceEntry::Kind::Control && !e.in && e.request == 1 && e.headLength == 4 &&
            e.head[0] == 0x39)
            at.push_back(e.address());
    return at;
}

TEST(MxIndividual, ThePartsUnlockedBlockByBlockGetEveryLockOfTheirLayout)
{
    DriverHarness h({{MxRecord(u"MX25U4033E", u"MX25Lxxx", 0xC22533, 0x80000, 0x10000), "", kIndividual, 3}});
    ASSERT_TRUE(h.load("chipdrv_mx25lxxx"));
    AllowUnprotect(h.ctx(), false);
    HostPrepares(h, true);
    h.setContent(std::vector<uint8_t>(0x80000, 0));
    h.clearTrace();
    ASSERT_TRUE(h.chipErase());
    const auto unlocks = SingleUnlocks(h);
    // The layout has 16 sectors of 4 KiB in the lowest 64 KiB, 6 whole blocks of 64 KiB, and 16
    // sectors again in the highest 64 KiB: 16 + 6 + 16 = 38.
    ASSERT_EQ(unlocks.size(), 38u);
    std::vector<uint32_t> expected;
    for (uint32_t a = 0; a < 0x10000; a += 0x1000) expected.push_back(a);
    for (uint32_t a = 0x10000; a <= 0x60000; a += 0x10000) expected.push_back(a);
    for (uint32_t a = 0x70000; a < 0x80000; a += 0x1000) expected.push_back(a);
    // Equal vectors mean ascending order as well, with no address unlocked twice.
    EXPECT_EQ(unlocks, expected);
    EXPECT_EQ(Mx(h).lockedCount(), 0u);
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x80000, 0xFF));
}

TEST(MxIndividual, AFailedBlockUnlockFailsTheOperationBeforeAnyErase)
{
    // The number of control requests up to the first block unlock, from a run
    // without the fault.
    auto prepared = [](DriverHarness& h) {
        ASSERT_TRUE(h.load("chipdrv_mx25lxxx"));
        AllowUnprotect(h.ctx(), false);
        HostPrepares(h, true);
        h.setContent(std::vector<uint8_t>(0x80000, 0));
        // Cleared last, so that counting starts with the first request of the erase itself.
        h.clearTrace();
    };
    const memory_id record = MxRecord(u"MX25U4033E", u"MX25Lxxx", 0xC22533, 0x80000, 0x10000);
    unsigned before = 0;
    {
        // The probe lives in its own block and is gone before the second harness is built, so two
        // emulated programmers never exist together.
        DriverHarness probe({{record, "", kIndividual, 3}});
        prepared(probe);
        ASSERT_TRUE(probe.chipErase());
        for (const auto& e : probe.programmer().trace()) {
            // Chip frames record what arrived at the chip and are not requests of their own;
            // counting them would move the fault to a later request.
            if (e.kind == emu::TraceEntry::Kind::ChipFrame) continue;
            if (e.kind == emu::TraceEntry::Kind::Control && !e.in && e.headLength == 4 && e.head[0] == 0x39) break;
            ++before;
        }
    }
    DriverHarness h({{record, "", kIndividual, 3}});
    prepared(h);
    // If five requests come before the first unlock, the sixth is the one to fail, which is the
    // unlock itself.
    h.programmer().failNthControlRequest(before + 1);
    EXPECT_FALSE(h.chipErase());
    EXPECT_TRUE(ArrayChanges(h.chipFrames()).empty());
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x80000, 0));
}

TEST(Mx25r, TheConfigurationWriteKeepsStatusRegister1AndSetsHighPerformance)
{
    DriverHarness h({{MxRecord(u"MX25R2035F", u"MX25Rxxx", 0xC22812, 0x40000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_mx25rxxx"));
    AllowUnprotect(h.ctx(), false);
    h.nor().setStatusRegisters(0x40, 0);  // quad enable, no protection
    // The first byte must survive the write, while the second has to go from 0x00 to 0x02, the
    // high-performance setting.
    Mx(h).setConfiguration(0x08, 0x00);   // TB set (one-time programmable)
    ASSERT_TRUE(h.chipErase());
    // The mask leaves out bits 0 and 1, the busy and write-enable flags, which are not settings.
    EXPECT_EQ(h.nor().statusRegister1() & 0xFC, 0x40);
    EXPECT_EQ(Mx(h).configuration(), (std::array<uint8_t, 2>{0x08, 0x02}));
}

TEST(Mx25r, AConfigurationThatDoesNotReadBackFailsEveryEraseAndProgram)
{
    DriverHarness h({{MxRecord(u"MX25V2035F", u"MX25VxxxF", 0xC22312, 0x40000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_mx25vxxxf"));
    AllowUnprotect(h.ctx(), false);
    // The chip ignores bit 0x02 when it is written, so the value read back differs from the value
    // sent.
    h.chip().faults().bitsNeverSet[2] = 0x02;
    h.setContent(std::vector<uint8_t>(0x40000, 0));
    h.setProgramBuffer(Pattern(0x100, 1));
    // The erase must stop before it reaches the array; otherwise the zeros would turn into 0xFF.
    EXPECT_FALSE(h.chipErase());
    EXPECT_FALSE(h.program({0, 0x100}));
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x40000, 0));
    EXPECT_EQ(Messages().back(), u"The configuration register does not read back as written.");
}

TEST(Mx25r, ProgrammingSwitchesQuadOnByTheReadFlag)
{
    for (bool readFlag : {false, true}) {
        SCOPED_TRACE(readFlag ? "read flag" : "write flag only");
        DriverHarness h({{MxRecord(u"MX25R2035F", u"MX25Rxxx", 0xC22812, 0x40000), "", {}, 3}});
        ASSERT_TRUE(h.load("chipdrv_mx25rxxx"));
        AllowUnprotect(h.ctx(), false);
        // Exactly one of the two flags is set in each pass, so the result shows which one the
        // plug-in follows.
        h.ctx().serialFlash.is_EnReadQuadIO = readFlag;
        h.ctx().serialFlash.is_EnWriteQuadIO = !readFlag;
        h.setProgramBuffer(Pattern(0x100, 1));
        h.clearTrace();
        ASSERT_TRUE(h.program({0, 0x100}));
        bool quadSet = false;
        // One status write with bit 0x40, quad enable, is enough; later writes without it do not
        // undo the finding.
        for (const auto& [at, value] : StatusWrites(h.chipFrames())) quadSet |= (value & 0x40) != 0;
        EXPECT_EQ(quadSet, readFlag);
    }
}

TEST(Mx25lQpi, AnOperationLeavesQpiCyclesTheSupplyBackToTheAppliedOneAndReturns)
{
    DriverHarness h({{MxRecord(u"MX25L12835F", u"MX25Lxxx", 0xC22018, 0x40000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_mx25lxxx"));
    AllowUnprotect(h.ctx(), false);
    h.ctx().power.Misc_Vcc = 16;  // 3.3 V applied by the host
    // The chip in QPI, and the command library told so.
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0x35}, 0));
    // Chip and command library have to switch together. With just one of them in quad mode,
    // commands would be framed on a different number of lines than the chip listens to.
    ASSERT_TRUE(TQ_SetEnableQuadCmd(true, 0));
    ASSERT_TRUE(h.nor().inQpi());
    // Remembers the length of the history so that the two entries added by the erase can be found
    // by index.
    const size_t suppliesBefore = h.programmer().supplyHistory().size();
    h.setContent(std::vector<uint8_t>(0x40000, 0));
    h.clearTrace();
    ASSERT_TRUE(h.chipErase());
    EXPECT_EQ(h.traceFault(), std::nullopt);
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x40000, 0xFF));
    const auto frames = h.chipFrames();
    const auto leave = FindOneByteSequence(frames, {0xF5});
    const auto enter = FindOneByteSequence(frames, {0x35});
    ASSERT_TRUE(leave && enter);
    // QPI must be left before the first change to the array and entered again after the last one.
    EXPECT_LT(*leave, ArrayChanges(frames).front());
    EXPECT_GT(*enter, ArrayChanges(frames).back());
    const auto supplies = h.programmer().supplyHistory();
    ASSERT_EQ(supplies.size(), suppliesBefore + 2);
    // Code 0 switches the supply off and the next entry restores the 16 set above as Misc_Vcc, so
    // the plug-in takes the host's value and not one of its own.
    EXPECT_EQ(supplies[suppliesBefore].code, 0);
    EXPECT_EQ(supplies[suppliesBefore + 1].code, 16);
    EXPECT_EQ(h.programmer().vccCode(), 16) << "the target stays supplied";
    EXPECT_TRUE(h.nor().inQpi()) << "back in QPI after the operation";
    EXPECT_EQ(h.programmer().ioMode(), kova::wire::kIoQuadCommand) << "and the programmer frames on four lines";
    // The exit command goes first, while requests still travel on four lines, since a chip in QPI
    // would not understand it on one. The library is switched back afterwards.
    Dev_SendOutOnlyInstruction({0xF5}, 0);
    TQ_SetEnableQuadCmd(false, 0);
}

TEST(MxExports, EveryMacronixLibraryHasTheWpModeExports)
{
    for (const char* name : {"chipdrv_mx25lxxx", "chipdrv_mx25rxxx", "chipdrv_mx25vxxxf"}) {
        SCOPED_TRACE(name);
        // Loads the plug-in straight from its folder without a harness, so the symbol names
        // themselves are checked. The iterator pair widens the plain ASCII name character by
        // character.
        auto library = platform::DynamicLibrary::open(ChipDllFolder(), std::u16string(name, name + strlen(name)));
        ASSERT_TRUE(library.isLoaded());
        for (const char* e : {"Chip_PrependWPModeInfo", "Chip_EnableUnprotectWPMode", "Chip_IsIndividualWPMode",
                              "Chip_Exit", "Chip_RangeBlankCheck", "Chip_getClassName"})
            EXPECT_NE(library.symbol(e), nullptr) << e;
        // The quad-command query must be missing from all three libraries, also from the MX25L
        // one, which does handle QPI.
        EXPECT_EQ(library.symbol("Chip_GetEnableQuadCmd"), nullptr);
    }
}

}  // namespace
}  // namespace kova::test
