// What single families do differently, and the binding rules every family shares.
#include <gtest/gtest.h>

#include "DriverHarness.h"
#include "kova/emu/NorFamilies.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/devlink.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {
namespace {

ChipSetup Chip(std::u16string type, std::u16string chipClass, uint32_t id, uint32_t size,
               std::vector<emu::BenchOption> options = {}, int slot = 3)
{
    return {ChipRecord(std::move(type), std::move(chipClass), u"", id, size), "", std::move(options), slot};
}

// What a protect step says when it may not lift protection.
const std::vector<std::u16string> kRefusedUnprotect{
    u"Warning: Block(s) are protected", u"Auto uprotect is disable!",
    u"You may go to \" Config->Flash Options\" to enable unprotect. "};

// ---------------------------------------------------------------------------
// Binding

std::vector<std::u16string> g_secondHostLines;
void SecondHostCallback(const std::u16string& line) { g_secondHostLines.push_back(line); }

TEST(Binding, EveryGetClassNamePointsTheFamilyAtTheNewContext)
{
    // A host re-created while the library stays loaded binds again with a new
    // context: the family bytes and the automatic-unprotect flag of the new one count.
    DriverHarness h({Chip(u"FM25Q16", u"FM25Qxx", 0xA14015, 0x10000)});
    ASSERT_TRUE(h.load("chipdrv_fm25qxx"));
    auto second = std::make_unique<CKovaContext>();
    second->serialFlash.SerialFlashCmdTable.chipErase = 0x00;
    auto getClassName = h.get(chip::exports::getClassName);
    ASSERT_NE(getClassName(second.get(), &h.record(), SecondHostCallback, 0), 0u);
    EXPECT_EQ(second->serialFlash.SerialFlashCmdTable.chipErase, 0xC7);
    h.ctx().serialFlash.ApplyUnProtectBlock = false;  // the first host's flag no longer counts
    second->serialFlash.ApplyUnProtectBlock = true;

    h.nor().setStatusRegisters(0x1C, 0);
    g_secondHostLines.clear();
    ClearMessages();
    EXPECT_TRUE(h.get(chip::exports::ChipErase)(second.get(), 0));
    EXPECT_TRUE(Contains(g_secondHostLines, u"Unprotecting blocks..."));
    EXPECT_TRUE(Messages().empty());
}

TEST(Binding, AContextAndChipRecordFreedAfterTheirBindingAreNeverReadAgain)
{
    // The first host's context and record are gone when the second binds; the
    // families that read their own context (the flag) or record (the sizes) must
    // use the second's (a use of the first shows as a use after free).
    struct Case {
        const char* library;
        ChipSetup chip;
        uint8_t status;  // at the start: protected where the family asks its flag
    };
    const Case cases[] = {
        {"chipdrv_fm25qxx", Chip(u"FM25Q16", u"FM25Qxx", 0xA14015, 0x10000), 0x1C},
        {"chipdrv_m45pexx", {ChipRecord(u"M45PE10", u"M45PExx", u"", 0x204011, 0x20000, 0x10000), "", {}, 3}, 0},
        {"chipdrv_mx25l2026", Chip(u"MX25L2026", u"MX25L2026", 0xC22012, 0x40000), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        DriverHarness h({c.chip});
        ASSERT_TRUE(h.open(c.library));
        {
            auto first = std::make_unique<CKovaContext>();
            auto firstRecord = std::make_unique<memory_id>(h.record());
            firstRecord->ChipSizeInByte = 0x1000;
            ASSERT_NE(h.get(chip::exports::getClassName)(first.get(), firstRecord.get(), CollectMessage, 0), 0u);
        }
        ASSERT_TRUE(h.bind(h.ctx()));
        AllowUnprotect(h.ctx(), true);
        h.nor().setStatusRegisters(c.status, 0);
        const uint32_t size = h.record().ChipSizeInByte;
        h.setContent(std::vector<uint8_t>(size, 0));
        EXPECT_TRUE(h.chipErase());
        EXPECT_EQ(h.content(), std::vector<uint8_t>(size, 0xFF)) << "the whole chip of the second record";
    }
}

TEST(Binding, TheFamilyBytesServeEveryLaterOperation)
{
    // AT25F: chip erase 0x62, sector erase 0x52, read 0x03; the generic 0xC7, 0xD8
    // and 0x0B do nothing on it.
    DriverHarness h({{ChipRecord(u"AT25F1024A", u"AT25Fxxx", u"", 0x1F60, 0x20000, 0x8000), "", {}, 3}});
    ASSERT_TRUE(h.load("chipdrv_at25fxxx"));
    const auto family = h.ctx().serialFlash.SerialFlashCmdTable;
    const auto image = Pattern(0x100, 9);
    h.setProgramBuffer(image);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("operation round " + std::to_string(round));
        h.setContent(std::vector<uint8_t>(0x20000, 0));
        h.clearTrace();
        EXPECT_TRUE(h.batchErase({0x8000}));
        EXPECT_EQ(h.content()[0x8000], 0xFF);
        EXPECT_TRUE(h.chipErase());
        EXPECT_EQ(h.content()[0], 0xFF);
        EXPECT_TRUE(h.program({0, 0x100}));
        ASSERT_TRUE(h.read({0, 0x100}));
        EXPECT_EQ(h.readStore(0x100), image);
        const auto frames = h.chipFrames();
        for (uint8_t opcode : {0x62, 0x52, 0x03}) EXPECT_GE(CountOpcode(frames, opcode), 1u) << int(opcode);
        for (uint8_t opcode : {0xC7, 0xD8, 0x0B}) EXPECT_EQ(CountOpcode(frames, opcode), 0u) << int(opcode);
        EXPECT_EQ(h.ctx().serialFlash.SerialFlashCmdTable, family);
    }
    // A host that starts again from a fresh table gets the family's bytes back at its binding.
    h.ctx().serialFlash.SerialFlashCmdTable = {};
    ASSERT_TRUE(h.bind(h.ctx()));
    EXPECT_EQ(h.ctx().serialFlash.SerialFlashCmdTable, family);
}

TEST(Binding, ChipExitDestroysTheFamilyObjectAndTheNextBindingBuildsItAgain)
{
    DriverHarness h({Chip(u"A25L512", u"A25Lxxx", 0x373010, 0x10000)});
    ASSERT_TRUE(h.load("chipdrv_a25lxxx"));
    h.get(chip::exports::Exit)();
    const auto whole = h.wholeChip();
    h.setImage(h.content());
    EXPECT_FALSE(h.chipErase());               // object and connection guard
    EXPECT_FALSE(h.verify(whole, whole));       // object guard
    EXPECT_TRUE(h.batchErase({0}));             // no guard: the command library erases

    auto fresh = std::make_unique<CKovaContext>();
    fresh->serialFlash.SerialFlashCmdTable.modeRead = 0x11;
    ASSERT_NE(h.get(chip::exports::getClassName)(fresh.get(), &h.record(), CollectMessage, 0), 0u);
    EXPECT_EQ(fresh->serialFlash.SerialFlashCmdTable.modeRead, 2);
    EXPECT_TRUE(h.get(chip::exports::ChipErase)(fresh.get(), 0));
    h.bind(h.ctx());
}

TEST(Binding, TheLogNamesTheClassOnceAndEachProtectStepWithItsArguments)
{
    LogCapture log;
    {
        DriverHarness h({Chip(u"A25L512", u"A25Lxxx", 0x373010, 0x10000)});
        ASSERT_TRUE(h.load("chipdrv_a25lxxx"));
        ASSERT_TRUE(h.bind(h.ctx()));
        h.ctx().serialFlash.is_ProtectAfterOperation = true;
        ASSERT_TRUE(h.chipErase());
    }
    EXPECT_EQ(log.count("Enter CA25Lxxx::CA25Lxxx"), 1u);
    EXPECT_EQ(log.count("CA25Lxxx::ProtectBlock(m_c,bProtect=false,Index=0)"), 1u);
    EXPECT_EQ(log.count("CA25Lxxx::ProtectBlock(m_c,bProtect=true,Index=0)"), 1u);
}

TEST(Binding, TheMcfChipExitKeepsItsFamilyObject)
{
    DriverHarness h({Chip(u"MCF52211", u"MCF", 0, 0x10000)});
    ASSERT_TRUE(h.load("chipdrv_mcf"));
    h.get(chip::exports::Exit)();
    // No VuRodu entry yet: the target answers nothing, and the erase reaches it and fails.
    EXPECT_FALSE(h.chipErase());
    EXPECT_FALSE(h.chipFrames().empty());
}

// ---------------------------------------------------------------------------
// Template protect step

TEST(TemplateProtect, WithAutomaticUnprotectOffItRefusesToLiftButStillProtects)
{
    DriverHarness h({Chip(u"A25L512", u"A25Lxxx", 0x373010, 0x10000)});
    ASSERT_TRUE(h.load("chipdrv_a25lxxx"));
    h.ctx().serialFlash.is_ProtectAfterOperation = true;
    h.nor().setStatusRegisters(0x1C, 0);
    h.clearTrace();
    EXPECT_FALSE(h.chipErase());
    EXPECT_EQ(Messages(), kRefusedUnprotect);
    EXPECT_TRUE(StatusWrites(h.chipFrames()).empty());

    // An unprotected chip is protected afterwards all the same.
    h.nor().setStatusRegisters(0x00, 0);
    ClearMessages();
    h.setProgramBuffer(Pattern(0x100, 1));
    EXPECT_TRUE(h.program({0, 0x100}));
    EXPECT_EQ(h.nor().statusRegister1() & 0x9C, 0x9C);
    EXPECT_TRUE(Messages().empty());
}

TEST(TemplateProtect, OnlyTheCheckedBitsMustReadBackAsWritten)
{
    // Protect bits that will not set: the template checks BP0 and BP1 only, the
    // PM25W family every protect bit.
    struct Case {
        const char* library;
        ChipSetup chip;
        uint8_t neverSet;
        bool protects;
    };
    const Case cases[] = {
        {"chipdrv_a25lxxx", Chip(u"A25L512", u"A25Lxxx", 0x373010, 0x10000), 0x90, true},
        {"chipdrv_a25lxxx", Chip(u"A25L512", u"A25Lxxx", 0x373010, 0x10000), 0x08, false},
        {"chipdrv_pm25wxxx", Chip(u"IS25LQ512", u"PM25LVxxx", 0x9D4010, 0x10000), 0x20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " never setting " + std::to_string(c.neverSet));
        DriverHarness h({c.chip});
        ASSERT_TRUE(h.load(c.library));
        AllowUnprotect(h.ctx(), true);
        h.chip().faults().bitsNeverSet[0] = c.neverSet;
        h.setContent(std::vector<uint8_t>(0x10000, 0));
        EXPECT_EQ(h.chipErase(), c.protects);
        EXPECT_EQ(h.content(), std::vector<uint8_t>(0x10000, 0xFF)) << "erased before the protect step failed";
    }
}

TEST(TemplateProtect, TheTemplateBatchEraseLeavesProtectionToTheChip)
{
    DriverHarness h({Chip(u"A25L512", u"A25Lxxx", 0x373010, 0x10000)});
    ASSERT_TRUE(h.load("chipdrv_a25lxxx"));
    AllowUnprotect(h.ctx(), true);
    h.setContent(std::vector<uint8_t>(0x10000, 0));
    h.nor().setStatusRegisters(0x1C, 0);
    h.clearTrace();
    EXPECT_FALSE(h.batchErase({0}));
    EXPECT_TRUE(StatusWrites(h.chipFrames()).empty());
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x10000, 0));
}

