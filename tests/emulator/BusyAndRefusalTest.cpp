// Busy time, the work that ends it, power lost in the middle of it, refused
// writes per family and the report of each frame, driven with raw frames.
#include <gtest/gtest.h>

#include <chrono>

#include "kova/emu/Bench.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/ProtectionFamilies.h"
#include "kova/emu/QuadFamilyChips.h"
#include "kova/emu/SerialNorChip.h"
#include "kova/platform/Delay.h"
#include "kova/testsupport/ChipRecords.h"
#include "kova/testsupport/SpiFrame.h"

using namespace kova::emu;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using kova::platform::VirtualTimeScope;

namespace {

constexpr uint32_t kBusyChipSize = 0x40000;

memory::memory_id Record(std::u16string chipClass = u"")
{
    return kova::test::SerialNorRecord(
        {.chipClass = std::move(chipClass), .id = 0xEF4012, .size = kBusyChipSize, .voltage = u"3.3V"});
}

std::unique_ptr<SerialNorChip> MakeBusyChip(const std::string& model, double timeScale, BusyProfile busy = {},
                                            std::vector<BenchOption> options = {})
{
    BenchError error;
    auto chip = BuildChip(model, ChipBuildRequest{Record(), std::move(options), {}, timeScale}, error);
    EXPECT_TRUE(chip) << error.describe();
    chip->setBusyProfile(busy);
    chip->setSupply(3300);
    return std::unique_ptr<SerialNorChip>(static_cast<SerialNorChip*>(chip.release()));
}

using kova::test::Frame;

uint8_t Status(SpiDevice& chip) { return Frame(chip, {0x05}, 1)[0]; }

// How long (in virtual time, 100 us steps) WIP stays set after a page program.
std::chrono::microseconds ProgramBusyTime(SerialNorChip& chip)
{
    Frame(chip, {0x06});
    Frame(chip, {0x02, 0, 0, 0, 0x00});
    std::chrono::microseconds busy{0};
    while (Status(chip) & 0x01) {
        if (busy >= 1min) {
            ADD_FAILURE() << "WIP was still set after a minute";
            break;
        }
        VirtualTimeScope::Advance(100us);
        busy += 100us;
    }
    return busy;
}

TEST(BusyTimeTest, ProfileChoosesBetweenTypicalAndMaximum)
{
    VirtualTimeScope virtualTime;
    // The generic part: page program 0.4 ms typical, 3 ms maximum.
    EXPECT_EQ(ProgramBusyTime(*MakeBusyChip("spi-nor", 1.0)), 400us);
    EXPECT_EQ(ProgramBusyTime(*MakeBusyChip("spi-nor", 1.0, {BusyProfile::Kind::Maximum, 0})), 3000us);
    EXPECT_EQ(ProgramBusyTime(*MakeBusyChip("spi-nor", 2.0, {BusyProfile::Kind::Maximum, 0})), 6000us) << "scaled";

    std::vector<std::chrono::microseconds> draws, again;
    auto seeded = MakeBusyChip("spi-nor", 1.0, {BusyProfile::Kind::Seeded, 42});
    auto same = MakeBusyChip("spi-nor", 1.0, {BusyProfile::Kind::Seeded, 42});
    for (int k = 0; k < 8; ++k) {
        draws.push_back(ProgramBusyTime(*seeded));
        again.push_back(ProgramBusyTime(*same));
    }
    EXPECT_EQ(draws, again) << "a seed gives the same draws on every run";
    for (auto d : draws) {
        EXPECT_GE(d, 400us);
        EXPECT_LE(d, 3000us);
    }
    EXPECT_NE(std::count(draws.begin(), draws.end(), draws.front()), long(draws.size())) << "they vary";
}

TEST(BusyTimeTest, WorkTakesEffectWhenBusyEnds)
{
    VirtualTimeScope virtualTime;
    auto chip = MakeBusyChip("spi-nor", 1.0);
    std::fill(chip->content().begin(), chip->content().end(), uint8_t(0x00));
    Frame(*chip, {0x06});
    Frame(*chip, {0x20, 0, 0x10, 0});  // sector erase: 45 ms typical
    EXPECT_EQ(Status(*chip), 0x03) << "WIP and WEL while busy";
    EXPECT_EQ(chip->content()[0x1000], 0x00) << "not erased before the busy time ends";
    VirtualTimeScope::Advance(45ms);
    EXPECT_EQ(chip->content()[0x1000], 0xFF);
    EXPECT_EQ(chip->content()[0x1FFF], 0xFF);
    EXPECT_EQ(Status(*chip), 0x00);

    Frame(*chip, {0x06});
    Frame(*chip, {0x01, 0x08});  // status write: 10 ms
    EXPECT_EQ(Status(*chip), 0x03) << "the new value shows when the write ends";
    VirtualTimeScope::Advance(10ms);
    EXPECT_EQ(Status(*chip), 0x08);
}

// The chip's times run on a schedule of deadlines: the emulated firmware sees a
// page's end late (its thread woke late, by any amount), and the next page still
// begins at that end, so the lateness is taken back; a pause the host makes after
// the firmware resumed counts when longer than a transfer overlapping the busy time.
// A page nobody waited for starts when it comes.
TEST(BusyTimeTest, TheNextPageStartsAtTheEndTheFirmwareResumedFrom)
{
    struct Case {
        const char* what;
        std::chrono::microseconds late;  // from the first page's end to the firmware seeing it
        bool waited;
        std::chrono::microseconds hostPause;  // from then to the next page
        std::chrono::microseconds nextEnd;    // after the first page's end
    };
    const Case cases[] = {
        {"on time", 0us, true, 0us, 400us},
        {"a late wake is taken back", 300us, true, 0us, 400us},
        {"a wake later than a page is taken back", 5000us, true, 0us, 400us},
        {"a short pause of the host overlaps the busy time", 0us, true, 1500us, 400us},
        {"a pause of the host's own counts", 0us, true, 5000us, 5400us},
        {"only the host's pause counts after a late wake", 3000us, true, 5000us, 5400us},
        {"nobody waited for the end", 300us, false, 0us, 700us},
    };
    for (const Case& c : cases) {
        VirtualTimeScope virtualTime;
        auto chip = MakeBusyChip("spi-nor", 1.0);
        Frame(*chip, {0x06});
        Frame(*chip, {0x02, 0, 0, 0, 0x00});
        const auto end = chip->busyEnd();
        ASSERT_TRUE(end) << c.what;
        VirtualTimeScope::Advance(400us + c.late);
        if (c.waited) chip->resumeAt(*end);
        EXPECT_EQ(Status(*chip), 0x00) << c.what;
        VirtualTimeScope::Advance(c.hostPause);
        Frame(*chip, {0x06});
        Frame(*chip, {0x02, 0, 1, 0, 0x00});
        ASSERT_TRUE(chip->busyEnd()) << c.what;
        EXPECT_EQ(*chip->busyEnd() - *end, c.nextEnd) << c.what;
    }
}

// A firmware's loop over thousands of pages whose every wake is late: the last page
// ends where the datasheet's times put it, as long as no pause is the host's own.
TEST(BusyTimeTest, LateWakesDoNotAddUpOverManyPages)
{
    VirtualTimeScope virtualTime;
    auto chip = MakeBusyChip("spi-nor", 1.0);
    const auto start = kova::platform::Now();
    constexpr int kPages = 1000;
    for (int page = 0; page < kPages; ++page) {
        Frame(*chip, {0x06});
        Frame(*chip, {0x02, uint8_t(page >> 8), uint8_t(page), 0, 0x00});
        const auto end = chip->busyEnd();
        ASSERT_TRUE(end);
        // Woke anywhere from on time to 3 ms late (beyond a page's time).
        VirtualTimeScope::Advance(std::chrono::ceil<std::chrono::microseconds>(*end - kova::platform::Now()) +
                                  std::chrono::microseconds(page * 37 % 3000));
        chip->resumeAt(*end);
        ASSERT_EQ(Status(*chip) & 0x01, 0);
        if (page == kPages - 1) {
            EXPECT_EQ(*end - start, kPages * 400us);
        }
    }
}

TEST(BusyTimeTest, PowerLostDuringBusyDamagesTheUnit)
{
    VirtualTimeScope virtualTime;
    struct Case {
        const char* what;
        Bytes command;
        uint32_t from, to;  // the unit it works on
        std::chrono::microseconds before;  // time from the command to the power cut
        bool damaged;
    };
    const Case cases[] = {
        {"sector erase cut short", {0x20, 0, 0x10, 0}, 0x1000, 0x2000, 10ms, true},
        {"page program cut short", {0x02, 0, 0x02, 0x00, 0x0F, 0x0F}, 0x200, 0x300, 100us, true},
        {"chip erase cut short", {0xC7}, 0, kBusyChipSize, 100ms, true},
        {"sector erase finished", {0x20, 0, 0x10, 0}, 0x1000, 0x2000, 50ms, false},
    };
    for (const auto& c : cases) {
        auto chip = MakeBusyChip("spi-nor", 1.0);
        auto content = chip->content();
        for (size_t a = 0; a < content.size(); ++a) content[a] = uint8_t(a * 7);
        const Bytes old(content.begin(), content.end());
        Frame(*chip, {0x06});
        Frame(*chip, c.command);
        VirtualTimeScope::Advance(c.before);
        chip->setSupply(0);
        chip->setSupply(3300);
        content = chip->content();
        for (uint32_t a = c.from; a < c.to; ++a) {
            const uint8_t expected = c.damaged ? uint8_t(old[a] ^ InstructionChip::kDamageFlips) : uint8_t(0xFF);
            ASSERT_EQ(content[a], expected) << c.what << " at 0x" << std::hex << a;
        }
        if (c.to < kBusyChipSize) {
            EXPECT_EQ(content[c.to], old[c.to]) << c.what << ": the next unit is untouched";
        }
        EXPECT_EQ(Status(*chip), 0x00) << c.what;
    }
}

TEST(RefusalTest, EachFamilyRefusesAsItsDatasheetSays)
{
    // Each part with everything protected, then an erase and a program of it.
    struct Case {
        const char* model;
        std::function<void(SerialNorChip&)> protect;
        bool welKept;
        uint8_t errorRegister;  // 0: none
        uint8_t eraseFail, programFail;
    };
    const Case cases[] = {
        {"spi-nor", [](SerialNorChip& c) { c.setStatusRegisters(0x1C, 0); }, true, 0, 0, 0},
        {"mx25l", [](SerialNorChip& c) { c.setStatusRegisters(0x3C, 0); }, true, 0x2B, 0x40, 0x20},
        {"atxp", [](SerialNorChip&) {}, false, 0, 0, 0},  // every sector protected at power-up
    };
    for (const auto& c : cases) {
        auto chip = MakeBusyChip(c.model, 0);
        c.protect(*chip);
        std::fill(chip->content().begin(), chip->content().end(), uint8_t(0x00));
        Frame(*chip, {0x06});
        Frame(*chip, {0xD8, 0, 0, 0});
        EXPECT_EQ(chip->lastFrame().outcome, FrameReport::Outcome::Refused) << c.model;
        EXPECT_EQ(chip->content()[0], 0x00) << c.model;
        EXPECT_EQ(bool(Status(*chip) & 0x02), c.welKept) << c.model;
        if (c.errorRegister) {
            EXPECT_EQ(Frame(*chip, {c.errorRegister}, 1)[0], c.eraseFail) << c.model;
        }

        Frame(*chip, {0x06});
        Frame(*chip, {0x02, 0, 0, 0, 0x00});
        EXPECT_EQ(chip->lastFrame().outcome, FrameReport::Outcome::Refused) << c.model;
        EXPECT_EQ(bool(Status(*chip) & 0x02), c.welKept) << c.model;
        if (c.errorRegister) {
            EXPECT_EQ(Frame(*chip, {c.errorRegister}, 1)[0], c.programFail) << c.model;
        }
    }
}

TEST(RefusalTest, MalformedWritesAreRefused)
{
    auto chip = MakeBusyChip("spi-nor", 0);
    struct Case {
        const char* what;
        Bytes frame;
    };
    const Case cases[] = {
        {"erase with two address bytes", {0x20, 0, 0}},
        {"erase with a byte too many", {0x20, 0, 0, 0, 0}},
        {"chip erase with a byte too many", {0xC7, 0}},
        {"program without data", {0x02, 0, 0, 0}},
        {"program with an incomplete address", {0x02, 0}},
    };
    for (const auto& c : cases) {
        Frame(*chip, {0x06});
        Frame(*chip, c.frame);
        EXPECT_EQ(chip->lastFrame().outcome, FrameReport::Outcome::Refused) << c.what;
        EXPECT_FALSE(chip->lastFrame().startedWork) << c.what;
        EXPECT_EQ(Status(*chip) & 0x02, 0x02) << c.what << ": WEL kept";
        EXPECT_EQ(chip->content()[0], 0xFF) << c.what;
        Frame(*chip, {0x04});
    }
}

TEST(FrameReportTest, IgnoredRefusedAndStartedWork)
{
    VirtualTimeScope virtualTime;
    auto chip = MakeBusyChip("spi-nor", 1.0);
    struct Step {
        const char* what;
        Bytes frame;
        FrameReport::Outcome outcome;
        bool startedWork;
    };
    using O = FrameReport::Outcome;
    const Step steps[] = {
        {"an opcode the chip lacks", {0x77}, O::Ignored, false},
        {"program without write enable", {0x02, 0, 0, 0, 0x12}, O::Refused, false},
        {"write enable", {0x06}, O::Done, false},
        {"program", {0x02, 0, 0, 0, 0x12}, O::Done, true},
        {"status read while busy", {0x05, 0}, O::Done, false},
        {"write enable while busy", {0x06}, O::Ignored, false},
    };
    for (const auto& s : steps) {
        Frame(*chip, s.frame);
        EXPECT_EQ(chip->lastFrame().outcome, s.outcome) << s.what;
        EXPECT_EQ(chip->lastFrame().startedWork, s.startedWork) << s.what;
    }
    chip->setSupply(0);
    Frame(*chip, {0x9F}, 3);
    EXPECT_EQ(chip->lastFrame().outcome, O::Ignored) << "unpowered";
}

TEST(BusyTimeTest, BenchNamesTheProfile)
{
    struct Case {
        const char* text;
        std::optional<BusyProfile> expected;
    };
    const Case cases[] = {
        {"busy_profile = typical\n", BusyProfile{BusyProfile::Kind::Typical, 0}},
        {"busy_profile = Maximum\n", BusyProfile{BusyProfile::Kind::Maximum, 0}},
        {"busy_profile = seeded 0x2A\n", BusyProfile{BusyProfile::Kind::Seeded, 42}},
        {"busy_profile = seeded\n", std::nullopt},
        {"busy_profile = fastest\n", std::nullopt},
    };
    for (const auto& c : cases) {
        BenchError error;
        auto bench = ParseBench(c.text, {}, &error);
        ASSERT_EQ(bench.has_value(), c.expected.has_value()) << c.text << error.describe();
        if (bench) {
            EXPECT_EQ(bench->busyProfile, *c.expected) << c.text;
        }
    }
}

// ---------------------------------------------------------------------------
// The protection families (Macronix write-protect modes, Spansion, SST25/SST26)
// and the registers of the P25Q and M25P models on the common busy time and
// refusal rules.

template <class ChipT>
ChipT& As(SerialNorChip& chip)
{
    return dynamic_cast<ChipT&>(chip);
}

TEST(BusyTimeTest, ProtectionFamilyWorkTakesEffectWhenBusyEndsAndPowerCutsLeaveItUndone)
{
    struct Case {
        const char* what;
        const char* model;
        std::vector<BenchOption> options;
        std::vector<Bytes> setUp;   // frames before (their work allowed to finish)
        std::vector<Bytes> frames;  // the frames that start the work
        std::function<bool(SerialNorChip&)> applied;
        uint32_t from = 0, to = 0;  // the array range the work changes (none: a register)
        bool keepsWriteEnable = false;  // auto-increment programming until write disable
    };
    const Case cases[] = {
        {"SST25 status write", "sst25b", {}, {}, {{0x06}, {0x01, 0x1C}},
         [](SerialNorChip& c) { return (c.statusRegister1() & 0x1C) == 0x1C; }},
        {"SST25 status write armed by EWSR", "sst25b", {}, {}, {{0x50}, {0x01, 0x0C}},
         [](SerialNorChip& c) { return (c.statusRegister1() & 0x0C) == 0x0C; }},
        {"SST25 word auto-increment program", "sst25b", {}, {}, {{0x06}, {0xAD, 0, 0x10, 0x00, 0x00, 0x00}},
         [](SerialNorChip& c) { return c.content()[0x1000] == 0 && c.content()[0x1001] == 0; }, 0x1000, 0x1002, true},
        {"SST25 byte auto-increment program", "sst25a", {}, {}, {{0x06}, {0xAF, 0, 0x10, 0x03, 0x00}},
         [](SerialNorChip& c) { return c.content()[0x1003] == 0; }, 0x1003, 0x1004, true},
        {"SST26 block erase", "sst26", {}, {{0x06}, {0x98}}, {{0x06}, {0xD8, 0x01, 0x00, 0x00}},
         [](SerialNorChip& c) { return c.content()[0x10000] == 0xFF && c.content()[0x1FFFF] == 0xFF; }, 0x10000,
         0x20000},
        {"SST26 8 KB parameter block erase", "sst26", {}, {{0x06}, {0x98}}, {{0x06}, {0xD8, 0x00, 0x20, 0x00}},
         [](SerialNorChip& c) { return c.content()[0x2000] == 0xFF && c.content()[0x3FFF] == 0xFF; }, 0x2000, 0x4000},
        {"Spansion status and configuration write", "s25fl", {}, {}, {{0x06}, {0x01, 0x00, 0x02}},
         [](SerialNorChip& c) { return As<SpansionChip>(c).configurationRegister() & 0x02; }},
        {"S25FS non-volatile register write", "s25fs", {}, {}, {{0x06}, {0x71, 0x00, 0x00, 0x02, 0x02}},
         [](SerialNorChip& c) { return As<S25fsChip>(c).registerAt(2) & 0x02; }},
        {"S25FS sector erase", "s25fs", {}, {}, {{0x06}, {0xD8, 0x01, 0x00, 0x00}},
         [](SerialNorChip& c) { return c.content()[0x8000] == 0xFF && c.content()[0x3FFFF] == 0xFF; }, 0x8000,
         0x40000},
        {"S25FS persistent protection erase", "s25fs", {{"ppb_protected", "yes", 0}}, {}, {{0x06}, {0xE4}},
         [](SerialNorChip& c) { return !As<S25fsChip>(c).ppbProtected(0); }},
        {"Macronix status and configuration write", "mx25wp", {}, {}, {{0x06}, {0x01, 0x00, 0x07}},
         [](SerialNorChip& c) { return As<MacronixWpChip>(c).configuration()[0] == 0x07; }},
        {"Macronix WPSEL", "mx25wp", {}, {}, {{0x06}, {0x68}},
         [](SerialNorChip& c) { return As<MacronixWpChip>(c).individualMode(); }},
        {"P25Q configuration register write", "p25q", {}, {}, {{0x06}, {0x11, 0x80}},
         [](SerialNorChip& c) { return As<P25qChip>(c).dualPage(); }},
    };
    for (const auto& c : cases) {
        for (const bool cut : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (cut ? ", power cut" : ", finished"));
            VirtualTimeScope virtualTime;
            auto chip = MakeBusyChip(c.model, 1.0, {}, c.options);
            auto content = chip->content();
            for (size_t a = 0; a < content.size(); ++a) content[a] = uint8_t(a * 7 + 1);
            const Bytes old(content.begin(), content.end());
            for (const auto& frame : c.setUp) Frame(*chip, frame);
            VirtualTimeScope::Advance(10s);
            for (const auto& frame : c.frames) Frame(*chip, frame);
            EXPECT_TRUE(chip->lastFrame().startedWork);
            EXPECT_EQ(Status(*chip) & 0x01, 0x01) << "busy";
            EXPECT_FALSE(c.applied(*chip)) << "not before the busy time ends";
            if (cut) {
                chip->setSupply(0);
                chip->setSupply(3300);
            } else {
                VirtualTimeScope::Advance(10s);
            }
            // A status read first: the chip settles its work on the next frame.
            EXPECT_EQ(Status(*chip) & 0x03, c.keepsWriteEnable && !cut ? 0x02 : 0x00) << "ready";
            EXPECT_EQ(c.applied(*chip), !cut);
            content = chip->content();
            for (uint32_t a = c.from; a < c.to && cut; ++a) {
                ASSERT_EQ(content[a], uint8_t(old[a] ^ InstructionChip::kDamageFlips)) << "damaged at 0x" << std::hex << a;
            }
            if (c.to && c.to < content.size()) {
                EXPECT_EQ(content[c.to], old[c.to]) << "the next unit untouched";
            }
        }
    }
}

