// Erase, load, program, verify and read back through the engine, a plain chip driver
// and the emulated chip, for two families, starting from a used chip: a partial range
// left erased around it, and a whole image followed by a fill up to the chip's end.
// Then a read into a file.
#include "EndToEndFixture.h"

namespace kova::test {
namespace {

struct Family {
    const char16_t* typeName;  // a part of the shipped database
    uint32_t size;
};

struct Scenario {
    const char* name;
    bool partial;   // Prog_PartialProgram from 0x1234 over 0x3000 bytes
    uint8_t fill;   // the program's fill character
};

void PrintTo(const Family& f, std::ostream* os) { *os << platform::Utf16ToUtf8(f.typeName); }
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

using RoundTripCase = std::tuple<Family, Scenario>;

class RoundTrip : public EndToEndFixture, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, LoadProgramVerifyRead)
{
    const auto& [family, scenario] = GetParam();
    start(family.typeName);
    fillChip(Counting(family.size, 7));  // a skipped or refused erase shows below
    programmer().clearTrace();
    ASSERT_TRUE(run(CProject::ERASE_WHOLE_CHIP));
    EXPECT_EQ(traceFault(), std::nullopt);
    ASSERT_EQ(chipContent(), std::vector<uint8_t>(family.size, 0xFF));

    const auto image = Counting(0x5000, 3);
    ASSERT_TRUE(load(image));

    programmer().clearTrace();
    ctx().Prog_PaddingCharacterWhenProgrammingWholeChip = scenario.fill;
    uint32_t from = 0, length = uint32_t(image.size());
    if (scenario.partial) {
        from = 0x1234;
        length = 0x3000;
        ctx().Prog_PartialProgram = true;
        ctx().Prog_CustomizedAddrFrom = from;
        ctx().Prog_CustomizedDataLength = length;
    }
    ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
    EXPECT_EQ(traceFault(), std::nullopt);
    auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Programming OK."));
    EXPECT_EQ(programmer().leds().state, 3u);

    // The image's bytes at their place; before them erased, after them the fill.
    std::vector<uint8_t> expected(family.size, 0xFF);
    std::copy_n(image.begin(), length, expected.begin() + from);
    if (scenario.fill != 0xFF) std::fill(expected.begin() + from + length, expected.end(), scenario.fill);
    ASSERT_EQ(chipContent(), expected);

    ASSERT_TRUE(run(CProject::VERIFY));
    EXPECT_TRUE(contains(messages(), u"Verify OK."));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x01);

    // A read from any address but 0 reads just the asked bytes.
    ASSERT_TRUE(read(from + 0x10, length - 0x10));
    EXPECT_EQ(engine_->programmer(0).readData, std::vector<uint8_t>(image.begin() + 0x10, image.begin() + length));
    ASSERT_TRUE(read(0, 0));
    EXPECT_EQ(engine_->programmer(0).readData, expected) << "from address 0: the whole chip";
    EXPECT_EQ(ctx().runtime.readRange, address_util::CAddressRange(0, family.size));
}

const Family kFamilies[] = {{u"FM25Q16", 0x200000}, {u"A25L040", 0x80000}};
const Scenario kScenarios[] = {{"PartialRange", true, 0xFF}, {"FillToTheEnd", false, 0x5A}};

INSTANTIATE_TEST_SUITE_P(Families, RoundTrip, ::testing::Combine(::testing::ValuesIn(kFamilies),
                                                                 ::testing::ValuesIn(kScenarios)),
                         [](const auto& instance) {
                             const Family& f = std::get<0>(instance.param);
                             return platform::Utf16ToUtf8(f.typeName) + "_" + std::get<1>(instance.param).name;
                         });

TEST_F(EndToEndFixture, ReadsTheChipIntoAFile)
{
    start(u"A25L040");
    const auto image = Counting(0x20000, 9);
    ASSERT_TRUE(load(image));
    ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
    const auto content = chipContent();

    ctx().is_EditSaveChipMem = true;
    ctx().readToFilePath[0] = work("chip.bin").u16string();
    ASSERT_TRUE(read(0, 0));
    EXPECT_EQ(readFile(work("chip.bin")), content);

    ctx().readToFilePath[0] = work("part.bin").u16string();
    ASSERT_TRUE(read(0x1234, 0x100));
    EXPECT_EQ(readFile(work("part.bin")), std::vector<uint8_t>(content.begin() + 0x1234, content.begin() + 0x1334));
}

}  // namespace
}  // namespace kova::test