TEST(TemplateProtect, AFamilyWithABracketedBatchEraseLiftsAndRestoresProtection)
{
    DriverHarness h({Chip(u"S33", u"xxxS33x", 0xBF2511, 0x20000)});
    ASSERT_TRUE(h.load("chipdrv_s33"));
    AllowUnprotect(h.ctx(), true);
    h.setContent(std::vector<uint8_t>(0x20000, 0));
    h.nor().setStatusRegisters(0x1C, 0);
    EXPECT_TRUE(h.batchErase({0x10000}));
    const auto c = h.content();
    EXPECT_EQ(c[0xFFFF], 0x00);
    EXPECT_EQ(c[0x10000], 0xFF);
    EXPECT_EQ(h.nor().statusRegister1() & 0x1C, 0x1C);
}

TEST(TemplateProtect, TheAt25fProtectValueSetsTheBlockBitsButNotTheLockBit)
{
    // Even with the write-enable latch showing in the status it reads.
    DriverHarness h({Chip(u"AT25F1024A", u"AT25Fxxx", 0x1F60, 0x20000)});
    ASSERT_TRUE(h.load("chipdrv_at25fxxx"));
    AllowUnprotect(h.ctx(), true);
    h.setProgramBuffer(Pattern(0x100, 2));
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0x06}, 0));
    EXPECT_TRUE(h.program({0, 0}));
    EXPECT_EQ(h.nor().statusRegister1() & 0x8C, 0x0C);
}