TEST(RefusalTest, ProtectionFamiliesMarkRefusedAndMalformedFrames)
{
    struct Case {
        const char* what;
        const char* model;
        std::vector<BenchOption> options;
        std::function<void(SerialNorChip&)> setUp;
        bool writeEnable;     // write enable before the frame
        Bytes frame;
        bool welAfter;        // write enable after the refusal
        Bytes errorRead = {}; // a register read showing the part's fail bits ...
        uint8_t errorMask = 0, errorBits = 0;  // ... and the bits it shows
        std::function<bool(SerialNorChip&)> unchanged = {};
    };
    const auto send = [](std::vector<Bytes> frames) {
        return [frames](SerialNorChip& c) {
            for (const auto& f : frames) Frame(c, f);
        };
    };
    const auto none = [](SerialNorChip&) {};
    const auto statusBits = [](uint8_t sr1, bool wpLow = false) {
        return [sr1, wpLow](SerialNorChip& c) {
            c.setStatusRegisters(sr1, 0);
            c.setWriteProtectPin(!wpLow);
        };
    };
    const Case cases[] = {
        {"SST25 status write unarmed", "sst25b", {}, none, false, {0x01, 0x1C}, false, {}, 0, 0,
         [](SerialNorChip& c) { return (c.statusRegister1() & 0x3C) == 0; }},
        {"SST25 status write while BPL and WP# low", "sst25b", {}, statusBits(0x80, true), true, {0x01, 0x00}, true},
        {"SST25 auto-increment into a protected area", "sst25b", {}, statusBits(0x3C), true,
         {0xAD, 0, 0, 0, 0x00, 0x00}, true, {}, 0, 0,
         [](SerialNorChip& c) { return !As<Sst25Chip>(c).inAutoIncrement() && c.content()[0] == 0x11; }},
        {"SST25 auto-increment with one byte of a word", "sst25b", {}, none, true, {0xAD, 0, 0, 0, 0x00}, true, {}, 0,
         0, [](SerialNorChip& c) { return !As<Sst25Chip>(c).inAutoIncrement(); }},
        {"SST25 auto-increment past the last address", "sst25b", {},
         send({{0x06}, {0xAD, 0x03, 0xFF, 0xFE, 0x00, 0x00}}), false, {0xAD, 0x00, 0x00}, false, {}, 0, 0,
         [](SerialNorChip& c) { return !As<Sst25Chip>(c).inAutoIncrement() && c.content()[0] == 0x11; }},
        {"SST26 erase of a locked block", "sst26", {}, none, true, {0xD8, 0x01, 0x00, 0x00}, true, {}, 0, 0,
         [](SerialNorChip& c) { return c.content()[0x10000] == 0x11; }},
        {"SST26 protection register write too short", "sst26", {}, none, true, {0x42, 0x00}, true, {}, 0, 0,
         [](SerialNorChip& c) { return As<Sst26Chip>(c).blockLocked(0x10000); }},
        {"SST26 global unlock after lock-down", "sst26", {}, send({{0x06}, {0x8D}}), true, {0x98}, true, {}, 0, 0,
         [](SerialNorChip& c) { return As<Sst26Chip>(c).blockLocked(0x10000); }},
        {"SST26 status write without write enable", "sst26", {}, none, false, {0x01, 0x00}, false},
        {"Spansion status write without write enable", "s25fl", {}, none, false, {0x01, 0x00, 0x02}, false, {}, 0, 0,
         [](SerialNorChip& c) { return As<SpansionChip>(c).configurationRegister() == 0; }},
        {"Spansion dynamic protection write without write enable", "s25fl", {}, none, false,
         {0xE1, 0, 0, 0, 0, 0x00}, false, {}, 0, 0, [](SerialNorChip& c) { return !As<SpansionChip>(c).dybProtected(0); }},
        {"Spansion bank register write without data", "s25fl", {}, none, false, {0x17}, false},
        {"Spansion program of a protected sector", "s25fl", {{"dyb_protected", "yes", 0}}, none, true,
         {0x02, 0, 0, 0, 0x00}, true, {0x05}, 0x60, 0x40, [](SerialNorChip& c) { return c.content()[0] == 0x11; }},
        {"S25FS register write to status register 2", "s25fs", {}, none, true, {0x71, 0, 0, 1, 0x00}, true},
        {"Macronix erase of a locked block", "mx25wp", {{"wpsel", "yes", 0}}, none, true, {0x20, 0, 0, 0}, true,
         {0x2B}, 0xE0, 0xC0, [](SerialNorChip& c) { return c.content()[0] == 0x11; }},
        {"Macronix block unlock without write enable", "mx25wp", {{"wpsel", "yes", 0}}, none, false,
         {0x39, 0, 0, 0}, false, {}, 0, 0, [](SerialNorChip& c) { return As<MacronixWpChip>(c).blockLocked(0); }},
        {"Macronix block unlock with an incomplete address", "mx25wp", {{"wpsel", "yes", 0}}, none, true,
         {0x39, 0, 0}, true, {}, 0, 0, [](SerialNorChip& c) { return As<MacronixWpChip>(c).blockLocked(0); }},
        {"Macronix status write while SRWD and WP# low", "mx25wp", {}, statusBits(0x80, true), true,
         {0x01, 0x00, 0x07}, true, {}, 0, 0,
         [](SerialNorChip& c) { return As<MacronixWpChip>(c).configuration()[0] == 0; }},
        {"P25Q configuration write without write enable", "p25q", {}, none, false, {0x11, 0x80}, false, {}, 0, 0,
         [](SerialNorChip& c) { return !As<P25qChip>(c).dualPage(); }},
        {"P25Q configuration write without data", "p25q", {}, none, true, {0x11}, true},
        {"M25P volatile configuration write without write enable", "m25p", {}, none, false, {0x81, 0x00}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto chip = MakeBusyChip(c.model, 0, {}, c.options);
        std::fill(chip->content().begin(), chip->content().end(), uint8_t(0x11));
        c.setUp(*chip);
        if (c.writeEnable) Frame(*chip, {0x06});
        Frame(*chip, c.frame);
        EXPECT_EQ(chip->lastFrame().outcome, FrameReport::Outcome::Refused);
        EXPECT_FALSE(chip->lastFrame().startedWork);
        EXPECT_EQ(bool(Status(*chip) & 0x02), c.welAfter) << "write enable";
        if (!c.errorRead.empty()) {
            EXPECT_EQ(Frame(*chip, c.errorRead, 1)[0] & c.errorMask, c.errorBits) << "fail bits";
        }
        if (c.unchanged) {
            EXPECT_TRUE(c.unchanged(*chip)) << "nothing changed";
        }
    }
}

}  // namespace

