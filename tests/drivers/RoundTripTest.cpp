// Every plain serial-flash family against its emulated chip: chip erase, blank
// check, program, verify, read and blank check again, with automatic unprotect and
// protection after the operation on. Asserts the chip's content and status and the
// command trace: write enable before each write, block protection lifted before
// the first erase or program and restored after the last, where the family does.
#include <gtest/gtest.h>

#include <functional>

#include "DriverHarness.h"
#include "TraceChecks.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/devlink.h"

namespace kova::test {
namespace {

enum class Protect {
    None,        // no protect step
    Bits,        // block-protect bits lifted before and set again after
    SilentBits,  // the same without a word to the user
    Global,      // every sector unprotected by one status write, never protected again
    Unlock,      // the unlock sequence before each erase and program
};

struct RoundTrip {
    const char* library;
    const char16_t* chipClass;
    uint32_t id;
    uint32_t sectorSize;
    Protect protect;
    uint8_t protectBits;     // the chip's block-protect bits (set at the start for Protect::Bits)
    uint8_t finalMask;       // status bits checked at the end ...
    uint8_t finalValue;      // ... and their values
    std::function<void(DriverHarness&)> setup = {};
    int slot = 3;
};

constexpr uint32_t kSize = 0x20000;

void QuadFlags(DriverHarness& h)
{
    h.ctx().serialFlash.is_EnReadQuadIO = true;
    h.ctx().serialFlash.is_EnWriteQuadIO = true;
}

void QuadProgrammer(DriverHarness& h)
{
    // Quad page program: quad I/O, and the chip's quad-enable bit already set.
    Dev_SetIOMode(3, 0);
    h.nor().setStatusRegisters(0x40 | 0x1C, 0);
}

void EnterVuRodu(DriverHarness&)
{
    Dev_SetCS(0, 0);
    Dev_SetIO(0x608, 0);
    Dev_SetIO(0x609, 0);
    Dev_SetCS(1, 0);
    Dev_SendOutOnlyInstruction({0x06}, 0);
    Dev_SendOutOnlyInstruction({0x01, 0x10}, 0);
}

const RoundTrip kFamilies[] = {
    {"chipdrv_a25lxxx", u"A25Lxxx", 0x373011, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C},
    {"chipdrv_pm25wxxx", u"PM25LVxxx", 0x9D4011, 0x1000, Protect::Bits, 0x3C, 0xFC, 0xBC, QuadFlags},
    {"chipdrv_fm25qxx", u"FM25Qxx", 0xA14011, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C},
    {"chipdrv_w25bxx", u"W25Bxx", 0xEF3011, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C},
    // The lock bit (7) stays clear when these protect again.
    {"chipdrv_at25fsxxx", u"AT25FSxxx", 0x1F6601, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x1C},
    {"chipdrv_fm25fxx", u"FM25Fxx", 0xA13111, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C},
    {"chipdrv_brenmoor", u"Brenmoor", 0x684011, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C},
    {"chipdrv_mx25lxxx_pp32", u"MX25Lxxx_PP32", 0xC22011, 0x1000, Protect::Bits, 0x1C, 0xDC, 0xDC, QuadProgrammer, 0},
    {"chipdrv_s33", u"xxxS33x", 0xBF2511, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C},
    {"chipdrv_at25fxxx", u"AT25Fxxx", 0x1F60, 0x8000, Protect::Bits, 0x0C, 0x8C, 0x0C},
    {"chipdrv_atxpxxx", u"ATXPxxx", 0x1F4501, 0x1000, Protect::Global, 0x0C, 0x0C, 0x00},
    {"chipdrv_ts25lxx_0a", u"TS25Lxx_0A", 0x5E4011, 0x1000, Protect::SilentBits, 0x1C, 0x9C, 0x9C},
    {"chipdrv_ts25lxx", u"TS25LXX", 0x5E4012, 0x1000, Protect::None, 0, 0xFC, 0x00},
    {"chipdrv_m45pexx", u"M45PExx", 0x204011, 0x10000, Protect::None, 0, 0xFC, 0x00},
    {"chipdrv_le25fwxxx", u"LE25FWxxx", 0x622611, 0x1000, Protect::None, 0, 0xFC, 0x00},
    {"chipdrv_mcf", u"MCF", 0x000000, 0x1000, Protect::None, 0, 0xFC, 0x00, EnterVuRodu},
    {"chipdrv_mx25l2026", u"MX25L2026", 0xC22012, 0x1000, Protect::Unlock, 0, 0xFC, 0x00},
};

void PrintTo(const RoundTrip& f, std::ostream* os) { *os << f.library; }

class FamilyRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

bool Contains(const std::vector<std::u16string>& lines, std::u16string_view text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST_P(FamilyRoundTrip, EraseProgramVerifyReadBlankCheck)
{
    const RoundTrip& f = GetParam();
    const std::string library = f.library;
    DriverHarness h({{ChipRecord(u"PART", f.chipClass, std::u16string(library.begin(), library.end()), f.id, kSize,
                                 f.sectorSize),
                      "", {}, f.slot}});
    ASSERT_TRUE(h.load(library));
    auto& ctx = h.ctx();
    ctx.chip.ApplyUnProtectBlock = true;
    ctx.serialFlash.ApplyUnProtectBlock = true;
    ctx.serialFlash.is_ProtectAfterOperation = true;
    h.setContent(Pattern(kSize, 1));
    if (f.protect == Protect::Bits || f.protect == Protect::SilentBits) h.nor().setStatusRegisters(f.protectBits, 0);
    if (f.setup) f.setup(h);
    h.clearTrace();
    ClearMessages();

    const auto whole = h.wholeChip();
    const bool hasBlankCheck = h.get(chip::exports::RangeBlankCheck) != nullptr;
    ASSERT_TRUE(h.chipErase());
    EXPECT_EQ(h.content(), std::vector<uint8_t>(kSize, 0xFF));
    if (hasBlankCheck) {
        EXPECT_TRUE(h.blankCheck(whole));
    }

    const auto image = Pattern(kSize, 2);
    h.setImage(image);
    h.setProgramBuffer(image);
    ASSERT_TRUE(h.program(whole));
    EXPECT_EQ(h.content(), image);
    EXPECT_TRUE(h.verify(whole, whole));
    ASSERT_TRUE(h.read(whole));
    EXPECT_EQ(h.readStore(kSize), image);
    if (hasBlankCheck) {
        EXPECT_FALSE(h.blankCheck(whole));
    }
    EXPECT_EQ(h.nor().statusRegister1() & f.finalMask, f.finalValue);

    const auto frames = h.chipFrames();
    ExpectWriteEnableBeforeEveryWrite(frames);
    const auto changes = ArrayChanges(frames);
    ASSERT_FALSE(changes.empty());
    const auto statusWrites = StatusWrites(frames);
    const auto messages = Messages();
    switch (f.protect) {
    case Protect::None:
        EXPECT_TRUE(statusWrites.empty());
        EXPECT_TRUE(messages.empty());
        break;
    case Protect::Bits:
    case Protect::SilentBits:
        // Lifted before the first erase, set again after the last program.
        ASSERT_FALSE(statusWrites.empty());
        EXPECT_LT(statusWrites.front().first, changes.front());
        EXPECT_EQ(statusWrites.front().second & f.protectBits, 0);
        EXPECT_GT(statusWrites.back().first, changes.back());
        EXPECT_EQ(statusWrites.back().second & f.protectBits, f.protectBits);
        if (f.protect == Protect::SilentBits) {
            EXPECT_TRUE(messages.empty());
        } else {
            EXPECT_TRUE(Contains(messages, u"Warning: Block(s) are protected"));
            EXPECT_TRUE(Contains(messages, u"Unprotecting blocks..."));
            EXPECT_TRUE(Contains(messages, u"Unprotecting blocks finish..."));
        }
        break;
    case Protect::Global:
        ASSERT_FALSE(statusWrites.empty());
        EXPECT_LT(statusWrites.front().first, changes.front());
        EXPECT_EQ(statusWrites.front().second, 0x00);
        EXPECT_TRUE(Contains(messages, u"Unprotecting blocks..."));
        break;
    case Protect::Unlock: {
        const auto unlock = FindOneByteSequence(frames, {0xC3, 0xA5, 0xC3, 0xA5});
        ASSERT_TRUE(unlock.has_value());
        EXPECT_LT(*unlock, changes.front());
        EXPECT_TRUE(Contains(messages, u"Unprotecting blocks finish..."));
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Plain, FamilyRoundTrip, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.library); });

}  // namespace
}  // namespace kova::test