TEST(TemplateProtect, TheTs25l0aStepWritesItsFixedValuesWithoutAWord)
{
    DriverHarness h({Chip(u"TS25L", u"TS25Lxx_0A", 0x5E4011, 0x10000)});
    ASSERT_TRUE(h.load("chipdrv_ts25lxx_0a"));
    h.ctx().serialFlash.is_ProtectAfterOperation = true;
    h.nor().setStatusRegisters(0x1C, 0);
    h.clearTrace();
    EXPECT_TRUE(h.chipErase());  // it asks no flag
    EXPECT_TRUE(Messages().empty());
    const auto writes = StatusWrites(h.chipFrames());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].second, 0x00);
    EXPECT_EQ(writes[1].second, 0x9C);
}

// ---------------------------------------------------------------------------
// PM25W quad enable

class Pm25wQuad : public ::testing::Test {
protected:
    Pm25wQuad() : h({Chip(u"IS25LQ020", u"PM25LVxxx", 0x9D4012, 0x20000)})
    {
        EXPECT_TRUE(h.load("chipdrv_pm25wxxx"));
        AllowUnprotect(h.ctx(), false);
        h.ctx().serialFlash.is_EnReadQuadIO = true;
        h.ctx().serialFlash.is_EnWriteQuadIO = true;
    }
    DriverHarness h;
};

