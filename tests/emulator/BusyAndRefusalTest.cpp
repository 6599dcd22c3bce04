// Busy time, the work that ends it, power lost in the middle of it, refused
// writes per family and the report of each frame, driven with raw frames.
#include <gtest/gtest.h>

#include <chrono>

#include "kova/emu/Bench.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/SerialNorChip.h"
#include "kova/platform/Delay.h"

using namespace kova::emu;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using kova::platform::VirtualTimeScope;

namespace {

constexpr uint32_t kSize = 0x40000;

memory::memory_id Record(std::u16string chipClass = u"")
{
    memory::memory_id r;
    r.TypeName = u"TESTNOR";
    r.ICType = u"SPI_NOR";
    r.Class = std::move(chipClass);
    r.UniqueID = 0xEF4012;
    r.ChipSizeInByte = kSize;
    r.SectorSizeInByte = 0x1000;
    r.BlockSizeInByte = 0x10000;
    r.PageSizeInByte = 0x100;
    r.Voltage = u"3.3V";
    return r;
}

std::unique_ptr<SerialNorChip> MakeChip(const std::string& model, double timeScale, BusyProfile busy = {})
{
    BenchError error;
    auto chip = BuildChip(model, ChipBuildRequest{Record(), {}, {}, timeScale}, error);
    EXPECT_TRUE(chip) << error.describe();
    chip->setBusyProfile(busy);
    chip->setSupply(3300);
    return std::unique_ptr<SerialNorChip>(static_cast<SerialNorChip*>(chip.release()));
}

Bytes Frame(SpiDevice& chip, const Bytes& out, size_t in = 0)
{
    Bytes answer(in);
    chip.select();
    chip.write(out, kova::wire::kSingle);
    if (in) chip.read(answer, kova::wire::kSingle);
    chip.deselect();
    return answer;
}

uint8_t Status(SpiDevice& chip) { return Frame(chip, {0x05}, 1)[0]; }

// How long (in virtual time, 100 us steps) WIP stays set after a page program.
std::chrono::microseconds ProgramBusyTime(SerialNorChip& chip)
{
    Frame(chip, {0x06});
    Frame(chip, {0x02, 0, 0, 0, 0x00});
    std::chrono::microseconds busy{0};
    while (Status(chip) & 0x01) {
        VirtualTimeScope::Advance(100us);
        busy += 100us;
    }
    return busy;
}

TEST(BusyTimeTest, ProfileChoosesBetweenTypicalAndMaximum)
{
    VirtualTimeScope virtualTime;
    // The generic part: page program 0.4 ms typical, 3 ms maximum.
    EXPECT_EQ(ProgramBusyTime(*MakeChip("spi-nor", 1.0)), 400us);
    EXPECT_EQ(ProgramBusyTime(*MakeChip("spi-nor", 1.0, {BusyProfile::Kind::Maximum, 0})), 3000us);
    EXPECT_EQ(ProgramBusyTime(*MakeChip("spi-nor", 2.0, {BusyProfile::Kind::Maximum, 0})), 6000us) << "scaled";

    std::vector<std::chrono::microseconds> draws, again;
    auto seeded = MakeChip("spi-nor", 1.0, {BusyProfile::Kind::Seeded, 42});
    auto same = MakeChip("spi-nor", 1.0, {BusyProfile::Kind::Seeded, 42});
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
    auto chip = MakeChip("spi-nor", 1.0);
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
        {"chip erase cut short", {0xC7}, 0, kSize, 100ms, true},
        {"sector erase finished", {0x20, 0, 0x10, 0}, 0x1000, 0x2000, 50ms, false},
    };
    for (const auto& c : cases) {
        auto chip = MakeChip("spi-nor", 1.0);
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
        if (c.to < kSize) {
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
        auto chip = MakeChip(c.model, 0);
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
    auto chip = MakeChip("spi-nor", 0);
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
    auto chip = MakeChip("spi-nor", 1.0);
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

}  // namespace
