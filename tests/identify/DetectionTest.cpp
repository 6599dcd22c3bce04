// Automatic detection (readIds) against emulated chips on every programmer model:
// the record found, the supply it answered at, the target it was found on, the
// supply order and the failure messages.
#include "IdentifyFixture.h"
#include "ProjectTestAccess.h"

namespace kova::test {
namespace {

class Detection : public IdentifyFixture {
protected:
    std::vector<memory::memory_id> detect()
    {
        std::vector<memory::memory_id> found;
        const bool any = engine_->readIds(found);
        EXPECT_EQ(any, !found.empty());
        return found;
    }
    // The supply never goes up to a level and then down to a lower one while it is
    // on, and is off at the end.
    void expectRisingSuppliesEndingOff()
    {
        const auto codes = vccHistory();
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), 0) << "the supply is off after detection";
        uint32_t highest = 0;
        for (uint16_t code : codes) {
            const uint32_t mv = wire::SupplyMillivolts(code);
            if (mv == 0) continue;
            EXPECT_GE(mv, highest) << "a lower supply after a higher one";
            highest = std::max(highest, mv);
        }
    }
};

struct DetectionCase {
    const char* what;
    std::string model;
    std::string chips;   // bench chip sections
    std::u16string type;  // expected record; empty: nothing detected
    int32_t vcc;          // Misc_Vcc afterwards (kept as it was when nothing is found)
    int32_t target;       // targetFlash[0] afterwards (engine started on application memory 1)
};