TEST_F(Pm25wQuad, AFailedVerifyStillRestoresTheQuadBit)
{
    h.setImage(Pattern(0x20000, 3));
    h.clearTrace();
    EXPECT_FALSE(h.verify(h.wholeChip(), h.wholeChip()));
    EXPECT_EQ(h.nor().statusRegister1() & 0x40, 0);
    const auto writes = StatusWrites(h.chipFrames());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].second & 0x40, 0x40);
    EXPECT_EQ(writes[1].second & 0x40, 0x00);
}

TEST_F(Pm25wQuad, AQuadBitThatNeverSetsStopsTheProgramBeforeItsPages)
{
    h.ctx().serialFlash.is_ProtectAfterOperation = true;
    h.nor().setStatusRegisters(0x3C, 0);
    h.chip().faults().bitsNeverSet[0] = 0x40;
    h.setProgramBuffer(Pattern(0x100, 4));
    h.clearTrace();
    const auto start = platform::Now();
    EXPECT_FALSE(h.program({0, 0x100}));
    EXPECT_GE(std::chrono::duration<double>(platform::Now() - start).count(), 10.0);
    const auto frames = h.chipFrames();
    EXPECT_TRUE(ArrayChanges(frames).empty());
    EXPECT_EQ(StatusWrites(frames).size(), 2u);  // unprotect, quad on; no protect again
    EXPECT_EQ(h.nor().statusRegister1() & 0x3C, 0);
}

TEST_F(Pm25wQuad, WithoutQuadIOTheStatusIsNotTouched)
{
    h.ctx().serialFlash.is_EnReadQuadIO = false;
    h.ctx().serialFlash.is_EnWriteQuadIO = false;
    h.setProgramBuffer(Pattern(0x100, 5));
    h.setImage(Pattern(0x100, 5));
    h.clearTrace();
    EXPECT_TRUE(h.program({0, 0x100}));
    EXPECT_TRUE(h.verify({0, 0x100}, {0, 0x100}));
    EXPECT_TRUE(StatusWrites(h.chipFrames()).empty());
}

