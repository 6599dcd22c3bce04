// Every plain serial-flash family against its emulated chip: chip erase, blank
// check, program, verify, read and blank check again, with automatic unprotect and
// protection after the operation on. Asserts the chip's content and status and,
// step by step, the command trace: write enable before each write, block
// protection lifted before each erase and program and restored after it where
// the family does, and reads that change nothing.
#include <gtest/gtest.h>

#include <functional>

#include "DriverHarness.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/devlink.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {
namespace {

enum class Protect {
    None,        // no protect step
    Bits,        // block-protect bits lifted before each erase and program and set again after
    SilentBits,  // the same without a word to the user
    Global,      // every sector unprotected by one status write before each, never protected again
    Unlock,      // the unlock sequence before each erase and program, and again after an erase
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
    const char* protectLog;  // the log line of an unprotect on programmer 0; "": the family logs none
    std::function<void(DriverHarness&)> setup = {};
    int slot = 3;
    bool quad = false;       // quad enable switched on around verify and blank check
    // A status write the part refuses as part of the family's sequence (the
    // MX25L2026's before its unlock).
    bool refusedStatusWrite = false;
};

constexpr uint32_t kRoundTripSize = 0x20000;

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
    {"chipdrv_a25lxxx", u"A25Lxxx", 0x373011, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C,
     "CA25Lxxx::ProtectBlock(m_c,bProtect=false,Index=0)"},
    {"chipdrv_pm25wxxx", u"PM25LVxxx", 0x9D4011, 0x1000, Protect::Bits, 0x3C, 0xFC, 0xBC,
     "CPM25Wxxx::ProtectBlock(m_c,bProtect=false,Index=0)", QuadFlags, 3, true},
    {"chipdrv_fm25qxx", u"FM25Qxx", 0xA14011, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C,
     "CFM25Qxx::ProtectBlock(m_c,bProtect=false,Index=0)"},
    {"chipdrv_w25bxx", u"W25Bxx", 0xEF3011, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C,
     "CW25Bxx::ProtectBlock(m_c,bProtect=false,Index=0)"},
    // The lock bit (7) stays clear when these protect again.
    {"chipdrv_at25fsxxx", u"AT25FSxxx", 0x1F6601, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x1C, ""},
    {"chipdrv_fm25fxx", u"FM25Fxx", 0xA13111, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C,
     "CFM25Fxx::ProtectBlock(m_c,bProtect=false,Index=0)"},
    {"chipdrv_brenmoor", u"Brenmoor", 0x684011, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C,
     "CBrenmoore::ProtectBlock(m_c,bProtect=false,Index=0)"},
    {"chipdrv_mx25lxxx_pp32", u"MX25Lxxx_PP32", 0xC22011, 0x1000, Protect::Bits, 0x1C, 0xDC, 0xDC,
     "CMX25Lxxx_PP32::ProtectBlock(m_c,bProtect=false,Index=0)", QuadProgrammer, 0},
    {"chipdrv_s33", u"xxxS33x", 0xBF2511, 0x1000, Protect::Bits, 0x1C, 0x9C, 0x9C,
     "CxxxS33x::ProtectBlock(m_c,bProtect=false,Index=0)"},
    {"chipdrv_at25fxxx", u"AT25Fxxx", 0x1F60, 0x8000, Protect::Bits, 0x0C, 0x8C, 0x0C,
     "CAT25Fxxx::ProtectBlock(m_c,bProtect=false,Index=0)"},
    {"chipdrv_atxpxxx", u"ATXPxxx", 0x1F4501, 0x1000, Protect::Global, 0x0C, 0x0C, 0x00,
     "CATXPxxx::ProtectBlock(m_c,bProtect=false,Index=0)"},
    {"chipdrv_ts25lxx_0a", u"TS25Lxx_0A", 0x5E4011, 0x1000, Protect::SilentBits, 0x1C, 0x9C, 0x9C,
     "CTS25Lxxx_0A::ProtectBlock(bProtect=false,Index=0)"},
    {"chipdrv_ts25lxx", u"TS25LXX", 0x5E4012, 0x1000, Protect::None, 0, 0xFC, 0x00, ""},
    {"chipdrv_m45pexx", u"M45PExx", 0x204011, 0x10000, Protect::None, 0, 0xFC, 0x00, ""},
    {"chipdrv_le25fwxxx", u"LE25FWxxx", 0x622611, 0x1000, Protect::None, 0, 0xFC, 0x00, ""},
    {"chipdrv_mcf", u"MCF", 0x000000, 0x1000, Protect::None, 0, 0xFC, 0x00, "", EnterVuRodu},
    {"chipdrv_mx25l2026", u"MX25L2026", 0xC22012, 0x1000, Protect::Unlock, 0, 0xFC, 0x00,
     "CMX25L2026::ProtectBlock(m_c,bProtect=false,Index=0)", {}, 3, false, true},
};