TEST_F(Detection, FindsEachKindOfChipOnEachModel)
{
    constexpr int32_t kKept = power::VCC_2V5;
    const std::string nandDummy = "model = spi-nand-id\nsize = 64K\n";
    const DetectionCase cases[] = {
        {"NOR by RDID in the socket", "Zell", Chip("socket", "W25Q16JV"), u"W25Q16JV", 16, 3},
        {"NOR by RDID in circuit", "Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV", 16, 0},
        {"NOR by RDID on a Varn", "Varn", Chip("app1", "W25Q16JV"), u"W25Q16JV", 16, 0},
        {"NOR by RDID on a Quor", "Quor", Chip("app1", "W25Q16JV"), u"W25Q16JV", 16, 0},
        {"1.8 V part at the lowest supply on a Zell", "Zell", Chip("socket", "W25Q16JW"), u"W25Q16JW", 18, 3},
        {"1.8 V part after 1.2 V on a Quor", "Quor", Chip("app1", "W25Q16JW"), u"W25Q16JW", 18, 0},
        {"REMS/RES only in the socket", "Zell", Chip("socket", "SST25VF010A", "model = spi-nor-signature-only\n"),
         u"SST25VF010A", 16, 3},
        {"REMS/RES only on a Varn", "Varn", Chip("app1", "SST25VF010A", "model = spi-nor-signature-only\n"),
         u"SST25VF010A", 16, 0},
        {"REMS/RES only on a Quor", "Quor", Chip("app1", "SST25VF010A", "model = spi-nor-signature-only\n"),
         u"SST25VF010A", 16, 0},
        {"answers after four 0xFF bytes", "Zell", Chip("socket", "W25Q32JV", "power_up_xip = yes\n"), u"W25Q32JV",
         16, 3},
        {"multi-I/O ID in quad-command mode", "Zell", Chip("socket", "MX25U3232F", "model = spi-nor-wide-boot\n"),
         u"MX25U3232F", 18, 3},
        {"NAND with a dummy byte, mask 0xFFFF", "Quor", Chip("app1", "GD5F1GQ4UExxG", nandDummy), u"GD5F1GQ4UExxG",
         16, 0},
        {"RDID with dummy: NAND, mask 0xFFFF0000", "Quor", Chip("app1", "XT26G01C", nandDummy + "rdid = 0B E1\n"),
         u"XT26G01C", 16, 0},
        // Nothing found: the socket stays selected, the target setting is kept.
        {"NAND not served on a Zell", "Zell", Chip("socket", "GD5F1GQ4UExxG", nandDummy), u"", kKept, 0},
        {"nothing in the socket", "Zell", "", u"", kKept, 0},
        {"nothing on a Varn", "Varn", "", u"", kKept, 0},
        {"nothing on a Quor", "Quor", "", u"", kKept, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        loadProgrammer(c.model, c.chips);
        makeEngine(Context::STARTUP_APPLI_TQ_1);
        engine_->get_context().power.Misc_Vcc = kKept;
        const auto found = detect();
        if (c.type.empty())
            EXPECT_TRUE(found.empty());
        else
            EXPECT_EQ(TypeNames(found), std::vector<std::u16string>{c.type});
        const auto& context = engine_->get_context();
        EXPECT_EQ(context.power.Misc_Vcc, c.vcc);
        EXPECT_EQ(context.targetFlash[0], c.target);
        expectRisingSuppliesEndingOff();
    }
}

TEST_F(Detection, SupplyStepsFromTheLowestToTheHighestPerModel)
{
    // Nothing answers, so every step is tried: each supply once, lowest first.
    const std::pair<std::string, std::vector<uint16_t>> models[] = {
        {"Varn", {power::VCC_1V8, power::VCC_2V5, power::VCC_3V3}},
        {"Zell", {power::VCC_1V8, power::VCC_2V5, power::VCC_3V3}},
        {"Quor", {power::VCC_1V2, power::VCC_1V8, power::VCC_2V5, power::VCC_3V3}},
    };
    for (const auto& [model, steps] : models) {
        SCOPED_TRACE(model);
        loadProgrammer(model, "");
        makeEngine(Context::STARTUP_APPLI_TQ_1);
        EXPECT_TRUE(detect().empty());
        std::vector<uint16_t> levels;
        for (uint16_t code : vccHistory())
            if (code != 0 && (levels.empty() || levels.back() != code)) levels.push_back(code);
        EXPECT_EQ(levels, steps);
        EXPECT_EQ(vccHistory().back(), 0);
    }
}

TEST_F(Detection, SignatureAnswersAreSerialFlashAnswers)
{
    // A SPI NAND record whose ID equals the part's two-byte signature: looked up in
    // the NAND list, the signature would name that NAND chip.
    auto chips = IdentifyTestChips();
    chips.push_back({.type = "NANDBF49", .id = "0xBF49", .icType = "SPI_NAND", .mask = "0xFFFF", .maker = "SST",
                     .chipClass = "Universal", .idBytes = "2", .idCommandBytes = "2", .products = "0x8",
                     .io = "SPSD"});
    useDatabase(chips);
    // A SPI NAND chip was bound before the signature-only part went in.
    loadProgrammer("Quor", Chip("app1", "SST25VF010A", "model = spi-nor-signature-only\n"));
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    engine_->getChipId(0) = record(u"GD5F1GQ4UExxG");
    EXPECT_EQ(TypeNames(detect()), std::vector<std::u16string>{u"SST25VF010A"});
    EXPECT_EQ(engine_->getAllChipIdentifyingTrials(), u"2 trials: (in,out) = (90,bf49bf) (90,bf49) ");
}

TEST_F(Detection, SpiNandFoundByTheDummyByteTrials)
{
    // Without the filler byte the answer starts with the dummy byte and the mask
    // keeps the wrong two bytes; the trials with a filler byte read the ID itself.
    loadProgrammer("Quor", Chip("app1", "XT26G01C", "model = spi-nand-id\nsize = 64K\nrdid = 0B E1\n"));
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    ASSERT_EQ(TypeNames(detect()), std::vector<std::u16string>{u"XT26G01C"});
    const std::u16string trials = engine_->getAllChipIdentifyingTrials();
    EXPECT_TRUE(trials.starts_with(u"5 trials: (in,out) = (9f,be10be1) ")) << platform::Utf16ToUtf8(trials);
    EXPECT_TRUE(trials.ends_with(u"(9f,be10be1) ")) << "found in the SPI NAND pass";
}

TEST_F(Detection, SideEffectsOfTheSpecialCases)
{
    loadProgrammer("Zell", Chip("socket", "W25Q32JV", "power_up_xip = yes\n"));
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    ASSERT_FALSE(detect().empty());
    EXPECT_TRUE(engine_->send4ByteFF(0)) << "found only after the four 0xFF bytes";
    // From now on every switch-on is followed by them.
    programmer().clearTrace();
    { power::CAutoVccPower vcc(0, power::VCC_3V3, engine_.get()); }
    const auto frames = programmer().chipOpcodes(3);
    EXPECT_EQ(frames, std::vector<uint8_t>{0xFF});

    loadProgrammer("Zell", Chip("socket", "MX25U3232F", "model = spi-nor-wide-boot\n"));
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    ASSERT_FALSE(detect().empty());
    EXPECT_EQ(engine_->get_context().serialFlash.multiIOIdentified[0], 1);
    EXPECT_EQ(engine_->get_context().chip.identifyValue, 8u) << "found by the socket's last attempt";
    EXPECT_EQ(programmer().ioMode(), 0) << "quad-command mode only for the ID read";

    loadProgrammer("Quor", Chip("app1", "GD5F1GQ4UExxG", "model = spi-nand-id\nsize = 64K\n"));
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    ASSERT_FALSE(detect().empty());
    EXPECT_FALSE(ProjectTestAccess::isSerialFlashList(*engine_)) << "a NAND chip: the NAND list is in use";
    loadProgrammer("Quor", "");
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    engine_->setSerialFlashList(false);
    EXPECT_TRUE(detect().empty());
    EXPECT_TRUE(ProjectTestAccess::isSerialFlashList(*engine_)) << "nothing found: back to the serial-flash list";
}

TEST_F(Detection, SeveralRecordsWithOneIdAndTheProductFilter)
{
    loadProgrammer("Zell", Chip("socket", "GD25Q16C"));
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    EXPECT_EQ(TypeNames(detect()), (std::vector<std::u16string>{u"GD25Q16E", u"GD25Q16C", u"XM25QH16"}));

    // A programmer made for one maker accepts only its parts.
    loadProgrammer("Zell", Chip("socket", "GD25Q16C"), "product_name = Giga\n");
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    EXPECT_EQ(TypeNames(detect()), (std::vector<std::u16string>{u"GD25Q16E", u"GD25Q16C"}));
}

TEST_F(Detection, ManualSupplyTriesEachMethodOnceAtTheUsersVoltage)
{
    loadProgrammer("Zell", Chip("socket", "SST25VF010A", "model = spi-nor-signature-only\n"));
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    auto& power = engine_->get_context().power;
    power.Misc_ApplyManualSelectVcc = true;
    power.Misc_Vcc = power::VCC_3V3;
    EXPECT_EQ(TypeNames(detect()), std::vector<std::u16string>{u"SST25VF010A"});
    EXPECT_EQ(power.Misc_Vcc, power::VCC_3V3);
    for (uint16_t code : vccHistory()) EXPECT_TRUE(code == 0 || code == power::VCC_3V3) << code;

    // At a supply the chip does not work at, each method runs once and nothing is found.
    power.Misc_Vcc = power::VCC_1V8;
    programmer().clearTrace();
    EXPECT_TRUE(detect().empty());
    EXPECT_EQ(power.Misc_Vcc, power::VCC_1V8);
    EXPECT_EQ(controls(wire::kSetVcc).size(), 2u * 9) << "three methods in circuit, in the socket and last";
}

TEST_F(Detection, AFailedDetectionLeavesTheBoundChipItsSupply)
{
    // A 1.8 V chip is bound, then detection finds nothing up to 3.3 V (the chip
    // does not answer: taken out, a loose clip).
    loadProgrammer("Zell", "");
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    ASSERT_TRUE(engine_->Init(record(u"W25Q16JW"), 0));
    EXPECT_TRUE(detect().empty());
    EXPECT_EQ(engine_->get_context().power.Misc_Vcc, power::VCC_1V8);

    // The next operation on the bound 1.8 V chip supplies 1.8 V, not the last voltage tried.
    const size_t before = vccHistory().size();
    ASSERT_TRUE(engine_->Run(CProject::VERIFY));
    waitIdle();
    const auto codes = vccHistory();
    ASSERT_GT(codes.size(), before);
    for (size_t i = before; i < codes.size(); ++i) EXPECT_TRUE(codes[i] == 0 || codes[i] == power::VCC_1V8) << codes[i];
}

TEST_F(Detection, FailureMessagesCarryTheTrials)
{
    loadProgrammer("Zell", "");
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    messages();
    EXPECT_TRUE(detect().empty());
    const auto lines = messages();
    // At the last supply each method reports its in-circuit and socket trials (the
    // log panel's lines lose the trailing blank).
    const std::u16string rdid = u"6 trials: (in,out) = (9f,ff) (9f,ffffff) (9f,ffffffff) (9f,ff) (9f,ffffff) "
                                u"(9f,ffffffff)";
    const std::vector<std::u16string> expectedFirst = {u"Warning: Failed to detect type on ICP.", rdid,
                                                       u"Warning: Failed to detect 25 seriase flash type on socket mode.",
                                                       rdid};
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(std::vector<std::u16string>(lines.begin(), lines.begin() + 4), expectedFirst);
    EXPECT_EQ(lines[4], u"Warning: Failed to detect type on ICP.");
    EXPECT_EQ(lines[8], u"Warning: Failed to detect type on ICP.");
    EXPECT_EQ(engine_->getAllChipIdentifyingTrials(), u"1 trials: (in,out) = (af,ffffff) ");

    loadProgrammer("Quor", "");
    makeEngine(Context::STARTUP_APPLI_TQ_2);
    messages();
    EXPECT_TRUE(detect().empty());
    const auto quor = messages();
    ASSERT_EQ(quor.size(), 6u);
    EXPECT_EQ(quor[0], u"Warning: Failed to detect type on ICP or Socket.");
    // Passes 0 and 1, then the NAND pass.
    EXPECT_EQ(quor[1], u"9 trials: (in,out) = (9f,ff) (9f,ffffff) (9f,ffffffff) (9f,ff) (9f,ffffff) "
                       u"(9f,ffffffff) (9f,ff) (9f,ffffff) (9f,ffffffff)");
    EXPECT_EQ(quor[4], u"Warning: Failed to detect type on ICP or Socket.");
    EXPECT_EQ(quor[5], u"4 trials: (in,out) = (90,ffffff) (90,ffff) (ab,ffff) (ab,ffffff)");
    EXPECT_EQ(programmer().target(), 2) << "application memory 2 selected again";
    EXPECT_EQ(engine_->getAllChipIdentifyingTrials(), u"4 trials: (in,out) = (90,ffffff) (90,ffff) (ab,ffff) (ab,ffffff) ");
}

TEST_F(Detection, InCircuitBeforeSocketOnAZell)
{
    loadProgrammer("Zell", Chip("socket", "W25Q16JV"));
    makeEngine(Context::STARTUP_APPLI_TQ_2);
    ASSERT_FALSE(detect().empty());
    std::vector<uint16_t> targets;
    for (const auto& entry : controls(wire::kSetTargetFlash)) targets.push_back(entry.value);
    // Construction, then for each attempt at 1.8 V and 2.5 V: application memory 2,
    // the socket; at 3.3 V application memory 2 once more, then the socket that answers.
    ASSERT_GE(targets.size(), 2u);
    EXPECT_EQ(targets.back(), 3);
    EXPECT_EQ(targets[targets.size() - 2], 2);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), 0), 0) << "application memory 1 never selected";
}

