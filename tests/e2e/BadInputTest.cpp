// Programs the engine refuses: each with its text, a failed result, and the chip
// exactly as it was. An image larger than the chip is refused before anything is
// powered.
#include <functional>

#include "EndToEndFixture.h"

namespace kova::test {
namespace {

// 512 KiB, so the last valid address is 0x7FFFF. The expected messages below spell out results of
// this size as text, so a change of chip must update them too.
constexpr uint32_t kChip = 0x80000;  // A25L040

struct BadInput {
    const char* name;
    size_t imageSize;  // 0: the load fails (missing file)
    // Called in every case just before the run. An empty std::function would throw there, so cases
    // with nothing to set pass an empty lambda.
    std::function<void(Context::CKovaContext&)> settings;
    std::vector<std::u16string> lines;  // expected among the messages
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

class BadProgram : public EndToEndFixture, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadProgram, IsRefusedAndTheChipStaysAsItWas)
{
    const BadInput& b = GetParam();
    start(u"A25L040");
    if (b.imageSize) {
        ASSERT_TRUE(load(Counting(b.imageSize)));
    } else {
        const std::u16string missing = work("missing.bin").u16string();
        EXPECT_FALSE(finish(engine_->LoadFile(missing)));
        EXPECT_TRUE(contains(messages(), u"Error: Failed to open file: " + missing));
    }
    b.settings(ctx());
    const auto before = chipContent();
    // Reading the messages also empties them, so this drops the texts of start and load and leaves
    // only those of the run to be checked.
    messages();

    EXPECT_FALSE(run(CProject::PROGRAM_CHIP));
    EXPECT_EQ(chipContent(), before);
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x10);
    EXPECT_EQ(programmer().leds().state, 2u);
    const auto lines = messages();
    for (const auto& line : b.lines) EXPECT_TRUE(contains(lines, line)) << platform::Utf16ToUtf8(line);
    EXPECT_FALSE(contains(lines, u"Programming OK."));
}

const BadInput kBadInputs[] = {
    {"MissingFile", 0, [](Context::CKovaContext&) {}, {u"Error: No file loaded, operation aborted!"}},
    {"ImageLargerThanTheChip", kChip + 0x100, [](Context::CKovaContext&) {},
     {u"Error: End Address 0x80100 beyond the size of chip(size: 0x80000 bytes)", u"Operation aborted."}},
    {"StartAddressPastTheChip", 0x100,
     [](Context::CKovaContext& c) {
         c.Prog_PartialProgram = true;
         // 0x80000 + 0x1000 = 0x81000, the address quoted in the expected message.
         c.Prog_CustomizedAddrFrom = kChip + 0x1000;
     },
     {u"Error: Starting Address 0x81000 > 0x7ffff(end of chip)", u"Operation aborted"}},
    {"EndAddressBeforeTheEndOfTheFile", 0x2000,
     [](Context::CKovaContext& c) {
         c.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
         c.Prog_PartialProgramEndAddr = true;
         // The last byte of a 0x2000-byte file sits at 0x1FFF, beyond this end address.
         c.Prog_CustomizedAddrEnd = 0xFFF;
     },
     {u"Error: End Address 0xfff less than the end of file(size: 0x2000 bytes).", u"Operation aborted!"}},
};

// The case name becomes part of the test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, BadProgram, ::testing::ValuesIn(kBadInputs),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(EndToEndFixture, AnImageLargerThanTheChipIsRefusedBeforeAnythingIsPowered)
{
    start(u"A25L040");
    ASSERT_TRUE(load(Counting(kChip + 1)));
    messages();
    // The count is compared before and after, so supply switching during start or load does not
    // matter.
    const size_t supplySwitches = programmer().supplyHistory().size();
    EXPECT_EQ(engine_->is_readyToDownload(), 0);
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"File size larger than chip size."});
    EXPECT_EQ(programmer().supplyHistory().size(), supplySwitches);

    // The same loaded image is now accepted, and its one excess byte is dropped.
    ctx().file.TruncateToFit = true;
    EXPECT_EQ(engine_->is_readyToDownload(), 1) << "cut to fit";
    ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
    const auto image = Counting(kChip + 1);
    EXPECT_EQ(chipContent(), std::vector<uint8_t>(image.begin(), image.begin() + kChip));
}

}  // namespace
}  // namespace kova::test
