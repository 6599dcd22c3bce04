// DataFlash parts of the shipped database end to end, one row per driver library:
// detected by their ID, an image loaded, a range that starts inside a page
// programmed through the engine's page-address translation on a chip protected
// at the start, verified and read back.
#include "EndToEndFixture.h"
#include "kova/emu/DataFlashChip.h"

namespace kova::test {
namespace {

struct Row {
    const char16_t* typeName;
    bool binaryPages;
    uint32_t pageSize;  // the page the driver reports
};

void PrintTo(const Row& r, std::ostream* os) { *os << platform::Utf16ToUtf8(r.typeName); }

class DataFlashEndToEnd : public EndToEndFixture, public ::testing::WithParamInterface<Row> {
protected:
    std::vector<uint8_t> addressedContent()
    {
        std::vector<uint8_t> bytes;
        programmer().withChip(3, [&](emu::MemoryChip* c) {
            bytes = dynamic_cast<emu::DataFlashChip&>(*c).addressedContent();
        });
        return bytes;
    }
    bool chipProtected()
    {
        bool on = false;
        programmer().withChip(3, [&](emu::MemoryChip* c) { on = dynamic_cast<emu::DataFlashChip&>(*c).protectionEnabled(); });
        return on;
    }
};

TEST_P(DataFlashEndToEnd, DetectLoadProgramVerifyReadBack)
{
    const Row& row = GetParam();
    start(row.typeName, 0, {{"binary_pages", row.binaryPages ? "yes" : "no", 1}, {"protected", "yes", 2}});
    std::vector<memory::memory_id> match;
    ASSERT_TRUE(engine_->readIds(match));
    EXPECT_TRUE(std::any_of(match.begin(), match.end(), [&](const auto& m) { return m.TypeName == row.typeName; }));

    // The driver reports the page mode the chip is in; the user interface works with it.
    ASSERT_EQ(engine_->at45PageSize(), row.pageSize);
    const uint32_t chipSize = engine_->at45ChipSize();
    engine_->setWorkingSizes(chipSize, engine_->blockSize(), engine_->pageSize());
    ctx().chip.ApplyUnProtectBlock = true;
    ctx().serialFlash.ApplyUnProtectBlock = true;
    ctx().serialFlash.is_ProtectAfterOperation = true;

    const auto image = Counting(0x3000, 7);
    ASSERT_TRUE(load(image));
    const uint32_t from = 3 * row.pageSize + 100, length = 0x2000;
    ctx().Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
    ctx().Prog_PartialProgram = true;
    ctx().Prog_CustomizedAddrFrom = from;
    ctx().Prog_CustomizedDataLength = length;
    ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
    EXPECT_TRUE(contains(messages(), u"Programming OK."));
    EXPECT_TRUE(chipProtected()) << "protected again after the program";

    // The chip's bytes in their linear order: the range at its place, erased around it.
    std::vector<uint8_t> expected(chipSize, 0xFF);
    std::copy_n(image.begin(), length, expected.begin() + from);
    const auto content = addressedContent();
    const auto differ = std::mismatch(content.begin(), content.end(), expected.begin(), expected.end());
    ASSERT_TRUE(differ.first == content.end() && differ.second == expected.end())
        << "first difference at 0x" << std::hex << (differ.first - content.begin()) << " of 0x" << content.size();

    ASSERT_TRUE(run(CProject::VERIFY));
    EXPECT_TRUE(contains(messages(), u"Verify OK."));

    ASSERT_TRUE(read(from + 0x10, length - 0x20));
    EXPECT_EQ(engine_->programmer(0).readData, std::vector<uint8_t>(image.begin() + 0x10, image.begin() + length - 0x10));
    ASSERT_TRUE(read(0, 0));
    EXPECT_EQ(engine_->programmer(0).readData, expected) << "from address 0: the whole chip";

    // The next chip of a production line: the same job again.
    ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
    EXPECT_EQ(addressedContent(), expected);
}

INSTANTIATE_TEST_SUITE_P(Libraries, DataFlashEndToEnd,
                         ::testing::Values(Row{u"AT45DB041D", false, 264}, Row{u"AT45DB161E", false, 528},
                                           Row{u"AT45DB081E", true, 256}),
                         [](const auto& instance) { return platform::Utf16ToUtf8(instance.param.typeName); });

}  // namespace
}  // namespace kova::test