void PrintTo(const RoundTrip& f, std::ostream* os) { *os << f.library; }

// How often the protect step tells the user it lifts protection over the run: once
// per erase and program, or only where the chip was protected before.
size_t UnprotectReports(Protect protect)
{
    switch (protect) {
    case Protect::Bits: return 2;    // protected before the erase, and again before the program
    case Protect::Global: return 1;  // protected from power-up; the erase leaves it unprotected
    case Protect::Unlock: return 3;  // before and after the erase, before the program
    default: return 0;
    }
}

// The protect step around the array changes of one erase or program.
void ExpectProtectBracket(const RoundTrip& f, const std::vector<emu::TraceEntry>& frames, bool erase)
{
    const auto changes = ArrayChanges(frames);
    ASSERT_FALSE(changes.empty());
    const auto writes = StatusWrites(frames);
    switch (f.protect) {
    case Protect::None:
        EXPECT_TRUE(writes.empty());
        break;
    case Protect::Bits:
    case Protect::SilentBits:
        ASSERT_FALSE(writes.empty());
        EXPECT_LT(writes.front().first, changes.front());
        EXPECT_EQ(writes.front().second & f.protectBits, 0);
        EXPECT_GT(writes.back().first, changes.back());
        EXPECT_EQ(writes.back().second & f.protectBits, f.protectBits);
        break;
    case Protect::Global:
        ASSERT_FALSE(writes.empty());
        EXPECT_LT(writes.front().first, changes.front());
        EXPECT_EQ(writes.front().second, 0x00);
        EXPECT_LT(writes.back().first, changes.front()) << "never protected again";
        break;
    case Protect::Unlock: {
        const std::vector<uint8_t> unlock{0xC3, 0xA5, 0xC3, 0xA5};
        const auto before = FindOneByteSequence(frames, unlock);
        ASSERT_TRUE(before.has_value());
        EXPECT_LT(*before, changes.front());
        const std::vector<emu::TraceEntry> after(frames.begin() + long(changes.back()), frames.end());
        EXPECT_EQ(FindOneByteSequence(after, unlock).has_value(), erase) << "unlocked again only after an erase";
        break;
    }
    }
}

// A read, verify or blank check: nothing written but the quad-enable bit on and off.
void ExpectNoChipChange(const RoundTrip& f, const std::vector<emu::TraceEntry>& frames, bool quadStep)
{
    EXPECT_TRUE(ArrayChanges(frames).empty());
    const auto writes = StatusWrites(frames);
    if (!(f.quad && quadStep)) {
        EXPECT_TRUE(writes.empty());
        return;
    }
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes.front().second & 0x40, 0x40);
    EXPECT_EQ(writes.back().second & 0x40, 0x00);
}

class FamilyRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(FamilyRoundTrip, EraseProgramVerifyReadBlankCheck)
{
    const RoundTrip& f = GetParam();
    const std::string library = f.library;
    LogCapture log;
    DriverHarness h({{ChipRecord(u"PART", f.chipClass, std::u16string(library.begin(), library.end()), f.id,
                                 kRoundTripSize, f.sectorSize),
                      "",
                      {},
                      f.slot}});
    ASSERT_TRUE(h.load(library));
    auto& ctx = h.ctx();
    ctx.chip.ApplyUnProtectBlock = true;
    ctx.serialFlash.ApplyUnProtectBlock = true;
    ctx.serialFlash.is_ProtectAfterOperation = true;
    h.setContent(Pattern(kRoundTripSize, 1));
    if (f.protect == Protect::Bits || f.protect == Protect::SilentBits) h.nor().setStatusRegisters(f.protectBits, 0);
    if (f.setup) f.setup(h);
    ClearMessages();

    // Each step with the chip frames it sent: none ignored or refused, and none
    // sent before the chip was seen ready again after a write.
    auto step = [&](const std::function<bool()>& run, bool& ok) {
        h.clearTrace();
        ok = run();
        auto frames = h.chipFrames();
        ExpectWriteEnableBeforeEveryWrite(frames);
        auto checked = frames;
        if (f.refusedStatusWrite)
            std::erase_if(checked, [](const auto& frame) { return frame.refused() && frame.opcode() == 0x01; });
        if (auto fault = f.refusedStatusWrite ? emu::FindTraceFault(checked, h.programmer().traceDropped())
                                              : h.traceFault())
            ADD_FAILURE() << *fault;
        return frames;
    };
    const auto whole = h.wholeChip();
    const bool hasBlankCheck = h.get(chip::exports::RangeBlankCheck) != nullptr;
    bool ok = false;

    auto frames = step([&] { return h.chipErase(); }, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(h.content(), std::vector<uint8_t>(kRoundTripSize, 0xFF));
    ExpectProtectBracket(f, frames, true);
    if (hasBlankCheck) {
        frames = step([&] { return h.blankCheck(whole); }, ok);
        EXPECT_TRUE(ok);
        ExpectNoChipChange(f, frames, true);
    }

    const auto image = Pattern(kRoundTripSize, 2);
    h.setImage(image);
    h.setProgramBuffer(image);
    frames = step([&] { return h.program(whole); }, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(h.content(), image);
    ExpectProtectBracket(f, frames, false);

    frames = step([&] { return h.verify(whole, whole); }, ok);
    EXPECT_TRUE(ok);
    ExpectNoChipChange(f, frames, true);
    frames = step([&] { return h.read(whole); }, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(h.readStore(kRoundTripSize), image);
    ExpectNoChipChange(f, frames, false);
    if (hasBlankCheck) {
        frames = step([&] { return h.blankCheck(whole); }, ok);
        EXPECT_FALSE(ok);
        ExpectNoChipChange(f, frames, true);
    }
    EXPECT_EQ(h.nor().statusRegister1() & f.finalMask, f.finalValue);

    const auto messages = Messages();
    const size_t reports = UnprotectReports(f.protect);
    EXPECT_EQ(Count(messages, u"Warning: Block(s) are protected"), reports);
    EXPECT_EQ(Count(messages, u"Unprotecting blocks..."), reports);
    EXPECT_EQ(Count(messages, u"Unprotecting blocks finish..."), reports);
    EXPECT_EQ(messages.size(), 3 * reports);

    if (*f.protectLog) {
        EXPECT_GE(log.count(f.protectLog), 1u);
    } else {
        EXPECT_EQ(log.count("::ProtectBlock("), 0u);
    }
    if (f.quad) {
        EXPECT_GE(log.count("::EnableQuadIO(bENQuad=true,boRW=true,Index=0)"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Plain, FamilyRoundTrip, ::testing::ValuesIn(kFamilies),
                         [](const auto& instance) { return std::string(instance.param.library); });

}  // namespace
}  // namespace kova::test