// The instant busy time ends, a chip's status bits and the work's effects change
// together. A poll whose answer comes after that instant, in a frame that began
// before it, shows the chip ready with its write-enable latch cleared (never ready
// and still write-enabled, which a programmer reads as a refused write), and an
// instruction decoded after it is kept (never undone by the work's end).
TEST(BusyTimeTest, BusyEndsAtOneInstantInEveryKind)
{
    struct Kind {
        const char* name;
        std::string model;
        memory::memory_id record;
        Bytes startWork, startMoreWork;  // after write enable
        Bytes poll;       // the status read
        uint8_t busyBit, welBit;
    };
    const memory::memory_id nand = kova::test::SmallSpiNandRecord();
    const Bytes pageProgram{0x02, 0, 0, 0, 0x5A}, nextPageProgram{0x02, 0, 1, 0, 0x5A};
    const Kind kinds[] = {
        {"serial NOR", "spi-nor", Record(), pageProgram, nextPageProgram, {0x05}, 0x01, 0x02},
        {"Micron flag status", "n25q", Record(u"N25Qxxx_Large_2Die"), pageProgram, nextPageProgram, {0x05}, 0x01, 0x02},
        {"stacked dies", "w25m-stack", Record(), pageProgram, nextPageProgram, {0x05}, 0x01, 0x02},
        {"octal part in SPI", "mx66um", Record(), pageProgram, nextPageProgram, {0x05}, 0x01, 0x02},
        {"SPI NAND", "spi-nand", nand, {0x10, 0, 0, 0}, {0x10, 0, 0, 1}, {0x0F, 0xC0}, 0x01, 0x02},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        VirtualTimeScope virtualTime;
        BenchError error;
        std::vector<BenchOption> options;
        if (kind.model == "spi-nand") options.push_back({"locked", "no", 0});
        auto chip = BuildChip(kind.model, ChipBuildRequest{kind.record, options, {}, 1.0}, error);
        ASSERT_TRUE(chip) << error.describe();
        chip->setSupply(3300);
        if (kind.model == "spi-nand") Frame(*chip, {0x02, 0, 0, 0x5A});  // the page into the cache

        Frame(*chip, {0x06});
        Frame(*chip, kind.startWork);
        ASSERT_TRUE(chip->lastFrame().startedWork);
        chip->select();
        chip->write(kind.poll, kova::wire::kSingle);
        VirtualTimeScope::Advance(1s);  // busy ends between the opcode and the answer
        uint8_t status = 0xFF;
        chip->read({&status, 1}, kova::wire::kSingle);
        chip->deselect();
        EXPECT_EQ(status & (kind.busyBit | kind.welBit), 0) << "status 0x" << std::hex << int(status);

        Frame(*chip, {0x06});
        Frame(*chip, kind.startMoreWork);
        ASSERT_TRUE(chip->lastFrame().startedWork);
        chip->select();
        VirtualTimeScope::Advance(1s);  // busy ends between chip select and the opcode
        chip->write(Bytes{0x06}, kova::wire::kSingle);
        chip->deselect();
        EXPECT_EQ(chip->lastFrame().outcome, FrameReport::Outcome::Done) << "write enable decoded after busy ended";
        const Bytes after = Frame(*chip, kind.poll, 1);
        EXPECT_EQ(after[0] & (kind.busyBit | kind.welBit), kind.welBit) << "status 0x" << std::hex << int(after[0]);
    }
}