TEST(Pm25wQuadPerProgrammer, EachProgrammerGetsBackItsOwnQuadBit)
{
    DriverHarness h({Chip(u"A", u"PM25LVxxx", 0x9D4012, 0x10000, {}, 3),
                     Chip(u"B", u"PM25LVxxx", 0x9D4012, 0x10000, {}, 0)});
    ASSERT_TRUE(h.load("chipdrv_pm25wxxx"));
    h.ctx().serialFlash.is_EnReadQuadIO = true;
    h.nor(0).setStatusRegisters(0x40, 0);  // programmer 0's chip had quad on before
    auto before = h.get(chip::exports::beforeRead);
    auto after = h.get(chip::exports::afterRead);
    ASSERT_TRUE(before(&h.ctx(), 0));
    ASSERT_TRUE(before(&h.ctx(), 1));
    ASSERT_TRUE(after(&h.ctx(), 0));
    ASSERT_TRUE(after(&h.ctx(), 1));
    EXPECT_EQ(h.nor(0).statusRegister1() & 0x40, 0x40);
    EXPECT_EQ(h.nor(1).statusRegister1() & 0x40, 0x00);
}

// ---------------------------------------------------------------------------
// Families with their own erase and addressing

// A chip erase made of unit erases, with no protect step around it.
struct UnitErase {
    const char* library;
    ChipSetup chip;
    uint8_t opcode;
    uint32_t unit;
};

void PrintTo(const UnitErase& e, std::ostream* os) { *os << e.library; }

const UnitErase kUnitErases[] = {
    {"chipdrv_m45pexx", {ChipRecord(u"M45PE20", u"M45PExx", u"", 0x204012, 0x40000, 0x10000), "", {}, 3}, 0xD8, 0x10000},
    // The part that takes no chip erase and needs no unprotect.
    {"chipdrv_atxpxxx",
     Chip(u"AT26DF041", u"ATXPxxx", 0x1F4400, 0x20000, {{"power_up_protected", "no", 0}, {"chip_erase", "no", 0}}),
     0x20, 0x1000},
};

class OwnChipErase : public ::testing::TestWithParam<UnitErase> {};

TEST_P(OwnChipErase, ErasesUnitByUnitOverTheChip)
{
    const auto& e = GetParam();
    DriverHarness h({e.chip});
    ASSERT_TRUE(h.load(e.library));
    AllowUnprotect(h.ctx(), true);
    const uint32_t size = h.record().ChipSizeInByte;
    h.setContent(std::vector<uint8_t>(size, 0));
    h.clearTrace();
    EXPECT_TRUE(h.chipErase());
    const auto frames = h.chipFrames();
    EXPECT_EQ(CountOpcode(frames, e.opcode), size / e.unit);
    EXPECT_TRUE(StatusWrites(frames).empty());
    EXPECT_EQ(h.content(), std::vector<uint8_t>(size, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Families, OwnChipErase, ::testing::ValuesIn(kUnitErases),
                         [](const auto& instance) { return std::string(instance.param.library); });

TEST(Atxp, WithAutomaticUnprotectOffOnlyProtectedSectorsAreRefused)
{
    // The status shows WPP (the WP# pin, held high): no protection of its own.
    DriverHarness h({Chip(u"AT25DF041A", u"ATXPxxx", 0x1F4401, 0x20000, {{"power_up_protected", "no", 0}})});
    ASSERT_TRUE(h.load("chipdrv_atxpxxx"));
    h.ctx().serialFlash.ApplyUnProtectBlock = false;
    h.setContent(std::vector<uint8_t>(0x20000, 0));
    EXPECT_TRUE(h.chipErase());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x20000, 0xFF));

    // Globally protected: refused, and nothing erased.
    ASSERT_TRUE(h.get(chip::exports::WriteSR)(0x3C, 0));
    h.setContent(std::vector<uint8_t>(0x20000, 0));
    EXPECT_FALSE(h.chipErase());
    EXPECT_EQ(Messages(), kRefusedUnprotect);
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x20000, 0));
}