TEST_F(Detection, TrialsTextOfTheRdidMethod)
{
    loadProgrammer("Zell", Chip("socket", "W25Q16JV"));
    makeEngine();
    engine_->programmer(0).identifySupply = 1;
    engine_->get_context().power.Misc_Vcc = power::VCC_3V3;

    // The one-byte answer matches nothing; the three-byte one does.
    CFlashIdentifier identifier(engine_.get());
    EXPECT_TRUE(identifier.IdentifyByRDID());
    EXPECT_EQ(identifier.GetTrialsText(), u"2 trials: (in,out) = (9f,ef) (9f,ef4015) ");
    EXPECT_EQ(TypeNames(identifier.matches()), std::vector<std::u16string>{u"W25Q16JV"});
}

TEST_F(Detection, RawIdExchange)
{
    loadProgrammer("Zell", Chip("socket", "W25Q16JV"));
    makeEngine();
    power::CAutoVccPower vcc(0, power::VCC_3V3, engine_.get());
    CFlashIdentifier identifier(engine_.get());
    EXPECT_EQ(identifier.ReadID(0x9F, 1, 4, 0), 0xEF401500u);
    EXPECT_EQ(identifier.ReadID(0x0090, 4, 2, 0), 0xEF14u) << "opcode, then three filler bytes";
    EXPECT_EQ(identifier.ReadID(0x9F, 1, 0, 0), 0u) << "no answer byte asked: no exchange";
    EXPECT_EQ(identifier.ReadID(0x9F, CFlashIdentifier::kMaxIdBytes + 1, 1, 0), 0u);
    const auto sent = controls(wire::kSpiCommand);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(sent[1].headBytes().begin(), sent[1].headBytes().end()),
              (std::vector<uint8_t>{0x90, 0x00, 0x00, 0x00}));
    programmer().failNthControlRequest(2);
    EXPECT_EQ(identifier.ReadID(0x9F, 1, 3, 0), 0u) << "a failed answer request answers 0";
    programmer().unplug();
    EXPECT_EQ(identifier.ReadID(0x9F, 1, 3, 0), 0u);
}

TEST_F(Detection, AnUnknownAnswerListsBothPasses)
{
    loadProgrammer("Zell", Chip("socket", "UNLISTED", "id = 0xEF4018\nsize = 64K\n"));
    makeEngine();
    engine_->programmer(0).identifySupply = 1;
    engine_->get_context().power.Misc_Vcc = power::VCC_3V3;
    Dev_SetTargetFlash(3, 0);
    CFlashIdentifier identifier(engine_.get());
    EXPECT_FALSE(identifier.IdentifyByRDID());
    EXPECT_EQ(identifier.GetTrialsText(), u"6 trials: (in,out) = (9f,ef) (9f,ef4018) (9f,ef401800) (9f,ef) "
                                          u"(9f,ef4018) (9f,ef401800) ");
    EXPECT_FALSE(engine_->send4ByteFF(0));
    EXPECT_EQ(vccHistory(), (std::vector<uint16_t>{power::VCC_3V3, 0}));
}

}  // namespace
}  // namespace kova::test