namespace {

Bytes Pattern(size_t length)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 29 + (i >> 3));
    return bytes;
}

// What an auto-address-increment sequence left behind.
struct SequenceOutcome {
    Bytes content;
    uint8_t status = 0;
    bool inSequence = false;
    bool refused = false;
    std::chrono::microseconds charged{0};
    std::chrono::microseconds took{0};  // from the first continuing instruction to ready
    bool operator==(const SequenceOutcome&) const = default;
};

// Waits as the firmware does: until the work's end, resuming there. False when the
// work never ends.
bool AwaitReady(SerialNorChip& chip)
{
    if (!(Status(chip) & 0x01)) return true;
    const auto end = chip.busyEnd();
    if (!end) return false;
    VirtualTimeScope::Advance(std::chrono::ceil<std::chrono::microseconds>(*end - kova::platform::Now()));
    chip.resumeAt(*end);
    return !(Status(chip) & 0x01);
}

// An auto-address-increment sequence from `start`: write enable, the first
// instruction with its address, then the rest of `data` either one instruction
// at a time or as one run; `stuckAfterFirst` makes the first continuing unit's work
// never end.
SequenceOutcome ProgramSequence(SerialNorChip& chip, uint8_t opcode, uint32_t start, const Bytes& data, size_t unit,
                                bool inOneRun, bool stuckAfterFirst)
{
    Frame(chip, {0x06});
    Bytes first{opcode, uint8_t(start >> 16), uint8_t(start >> 8), uint8_t(start)};
    first.insert(first.end(), data.begin(), data.begin() + long(unit));
    Frame(chip, first);
    EXPECT_TRUE(AwaitReady(chip));
    chip.faults().stuckBusy = stuckAfterFirst;
    const auto begun = kova::platform::Now();
    SequenceOutcome out;
    const auto rest = std::span<const uint8_t>(data).subspan(unit);
    if (inOneRun) {
        EXPECT_EQ(chip.autoIncrementUnit(opcode), unit);
        chip.select();
        const size_t taken = chip.continueAutoIncrement(opcode, rest);
        chip.deselect();
        EXPECT_EQ(taken, stuckAfterFirst ? unit : rest.size());
        out.refused = chip.lastFrame().outcome == FrameReport::Outcome::Refused;
        AwaitReady(chip);
    } else {
        for (size_t at = 0; at < rest.size(); at += unit) {
            Bytes next{opcode};
            next.insert(next.end(), rest.begin() + long(at), rest.begin() + long(at + unit));
            Frame(chip, next);
            out.refused = out.refused || chip.lastFrame().outcome == FrameReport::Outcome::Refused;
            if (!AwaitReady(chip)) break;
        }
    }
    out.took = std::chrono::ceil<std::chrono::microseconds>(kova::platform::Now() - begun);
    out.content.assign(chip.content().begin(), chip.content().end());
    out.status = chip.statusRegister1();
    out.inSequence = As<Sst25Chip>(chip).inAutoIncrement();
    out.charged = chip.chargedBusyTime();
    return out;
}

}  // namespace