TEST(Atxp, AWriteToAProtectedSectorIsAFailure)
{
    // The part drops WEL when it refuses a protected sector and sets no error bit:
    // the driver reads the sector protection before it writes.
    DriverHarness h({Chip(u"AT25DF041A", u"ATXPxxx", 0x1F4401, 0x20000)});
    ASSERT_TRUE(h.load("chipdrv_atxpxxx"));
    h.setContent(std::vector<uint8_t>(0x20000, 0));
    EXPECT_FALSE(h.batchErase({0x10000})) << "batch erase lifts no protection";
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x20000, 0));
    h.setProgramBuffer(std::vector<uint8_t>(0x100, 0x55));
    h.ctx().serialFlash.ApplyUnProtectBlock = false;
    h.ctx().chip.ApplyUnProtectBlock = false;
    EXPECT_FALSE(h.program({0x100, 0x200}));
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x20000, 0));

    AllowUnprotect(h.ctx(), false);
    EXPECT_TRUE(h.chipErase());
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x20000, 0xFF));
}

TEST(Atxp, TheFourBytePartProgramsAndReadsWithFourByteAddresses)
{
    // The part starts in four-byte address mode.
    DriverHarness h({Chip(u"ATXP", u"ATXPxxx", 0x43A700, 0x20000,
                          {{"four_byte", "yes", 0}, {"four_byte_power_up", "yes", 0}})});
    ASSERT_TRUE(h.load("chipdrv_atxpxxx"));
    AllowUnprotect(h.ctx(), true);
    const auto image = Pattern(0x1000, 6);
    h.setProgramBuffer(image);
    h.clearTrace();
    ASSERT_TRUE(h.program({0, 0x1000}));
    ASSERT_TRUE(h.read({0, 0x1000}));
    EXPECT_EQ(h.readStore(0x1000), image);
    // Its page program 0x02 and fast read 0x0B, each with four address bytes.
    std::vector<uint32_t> pages;
    for (const auto& f : h.chipFrames())
        if (f.opcode() == 0x02) pages.push_back(f.address(4));
    ASSERT_EQ(pages.size(), 0x1000u / 256);
    EXPECT_EQ(pages[1], 0x100u);
}

// ---------------------------------------------------------------------------
// MX25L2026: unlock sequence and page loop

class Mx25l2026 : public ::testing::Test {
protected:
    Mx25l2026() : h({Chip(u"MX25L2026", u"MX25L2026", 0xC22012, 0x40000)})
    {
        EXPECT_TRUE(h.load("chipdrv_mx25l2026"));
        AllowUnprotect(h.ctx(), true);
    }
    auto& chip() { return dynamic_cast<emu::Mx25l2026Chip&>(h.chip()); }
    DriverHarness h;
};

TEST_F(Mx25l2026, TheChipEraseUnlocksBeforeAndAfter)
{
    EXPECT_TRUE(chip().isLocked());
    EXPECT_TRUE(h.chipErase());
    EXPECT_FALSE(chip().isLocked());
    const auto lines = Messages();
    EXPECT_EQ(Count(lines, u"Warning: Block(s) are protected"), 2u);
    EXPECT_EQ(Count(lines, u"Unprotecting blocks..."), 2u);
    EXPECT_EQ(Count(lines, u"Unprotecting blocks finish..."), 2u);
}

TEST_F(Mx25l2026, WithAutomaticUnprotectOffEraseAndProgramFail)
{
    h.ctx().serialFlash.ApplyUnProtectBlock = false;
    EXPECT_FALSE(h.chipErase());
    EXPECT_EQ(Messages(), kRefusedUnprotect);
    h.setProgramBuffer(Pattern(0x100, 1));
    EXPECT_FALSE(h.program({0, 0x100}));
    EXPECT_TRUE(chip().isLocked());
}

