// Deliberately broken copies of a plain driver (broken/BrokenDriver.cpp), each
// loaded with the real loader and run as the engine runs a job (chip erase,
// program, verify) on a chip full of data: each must end in a failed operation or
// a failed trace check, never in "OK" with wrong content. The unbroken copy passes
// both, so the table fails only for the faults.
#include <gtest/gtest.h>

#include "DriverHarness.h"

namespace kova::test {
namespace {

constexpr uint32_t kBrokenSize = 0x20000;
const BusySetup kNoBusy{};
const BusySetup kMaximumBusy{1.0, {emu::BusyProfile::Kind::Maximum, 0}};
const BusySetup kSeededBusy{1.0, {emu::BusyProfile::Kind::Seeded, 15}};

struct BrokenCase {
    const char* name;
    const char* library;
    const char16_t* chipClass;  // picks the emulated part: generic, Macronix or AT25DF
    uint32_t id;
    BusySetup busy;
    uint8_t protectBits = 0x1C;  // block protection set at the start (generic part)
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

const BrokenCase kBroken[] = {
    {"SkipsWriteEnable", "kvbroken_skips_wren", u"FM25Qxx", 0xA14011, kNoBusy},
    {"NeverPollsWipAtScale0", "kvbroken_never_polls_wip", u"FM25Qxx", 0xA14011, kNoBusy},
    {"NeverPollsWip", "kvbroken_never_polls_wip", u"FM25Qxx", 0xA14011, kSeededBusy},
    {"SleepsTypicalAtScale0", "kvbroken_sleeps_typical", u"FM25Qxx", 0xA14011, kNoBusy},
    {"SleepsTypical", "kvbroken_sleeps_typical", u"FM25Qxx", 0xA14011, kMaximumBusy},
    {"Programs512ByteUnits", "kvbroken_programs_512", u"FM25Qxx", 0xA14011, kNoBusy},
    {"SkipsUnprotect", "kvbroken_skips_unprotect", u"FM25Qxx", 0xA14011, kNoBusy},
    {"LeavesQpi", "kvbroken_leaves_qpi", u"MX25Lxxx_PP32", 0xC22011, kNoBusy, 0},
    {"CountsRefusedEraseAsDone", "kvbroken_counts_refused_erase", u"ATXPxxx", 0x1F4501, kNoBusy, 0},
};

struct Outcome {
    bool ok = false;
    std::optional<std::string> traceFault;
    bool rightContent = false;
};

// Erase, program and verify the whole chip, as a program job with erase and verify.
Outcome RunJob(const char* library, const char16_t* chipClass, uint32_t id, BusySetup busy, uint8_t protectBits)
{
    const std::string name = library;
    DriverHarness h(
        {{ChipRecord(u"PART", chipClass, std::u16string(name.begin(), name.end()), id, kBrokenSize), "", {}, 3}},
        emu::ProgrammerModel::Zell, busy);
    EXPECT_TRUE(h.load(library)) << library;
    h.ctx().chip.ApplyUnProtectBlock = true;
    h.ctx().serialFlash.ApplyUnProtectBlock = true;
    h.setContent(Pattern(kBrokenSize, 1));
    if (protectBits) h.nor().setStatusRegisters(protectBits, 0);
    const auto image = Pattern(kBrokenSize, 2);
    h.setImage(image);
    h.setProgramBuffer(image);
    h.clearTrace();
    Outcome o;
    const auto whole = h.wholeChip();
    o.ok = h.chipErase() && h.program(whole) && h.verify(whole, whole);
    o.traceFault = h.traceFault();
    o.rightContent = h.content() == image;
    return o;
}

class BrokenDriver : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenDriver, FailsTheJobOrTheTraceCheck)
{
    const BrokenCase& c = GetParam();
    const Outcome o = RunJob(c.library, c.chipClass, c.id, c.busy, c.protectBits);
    EXPECT_TRUE(!o.ok || o.traceFault) << "the job passed every check";
    if (o.ok && !o.traceFault) {
        EXPECT_TRUE(o.rightContent) << "\"OK\" with wrong content";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenDriver, ::testing::ValuesIn(kBroken),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(BrokenDriverTable, TheUnbrokenCopyPasses)
{
    for (const BusySetup& busy : {kNoBusy, kMaximumBusy, kSeededBusy}) {
        const Outcome o = RunJob("kvbroken_none", u"FM25Qxx", 0xA14011, busy, 0x1C);
        EXPECT_TRUE(o.ok) << busy.timeScale;
        EXPECT_EQ(o.traceFault, std::nullopt) << busy.timeScale;
        EXPECT_TRUE(o.rightContent) << busy.timeScale;
    }
}

}  // namespace
}  // namespace kova::test
