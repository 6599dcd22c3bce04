// Identification of a bound chip: the chip record's own ID command, the check
// before an operation, the batch sequences' identify step and the S25FL128 test
// of the binding.
#include "IdentifyFixture.h"
#include "ProjectTestAccess.h"

namespace kova::test {
namespace {

class CheckBeforeOperation : public IdentifyFixture {
protected:
    // A programmer with the chip in the socket and the record bound, supplied as an
    // operation supplies it.
    void bind(const std::string& chips, const std::u16string& type, const memory::memory_id* custom = nullptr)
    {
        loadProgrammer("Zell", chips);
        vcc_.reset();  // a supply guard never outlives the engine whose programmer it supplies
        makeEngine();
        ASSERT_TRUE(engine_->Init(custom ? *custom : record(type), 0));
        vcc_.emplace(0, static_cast<uint16_t>(engine_->get_context().power.Misc_Vcc), engine_.get());
        messages();
        programmer().clearTrace();
    }
    void TearDown() override
    {
        vcc_.reset();
        IdentifyFixture::TearDown();
    }
    std::optional<power::CAutoVccPower> vcc_;
};

TEST_F(CheckBeforeOperation, PassesOnTheRecordsIdOrItsJedecId)
{
    bind(Chip("socket", "W25Q16JV"), u"W25Q16JV");
    EXPECT_TRUE(ProjectTestAccess::IdentifyChipBeforeOperation(*engine_, 0));
    EXPECT_TRUE(messages().empty());

    // A record whose unique ID differs answers with its JEDEC ID.
    memory::memory_id variant = record(u"W25Q16JV");
    variant.TypeName = u"W25Q16JV-DTR";
    variant.UniqueID = 0xEF7015;
    variant.JedecDeviceID = 0xEF4015;
    bind(Chip("socket", "W25Q16JV"), u"", &variant);
    EXPECT_TRUE(ProjectTestAccess::IdentifyChipBeforeOperation(*engine_, 0));

    variant.JedecDeviceID = 0xEF7015;
    bind(Chip("socket", "W25Q16JV"), u"", &variant);
    EXPECT_FALSE(ProjectTestAccess::IdentifyChipBeforeOperation(*engine_, 0));
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"Warning: Failed to detect flash."});
}

TEST_F(CheckBeforeOperation, UsesTheRecordsOwnCommandOnASuppliedChip)
{
    // The signature-only part: 0x90 with three address bytes, two ID bytes.
    bind(Chip("socket", "SST25VF010A", "model = spi-nor-signature-only\n"), u"SST25VF010A");
    std::vector<memory::memory_id> found;
    EXPECT_TRUE(ProjectTestAccess::ReadIDsFromStartMode(*engine_, found, 0));
    EXPECT_EQ(TypeNames(found), std::vector<std::u16string>{u"SST25VF010A"});
    EXPECT_EQ(engine_->programmer(0).identifySupply, 0);
    EXPECT_EQ(controls(wire::kSetVcc).size(), 0u) << "the chip is supplied already";
    const auto sent = controls(wire::kSpiCommand);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytesOut, 4u);
    EXPECT_EQ(sent[0].opcode(), 0x90);

    // Several records with the ID: the first one when the programmer names no maker.
    bind(Chip("socket", "GD25Q16C"), u"GD25Q16C");
    EXPECT_TRUE(ProjectTestAccess::ReadIDsFromStartMode(*engine_, found, 0));
    EXPECT_EQ(TypeNames(found), std::vector<std::u16string>{u"GD25Q16E"});
    EXPECT_TRUE(ProjectTestAccess::IdentifyChipBeforeOperation(*engine_, 0)) << "one ID for all three";
}

TEST_F(CheckBeforeOperation, MultiIoIdCommandRunsInQuadCommandMode)
{
    bind(Chip("socket", "MX25U3232F", "model = spi-nor-wide-boot\n"), u"MX25U3232F");
    EXPECT_TRUE(ProjectTestAccess::IdentifyChipBeforeOperation(*engine_, 0));
    std::vector<uint16_t> modes;
    for (const auto& entry : controls(wire::kSetIoMode)) modes.push_back(entry.value);
    EXPECT_EQ(modes, (std::vector<uint16_t>{0, 5, 0}));
}