TEST_F(Mx25l2026, AProgramUnlocksFirstWhateverProtectionAfterwardsAsks)
{
    const auto image = Pattern(0x200, 3);
    h.setProgramBuffer(image);
    for (bool protectAfter : {false, true}) {
        h.ctx().serialFlash.is_ProtectAfterOperation = protectAfter;
        Dev_SetTargetVCCorVPP(9, 0, 0);  // locked again at power-up
        Dev_SetTargetVCCorVPP(9, 16, 0);
        ASSERT_TRUE(chip().isLocked());
        EXPECT_TRUE(h.program({0, 0x200}));
        EXPECT_FALSE(chip().isLocked());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), h.content().begin()));
        h.setContent(std::vector<uint8_t>(0x200, 0xFF));
    }
}

TEST_F(Mx25l2026, APageWithoutItsImageBytesIsNotProgrammed)
{
    // No image store: nothing is sent rather than pages of zeros.
    h.clearTrace();
    EXPECT_FALSE(h.program({0, 0x200}));
    EXPECT_TRUE(ArrayChanges(h.chipFrames()).empty());
    EXPECT_EQ(h.content(), std::vector<uint8_t>(0x40000, 0xFF));
}

TEST_F(Mx25l2026, ProgramsWholePagesFromTheStartOfTheStore)
{
    const auto image = Pattern(0x400, 7);
    h.setProgramBuffer(image);
    // A range above 0 takes page i from store offset 256 x i; the partial last page is left out.
    ASSERT_TRUE(h.program({0x1000, 0x1000 + 0x380}));
    const auto c = h.content();
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x300, c.begin() + 0x1000));
    EXPECT_TRUE(std::all_of(c.begin() + 0x1300, c.begin() + 0x1400, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(h.ctx().chip.getProgress(), 100 * 2 / 3);

    // Shorter than a page: nothing, and success.
    h.clearTrace();
    EXPECT_TRUE(h.program({0x2000, 0x2080}));
    EXPECT_TRUE(ArrayChanges(h.chipFrames()).empty());
}

// ---------------------------------------------------------------------------
// Special targets

TEST(Ice65, AProgramSendsTheImageAsTheConfigurationStream)
{
    DriverHarness h({Chip(u"iCE65L01", u"iCE65", 0, 0x10000)});
    h.record().Timeout = 1;
    ASSERT_TRUE(h.load("chipdrv_ice65"));
    auto& target = dynamic_cast<emu::Ice65Target&>(h.chip());
    const auto image = Pattern(0x8000, 8);
    h.setProgramBuffer(image);
    h.setImage(image);
    ASSERT_TRUE(h.program({0, 0x8000}));
    EXPECT_TRUE(target.isConfigured());
    EXPECT_EQ(target.configurationLength(), 0x8000u);
    const auto c = h.content();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), c.begin()));
    // The configuration interface answers nothing back.
    EXPECT_TRUE(h.blankCheck({0, 0x8000}));
    EXPECT_FALSE(h.verify({0, 0x8000}, {0, 0x8000}));
    // It never reports ready: the erase fails within the record's Timeout.
    EXPECT_FALSE(h.chipErase());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), h.content().begin()));
}

TEST(Brenmoor, WriteSR2WritesTheSecondRegisterAlone)
{
    DriverHarness h({Chip(u"BR25Q", u"Brenmoor", 0x684011, 0x10000), Chip(u"A25L", u"A25Lxxx", 0x373010, 0x10000)});
    ASSERT_TRUE(h.load("chipdrv_brenmoor"));
    EXPECT_TRUE(h.get(chip::exports::WriteSR2)(0x1C02, 0));
    auto frames = h.chipFrames();
    ASSERT_EQ(StatusWrites(frames).size(), 0u);
    ASSERT_EQ(CountOpcode(frames, 0x31), 1u);
    EXPECT_EQ(h.nor().statusRegister2(), 0x02);
    EXPECT_EQ(h.nor().statusRegister1() & 0x1C, 0);

    // The template writes both registers with one status write.
    ASSERT_TRUE(h.load("chipdrv_a25lxxx"));
    EXPECT_TRUE(h.get(chip::exports::WriteSR2)(0x1C02, 1));
    EXPECT_EQ(h.nor(1).statusRegister1() & 0x1C, 0x1C);
    EXPECT_EQ(h.nor(1).statusRegister2(), 0x02);
}

}  // namespace
}  // namespace kova::test
