// The range a serial-flash program writes, from the preferences, and the checks
// that refuse it: one table over the program command, batch modes and regions,
// with the exact refusal texts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ProgramParameters.h"

namespace kova::test {
namespace {

using address_util::CAddressRange;
using Context::CKovaContext;

// A 1 MiB chip: a range may end at 0x100000, while the last valid address, as the refusal texts
// print it, is 0xfffff.
constexpr uint32_t kParametersChip = 0x100000;
constexpr uint32_t kImage = 0x1000;

// One row of the table. The settings change a fresh context from ProgramCommand, the range is what
// planning must return, and the refusal is what the check must say about that plan. The range is
// compared for refused rows too, so it can be wrapped or inverted there.
struct RangeCase {
    const char* name;
    std::function<void(CKovaContext&)> settings;
    CAddressRange range;
    std::u16string refusal;  // empty: the range is accepted
    // Optional look at the context once planning and checking are done, for rows that expect a
    // preference to be rewritten.
    std::function<void(const CKovaContext&)> after = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in RangeCase's namespace;
// a failing row then prints its name instead of raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

// The program command with the whole image, PAD 0xFF, no truncation.
std::unique_ptr<CKovaContext> ProgramCommand()
{
    auto ctx = std::make_unique<CKovaContext>();
    ctx->file.size = kImage;
    ctx->runtime.InvokeFrom = 1;
    ctx->runtime.paddingCharacter = 0xFF;
    return ctx;
}

void Batch(CKovaContext& ctx) { ctx.runtime.InvokeFrom = 2; }

// Prepares batch programming of the region at index 1, which the refusal text calls Region2.
// Addresses and customized length stay fixed; the argument sets just regionLength, so a row can
// make it differ from 0x1000.
void Region2(CKovaContext& ctx, uint32_t length)
{
    Batch(ctx);
    ctx.Batch_SelectedOption = 5;
    ctx.Batch_RegionProgram = true;
    ctx.Batch_RegionOption = 1;
    ctx.Batch_RegionAddrFrom[1] = 0x4000;
    ctx.Batch_RegionAddrEnd[1] = 0x4FFF;
    ctx.Batch_CustomizedDataLength = 0x1000;
    ctx.regionLength[1] = length;
}

const RangeCase kCases[] = {
    {"WholeImage", [](CKovaContext&) {}, {0, kImage}, u""},
    {"FillToTheChipsEnd", [](CKovaContext& c) { c.runtime.paddingCharacter = 0x55; }, {0, kParametersChip}, u""},
    {"LargerImageCutToFit",
     [](CKovaContext& c) {
         // The image is 0x100 bytes too long; truncation stops the range at 0x100000 and the check
         // accepts it. The next row has the same size without truncation, keeps the end at
         // 0x100100 and is refused.
         c.file.size = kParametersChip + 0x100;
         c.file.TruncateToFit = true;
     },
     {0, kParametersChip},
     u""},
    {"LargerImage",
     [](CKovaContext& c) { c.file.size = kParametersChip + 0x100; },
     {0, kParametersChip + 0x100},
     u"Error: End Address 0x100100 beyond the size of chip(size: 0x100000 bytes)\nOperation aborted."},
    {"EndAddress",
     [](CKovaContext& c) {
         c.Prog_PartialProgramEndAddr = true;
         // The end preference is inclusive while the range end is exclusive, and the start is
         // derived backwards from it: 0xFFFF + 1 = 0x10000, minus the 0x1000-byte image gives
         // 0xF000.
         c.Prog_CustomizedAddrEnd = 0xFFFF;
     },
     {0xF000, 0x10000},
     u""},
    {"EndAddressBeyondTheChipIsLowered",
     [](CKovaContext& c) {
         c.Prog_PartialProgramEndAddr = true;
         // This lies past the chip, so the preference itself is rewritten to 0xFFFFF and the start
         // becomes 0x100000 - 0x1000 = 0xFF000.
         c.Prog_CustomizedAddrEnd = 0x200000;
     },
     {kParametersChip - kImage, kParametersChip},
     u"",
     [](const CKovaContext& c) { EXPECT_EQ(c.Prog_CustomizedAddrEnd, kParametersChip - 1); }},
    {"EndAddressBeforeTheEndOfTheImage",
     [](CKovaContext& c) {
         c.Prog_PartialProgramEndAddr = true;
         // Just 0x800 bytes fit up to this address, so the start 0x800 - 0x1000 wraps in 32 bits
         // to 0xFFFFF800. Planning returns that value as it is, and the check does the refusing.
         c.Prog_CustomizedAddrEnd = 0x7FF;
     },
     {0xFFFFF800, 0x800},
     u"Error: End Address 0x7ff less than the end of file(size: 0x1000 bytes).\nOperation aborted!"},
    {"PartialRange",
     [](CKovaContext& c) {
         c.Prog_PartialProgram = true;
         c.Prog_CustomizedAddrFrom = 0x1234;
         c.Prog_CustomizedDataLength = 0x100;
     },
     {0x1234, 0x1334},
     u""},
    {"PartialRangeWithoutLengthTakesTheImage",
     [](CKovaContext& c) {
         c.Prog_PartialProgram = true;
         c.Prog_CustomizedAddrFrom = 0x8000;
     },
     {0x8000, 0x8000 + kImage},
     u""},
    {"PartialRangeLongerThanTheImage",
     [](CKovaContext& c) {
         c.Prog_PartialProgram = true;
         c.Prog_CustomizedAddrFrom = 0x1234;
         // 0x1234 + 0x2000 = 0x3234, reported as the inclusive 0x3233. Padding is still 0xFF here;
         // the next row, with 0x00, may run past the image.
         c.Prog_CustomizedDataLength = 0x2000;
     },
     {0x1234, 0x3234},
     u"Error: End Address 0x3233 beyond the end of file(size: 0x1000 bytes).\nOperation aborted!"},
    {"PartialRangeFilledToTheChipsEnd",
     [](CKovaContext& c) {
         c.Prog_PartialProgram = true;
         c.Prog_CustomizedAddrFrom = 0x1000;
         c.runtime.paddingCharacter = 0x00;
     },
     {0x1000, kParametersChip},
     u""},
    {"StartPastTheChip",
     [](CKovaContext& c) {
         c.Prog_PartialProgram = true;
         // The chip size is itself the first address outside the chip, so equality must already be
         // refused.
         c.Prog_CustomizedAddrFrom = kParametersChip;
     },
     {kParametersChip, kParametersChip + kImage},
     u"Error: Starting Address 0x100000 > 0xfffff(end of chip)\nOperation aborted"},
    {"StartPastTheChipWithAFill",
     [](CKovaContext& c) {
         c.Prog_PartialProgram = true;
         c.Prog_CustomizedAddrFrom = kParametersChip + 0x10;
         // The fill sets the end to 0x100000, below the start 0x100010, so the range is inverted;
         // the refusal still names the start.
         c.runtime.paddingCharacter = 0x00;
     },
     {kParametersChip + 0x10, kParametersChip},
     u"Error: Starting Address 0x100010 > 0xfffff(end of chip)\nOperation aborted"},
    {"ProgramCommandLeavesBatchSettingsAlone",
     [](CKovaContext& c) {
         // InvokeFrom stays 1, so these batch fields must not move the range away from address 0.
         c.Batch_PartialProgram = true;
         c.Batch_CustomizedAddrFrom = 0x2000;
     },
     {0, kImage},
     u""},
    {"BatchPartialRange",
     [](CKovaContext& c) {
         Batch(c);
         c.Batch_PartialProgram = true;
         c.Batch_CustomizedAddrFrom = 0x2000;
         c.Batch_CustomizedDataLength = 0x800;
     },
     {0x2000, 0x2800},
     u""},
    {"BatchImageEndingAtAnAddress",
     [](CKovaContext& c) {
         Batch(c);
         c.Batch_PartialProgram = true;
         c.Batch_SelectedOption = 3;
         c.Batch_ProgramToEnd = true;
         // Derived backwards as for the program command: 0x7FFFF + 1 - 0x1000 = 0x7F000.
         c.Batch_CustomizedAddrEnd = 0x7FFFF;
     },
     {0x7F000, 0x80000},
     u""},
    {"BatchFillWithTruncation",
     [](CKovaContext& c) {
         Batch(c);
         c.Batch_SelectedOption = 1;
         c.runtime.paddingCharacter = 0x00;
         c.file.TruncateToFit = true;
     },
     {0, kParametersChip},
     u""},
    {"Region", [](CKovaContext& c) { Region2(c, 0x1000); }, {0x4000, 0x4FFF}, u""},
    {"RegionLongerThanItsLength",
     [](CKovaContext& c) { Region2(c, 0x100); },
     {0x4000, 0x4FFF},
     u"Error: End Address 0x4fff beyond the size of the Region2(size: 0x100 bytes)\nOperation aborted."},
    {"RegionWithEraseTakesTheRegionsLength",
     [](CKovaContext& c) {
         Region2(c, 0x2000);
         c.Batch_EnableRegionErase = true;
     },
     {0x4000, 0x5000},
     u"",
     [](const CKovaContext& c) { EXPECT_EQ(c.regionLength[1], 0x1000u); }},
};

class ProgramRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ProgramRange, FromThePreferences)
{
    const RangeCase& c = GetParam();
    auto ctx = ProgramCommand();
    c.settings(*ctx);
    const auto plan = kova::engine::PlanProgramRange(*ctx, kParametersChip, kParametersChip, 0);
    EXPECT_EQ(plan.range, c.range);
    EXPECT_EQ(kova::engine::CheckProgramRange(*ctx, plan, kParametersChip, ctx->runtime.paddingCharacter), c.refusal);
    // Calling an empty std::function throws, and rows may leave this one unset.
    if (c.after) c.after(*ctx);
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, so a new
// row's name must be too.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramRange, ::testing::ValuesIn(kCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(ProgramSummary, ShowsSourceRangeFillAndTruncation)
{
    auto ctx = ProgramCommand();
    ctx->runtime.OperationRange = {0x1234, 0x1334};
    EXPECT_EQ(kova::engine::ProgramSummary(*ctx, u"boot.bin", 0xFF),
              (std::vector<std::u16string>{
                  u"Programming parameters:", u"Source File: boot.bin(0x1000 bytes)", u"ATE Region: [0x1234, 0x1334]",
                  u"Spare Memory Region: leave as being erased.", u"Truncate-File-To-Fit-Memory Disabled."}));
    ctx->file.TruncateToFit = true;
    // The fill shown comes from the argument: runtime.paddingCharacter is still 0xFF, yet 0x0A
    // appears, as two lowercase hex digits.
    const auto lines = kova::engine::ProgramSummary(*ctx, u"boot.bin", 0x0A);
    EXPECT_EQ(lines[3], u"Spare Memory Region: fill with 0a");
    EXPECT_EQ(lines[4], u"Truncate-File-To-Fit-Memory Enabled.");
}

}  // namespace
}  // namespace kova::test
