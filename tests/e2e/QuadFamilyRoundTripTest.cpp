// One part of each quad-enable family library from the shipped chip database,
// through the engine: its ID read back from the chip, an image loaded and
// programmed into a chip that is block-protected at the start, verified and read
// back; protection set again afterwards. Large parts take the range across the
// 16 MB line, then a second range near their end.
#include "EndToEndFixture.h"
#include "Power.h"
#include "ProjectTestAccess.h"
#include "kova/emu/SerialNorChip.h"

namespace kova::test {
namespace {

struct Part {
    const char* library;
    const char16_t* typeName;
    uint8_t protectBits;  // block-protect bits set at the start and again afterwards
};

void PrintTo(const Part& p, std::ostream* os) { *os << p.library; }

class QuadFamilyEndToEnd : public EndToEndFixture, public ::testing::WithParamInterface<Part> {};

TEST_P(QuadFamilyEndToEnd, DetectLoadProgramVerifyReadWithProtectionOnAtTheStart)
{
    const Part& part = GetParam();
    start(part.typeName);
    EXPECT_EQ(platform::Utf16ToUtf8(chip_.OperationDll), part.library);
    auto& chip = dynamic_cast<emu::SerialNorChip&>(*programmer().chip(3));
    chip.setStatusRegisters(part.protectBits, 0);
    ctx().chip.ApplyUnProtectBlock = true;
    ctx().serialFlash.ApplyUnProtectBlock = true;
    ctx().serialFlash.is_ProtectAfterOperation = true;

    {
        // The chip answers its ID with the supply an operation gives it.
        power::CAutoVccPower vcc(0, static_cast<uint16_t>(ctx().power.Misc_Vcc), engine_.get());
        std::vector<memory::memory_id> found;
        ASSERT_TRUE(ProjectTestAccess::ReadIDsFromStartMode(*engine_, found, 0));
        EXPECT_TRUE(
            std::any_of(found.begin(), found.end(), [&](const auto& r) { return r.UniqueID == chip_.UniqueID; }));
    }

    // A used chip: the erase must reach every byte through the protection.
    fillChip(Counting(chip_.ChipSizeInByte, 9));
    ASSERT_TRUE(run(CProject::ERASE_WHOLE_CHIP));
    EXPECT_EQ(chipContent(), std::vector<uint8_t>(chip_.ChipSizeInByte, 0xFF));
    EXPECT_EQ(chip.statusRegister1() & part.protectBits, part.protectBits) << "protected again after the erase";

    // Large parts: a second program, of another erased range above 16 MB, after
    // the first: the family's 4-byte opcodes serve every operation.
    const bool large = chip_.ChipSizeInByte > 0x1000000;
    const std::vector<uint32_t> starts = large ? std::vector<uint32_t>{0xFFE000, 0x1FF8000} : std::vector<uint32_t>{0x1234};
    const uint32_t length = 0x3000;
    ctx().Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
    ctx().Prog_PartialProgram = true;
    ctx().Prog_CustomizedDataLength = length;
    for (size_t round = 0; round < starts.size(); ++round) {
        SCOPED_TRACE("program " + std::to_string(round + 1));
        const uint32_t from = starts[round];
        ctx().Prog_CustomizedAddrFrom = from;
        const auto image = Counting(length, uint8_t(3 + round));
        ASSERT_TRUE(load(image, "image" + std::to_string(round) + ".bin"));
        ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
        EXPECT_TRUE(contains(messages(), u"Programming OK."));
        const auto content = chipContent();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + from));
        EXPECT_EQ(content[from - 1], 0xFF);
        EXPECT_EQ(content[from + length], 0xFF);
        EXPECT_EQ(chip.statusRegister1() & part.protectBits, part.protectBits) << "protected again";

        ASSERT_TRUE(run(CProject::VERIFY));
        EXPECT_TRUE(contains(messages(), u"Verify OK."));
        ASSERT_TRUE(read(from, length));
        EXPECT_EQ(engine_->programmer(0).readData, image);
    }
    EXPECT_EQ(chip.statusRegister2() & 0x02, 0) << "quad enable as found";
}

const Part kParts[] = {
    {"chipdrv_w25pxx", u"GD25Q16C", 0x1C},      {"chipdrv_w25qxx_large", u"W25Q256FV", 0x1C},
    {"chipdrv_gt25qxxx", u"GD25Q16B", 0x1C},    {"chipdrv_a25lqxxx", u"A25LQ16", 0x1C},
    {"chipdrv_ace25qxxx", u"XT25F32B", 0x1C},   {"chipdrv_p25qxx", u"P25Q16H", 0x1C},
    {"chipdrv_m25pxx", u"N25Q064A13", 0x1C},    {"chipdrv_nm25lxxx_large", u"IS25LP256D", 0x3C},
};

INSTANTIATE_TEST_SUITE_P(Libraries, QuadFamilyEndToEnd, ::testing::ValuesIn(kParts),
                         [](const auto& instance) { return std::string(instance.param.library); });

}  // namespace
}  // namespace kova::test