// The instructions that continue an auto-address-increment sequence, taken as one
// run, leave the chip as the same instructions one at a time do: content, status,
// the sequence's state, a refusal, the busy time charged and how long it took (each
// unit its own datasheet time, seeded draws included).
TEST(AutoIncrementRunTest, ARunDoesWhatItsInstructionsOneByOneDo)
{
    struct Case {
        const char* what;
        const char* model;
        uint8_t opcode;
        size_t unit;
        uint32_t start;  // from the end of the array when `fromEnd`
        size_t length;
        uint8_t protect = 0;  // status bits set before
        bool fromEnd = false;
        BusyProfile busy = {};
        bool stuck = false;
        std::chrono::microseconds took{-1};  // the run's time, where the case gives it
    };
    const Case cases[] = {
        {"words", "sst25b", 0xAD, 2, 0x1000, 300, 0, false, {}, false, 149 * 10us},
        {"words with seeded times", "sst25b", 0xAD, 2, 0x2002, 64, 0, false, {BusyProfile::Kind::Seeded, 7}},
        {"bytes", "sst25a", 0xAF, 1, 0x1003, 77},
        {"into a protected area", "sst25b", 0xAD, 2, 0, 64, 0x04, false},
        {"past the end of the array", "sst25b", 0xAD, 2, 24, 64, 0, true},
        {"a unit whose work never ends", "sst25b", 0xAD, 2, 0x3000, 64, 0, false, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SequenceOutcome outcomes[2];
        for (bool inOneRun : {false, true}) {
            VirtualTimeScope virtualTime;
            auto chip = MakeBusyChip(c.model, 1.0, c.busy);
            for (size_t a = 0; a < chip->content().size(); ++a) chip->content()[a] = uint8_t(0xF0 | (a * 5));
            uint32_t start = c.fromEnd ? uint32_t(chip->size() - c.start) : c.start;
            if (c.protect) {
                chip->setStatusRegisters(c.protect, 0);
                // Just below the lowest protected unit.
                uint32_t firstProtected = 0;
                while (firstProtected < chip->size() && !chip->isProtected(firstProtected, c.unit))
                    firstProtected += uint32_t(c.unit);
                ASSERT_LT(firstProtected, chip->size());
                ASSERT_GE(firstProtected, 20u);
                start = firstProtected - 20;
            }
            outcomes[inOneRun] = ProgramSequence(*chip, c.opcode, start, Pattern(c.length), c.unit, inOneRun, c.stuck);
        }
        EXPECT_EQ(outcomes[0].content, outcomes[1].content);
        EXPECT_EQ(outcomes[0].status, outcomes[1].status);
        EXPECT_EQ(outcomes[0].inSequence, outcomes[1].inSequence);
        EXPECT_EQ(outcomes[0].refused, outcomes[1].refused);
        EXPECT_EQ(outcomes[0].charged.count(), outcomes[1].charged.count());
        EXPECT_EQ(outcomes[0].took.count(), outcomes[1].took.count());
        if (c.took.count() >= 0) {
            EXPECT_EQ(outcomes[1].took.count(), c.took.count()) << "each word its own time";
        }
    }
}