TEST_F(CheckBeforeOperation, OctalPartLeavesOctalIoBeforeItsIdRead)
{
    // Both parts power up in octal I/O; only the first one's identification asks
    // the driver to leave it.
    bind(Chip("socket", "MT35XU512ABA", "model = spi-nor-wide-boot\nboot = octal\n"), u"MT35XU512ABA");
    EXPECT_FALSE(ProjectTestAccess::IdentifyChipBeforeOperation(*engine_, 0));

    bind(Chip("socket", "MT35XU01GBBA2xxx", "model = spi-nor-wide-boot\nboot = octal\n"), u"MT35XU01GBBA2xxx");
    EXPECT_TRUE(ProjectTestAccess::IdentifyChipBeforeOperation(*engine_, 0));
    auto* chip = dynamic_cast<emu::WideBootNorChip*>(programmer().chip(3));
    ASSERT_NE(chip, nullptr);
    EXPECT_FALSE(chip->inBootMode());
}

TEST_F(CheckBeforeOperation, ChipsWithoutIdCommand)
{
    bind(Chip("socket", "W25Q16JV"), u"MCF52210 3MHz");
    EXPECT_TRUE(ProjectTestAccess::IdentifyChipBeforeOperation(*engine_, 0));
    EXPECT_TRUE(programmer().chipOpcodes(3).empty()) << "no exchange";

    std::vector<memory::memory_id> found;
    EXPECT_FALSE(ProjectTestAccess::ReadIDsFromStartMode(*engine_, found, 0));
    EXPECT_EQ(engine_->getAllChipIdentifyingTrials(), u"0 trials: (in,out) = ");
}

TEST_F(CheckBeforeOperation, IdentifyStepOfABatch)
{
    struct Case {
        const char* what;
        std::string chips;
        std::vector<std::u16string> lines;
        bool ok;
    };
    const Case cases[] = {
        {"the bound chip", Chip("socket", "W25Q16JV"), {u"Identify Chip OK."}, true},
        {"another chip", Chip("socket", "W25Q32JV"), {u"Error: Chip ID is wrong"}, false},
        {"no chip",
         "",
         {u"Warning: Failed to detect type.", u"1 trials: (in,out) = (9f,ffffff)", u"Error: Chip ID is wrong"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bind(c.chips, u"W25Q16JV");
        const unsigned leds = programmer().leds().state;
        EXPECT_EQ(ProjectTestAccess::IdentifyChip(*engine_, 0), c.ok);
        EXPECT_EQ(programmer().leds().state, leds) << "no result shown on the LEDs";
        auto lines = messages();
        ASSERT_EQ(lines.size(), c.lines.size() + 2) << "and the completion lines";
        EXPECT_EQ(std::vector<std::u16string>(lines.begin(), lines.begin() + long(c.lines.size())), c.lines);
        EXPECT_EQ(lines[c.lines.size()], u"Operation completed. ");
        EXPECT_EQ(engine_->get_context().runtime.getResult(), c.ok);
        EXPECT_EQ(engine_->programmer(0).resultCode, c.ok ? 1 : 0x70);
    }

    // Inside a batch sequence the sequence completes the run.
    bind(Chip("socket", "W25Q16JV"), u"W25Q16JV");
    engine_->programmer(0).inBatch = true;
    EXPECT_TRUE(ProjectTestAccess::IdentifyChip(*engine_, 0));
    engine_->programmer(0).inBatch = false;
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"Identify Chip OK."});
}

TEST_F(CheckBeforeOperation, BindingTellsTheS25FL128Variant)
{
    // Five ID bytes 01 20 18 4D 00: the part with 256 KiB sectors.
    loadProgrammer("Zell", Chip("socket", "S25FL128S", "rdid = 01 20 18 4D 00 01\n"));
    makeEngine();
    ASSERT_TRUE(engine_->Init(record(u"S25FL128S"), 0));
    EXPECT_EQ(engine_->getChipId(0).EraseUnitInByte, 0x40000u);
    EXPECT_EQ(programmer().vccCode(), 0) << "no supply left on by the binding";

    loadProgrammer("Zell", Chip("socket", "S25FL128S", "rdid = 01 20 18 03 01 01\n"));
    makeEngine();
    ASSERT_TRUE(engine_->Init(record(u"S25FL128S"), 0));
    EXPECT_EQ(engine_->getChipId(0).EraseUnitInByte, 0x10000u);
}

}  // namespace
}  // namespace kova::test
