// Bench files: parsing, the built-in bench, the environment and the chip resolver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kova/emu/ChipModels.h"
#include "kova/emu/Emulator.h"
#include "kova/emu/SerialNorChip.h"
#include "kova/testsupport/ChipRecords.h"
#include "kova/testsupport/ScratchFolder.h"

using namespace kova::emu;

namespace {

using kova::test::ScopedEnv;
using kova::test::ScratchFolder;
using kova::test::WriteFile;

// Checks how bench text becomes programmers and chips, first through ParseBench alone and then
// through the emulator that builds them. The parser tests look at the returned description or at
// the line and reason of an error. The loading tests share the single Emulator instance, where a
// load replaces the bench before it and a failed one leaves no programmer. Tests that depend on a
// certain bench therefore load it themselves first. The last test drives a programmer's supply
// requests and checks its recorded history.
TEST(BenchTest, ParsesProgrammersAndChips)
{
    BenchError error;
    // The second programmer writes its section and key with other capitals and its model as varn,
    // so the text also covers matching without regard to case.
    auto bench = ParseBench(R"(# two programmers
time_scale = 0.5

[programmer]
model = Quor
serial = 0x1234
firmware = 1.2.3
product_name = Acme
new_command_set = no
store = 16 x 1M
firmware_update = fail

[chip app2]
type = W25Q80DV
backing = chip.bin

[Programmer]
Model = varn
plugged = no
[chip socket]
type = PART-X
id = 0xC22018
size = 16M
voltage = 1.8V
rdid = C2 20 18 C2
)",
                            "/bench", &error);
    ASSERT_TRUE(bench) << error.describe();
    EXPECT_EQ(bench->timeScale, 0.5);
    ASSERT_EQ(bench->programmers.size(), 2u);

    const auto& quor = bench->programmers[0];
    EXPECT_EQ(quor.model, ProgrammerModel::Quor);
    EXPECT_EQ(quor.serial, 0x1234u);
    EXPECT_EQ(quor.firmware, "1.2.3");
    EXPECT_EQ(quor.productName, "Acme");
    EXPECT_FALSE(quor.newCommandSet);
    // The text 16 x 1M gives a product of 16 << 20 bytes however it is split into count and block
    // size. The cast makes the multiplication 64 bits wide.
    EXPECT_EQ(uint64_t(quor.storeBlocks) * quor.storeBlockSize, 16u << 20);
    EXPECT_FALSE(quor.firmwareUpdateSucceeds);
    ASSERT_EQ(quor.chips.size(), 1u);
    EXPECT_EQ(quor.chips[0].slot, 2);
    EXPECT_EQ(quor.chips[0].record.UniqueID, 0xEF4014u) << "resolved from the built-in list";
    // The relative backing name is joined to the folder passed as ParseBench's second argument.
    EXPECT_EQ(quor.chips[0].backingFile, std::filesystem::path("/bench/chip.bin"));

    const auto& varn = bench->programmers[1];
    EXPECT_EQ(varn.model, ProgrammerModel::Varn);
    EXPECT_FALSE(varn.plugged);
    EXPECT_EQ(varn.serial, 0x00A002u) << "serials default by position";
    ASSERT_EQ(varn.chips.size(), 1u);
    const auto& part = varn.chips[0];
    EXPECT_EQ(part.slot, 3);
    EXPECT_EQ(part.record.UniqueID, 0xC22018u);
    EXPECT_EQ(part.record.ChipSizeInByte, 0x1000000u);
    EXPECT_EQ(part.record.Voltage, u"1.8V");
    EXPECT_EQ(part.model, "spi-nor");
    // The id, size and voltage keys went into the record, while rdid stays behind as an option for
    // the chip model.
    ASSERT_EQ(part.options.size(), 1u);
    EXPECT_EQ(part.options[0].key, "rdid");
}

TEST(BenchTest, BuiltInBenchIsOneZellWithA128MbitFlashOnApplicationMemory1)
{
    auto bench = ParseBench(DefaultBenchText());
    ASSERT_TRUE(bench);
    ASSERT_EQ(bench->programmers.size(), 1u);
    const auto& zell = bench->programmers[0];
    EXPECT_EQ(zell.model, ProgrammerModel::Zell);
    ASSERT_EQ(zell.chips.size(), 1u);
    EXPECT_EQ(zell.chips[0].slot, 0);
    EXPECT_EQ(zell.chips[0].record.ChipSizeInByte, 16u << 20);
}

TEST(BenchTest, MalformedBenchNamesTheLine)
{
    struct Case {
        const char* text;
        int line;
        const char* reason;
    };
    const Case cases[] = {
        {"[programmer]\nmodel = Zell\ncolour = red\n", 3, "unknown setting 'colour'"},
        {"[programmer]\nmodel = Zorro\n", 2, "model must be"},
        {"[programmer]\nserial = 5\nmodel = Quor\n", 3, "model must be the first"},
        {"[chip socket]\ntype = W25Q128JV\n", 1, "needs a [programmer]"},
        {"[programmer]\n[chip attic]\n", 2, "chip slot"},
        {"[programmer]\n[chip socket]\ntype = W25Q80DV\n[chip 3]\ntype = W25Q80DV\n", 4, "already has a chip"},
        {"[programmer]\n\n[chip socket]\ntype = NOPE\n", 4, "unknown chip type NOPE"},
        {"[programmer]\n[chip socket]\n", 2, "no type"},
        {"[programmer]\n[chip socket]\ntype = W25Q80DV\nsize = lots\n", 4, "size"},
        {"[programmer]\nstore = 12\n", 2, "store"},
        {"time_scale = -1\n", 1, "time_scale"},
        {"time_scale = nan\n", 1, "time_scale"},
        {"time_scale = inf\n", 1, "time_scale"},
        {"[programmer]\njust words\n", 2, "key = value"},
        {"[programmer\n", 1, "ends with ']'"},
    };
    for (const auto& c : cases) {
        BenchError error;
        EXPECT_FALSE(ParseBench(c.text, {}, &error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        // Looks for a fragment, so the rest of the message can be reworded without touching the
        // table.
        EXPECT_NE(error.message.find(c.reason), std::string::npos) << c.text << " -> " << error.message;
    }
}

TEST(BenchTest, MalformedBenchLeavesNoProgrammer)
{
    auto& emulator = Emulator::instance();
    ASSERT_TRUE(emulator.loadText("[programmer]\n[chip socket]\ntype = W25Q80DV\n"));
    EXPECT_EQ(emulator.programmerCount(), 1u);

    BenchError error;
    // The good bench loaded above is not kept as a fallback: the count goes from 1 to 0.
    EXPECT_FALSE(emulator.loadText("[programmer]\n[chip socket]\ntype = W25Q80DV\nrdid = ZZ\n", &error));
    EXPECT_EQ(error.line, 4) << "a chip model's own setting is checked as the chip is built";
    EXPECT_EQ(emulator.programmerCount(), 0u);
    ASSERT_TRUE(emulator.lastError());
    EXPECT_EQ(emulator.lastError()->line, 4);
    EXPECT_TRUE(emulator.enumerate().empty());
}

TEST(BenchTest, BenchFileFromTheEnvironment)
{
    const ScratchFolder folder;
    const auto file = folder / "bench.ini";
    WriteFile(file, "[programmer]\nmodel = ZellPlus\nserial = 77\n[chip app1]\ntype = W25Q80DV\nbacking = content.bin\n");
    ScopedEnv bench("KOVATRON_BENCH", file);
    auto& emulator = Emulator::instance();
    emulator.loadFromEnvironment();
    ASSERT_EQ(emulator.programmerCount(), 1u);
    EXPECT_EQ(emulator.programmer(0).spec().model, ProgrammerModel::ZellPlus);
    // The section app1 is slot 0. The byte is changed in the chip's memory directly, with no
    // program operation, and has to reach content.bin by the time the file is read below.
    emulator.programmer(0).chip(0)->content()[5] = 0x42;

    WriteFile(file, "[programmer]\nmodel = Zell\nflux = 3\n");
    emulator.loadFromEnvironment();
    EXPECT_EQ(emulator.programmerCount(), 0u);
    ASSERT_TRUE(emulator.lastError());
    EXPECT_EQ(emulator.lastError()->line, 3);

    // The backing file kept what the chip held.
    std::ifstream content(folder / "content.bin", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(content)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 0x100000u);
    EXPECT_EQ(uint8_t(bytes[5]), 0x42);
    // The neighbouring byte is still erased, so the change landed on byte 5 alone.
    EXPECT_EQ(uint8_t(bytes[6]), 0xFF);
}

// Without KOVATRON_BENCH the user data folder's bench file counts, else the
// built-in bench; a malformed one is reported by its line on stderr.
TEST(BenchTest, UserDataFolderBenchElseTheBuiltInOne)
{
    const ScratchFolder folder;
    ScopedEnv noBench("KOVATRON_BENCH", nullptr);
    // Points the user data folder at an empty scratch folder, so a bench file of the person
    // running the tests cannot decide the result.
    ScopedEnv home("XDG_DATA_HOME", folder.path());
    auto& emulator = Emulator::instance();

    emulator.loadFromEnvironment();
    EXPECT_FALSE(emulator.lastError());
    ASSERT_EQ(emulator.programmerCount(), 1u);
    EXPECT_EQ(emulator.programmer(0).spec().model, ProgrammerModel::Zell);
    ASSERT_NE(emulator.programmer(0).chip(0), nullptr);
    EXPECT_EQ(emulator.programmer(0).chip(0)->size(), 16u << 20) << "the built-in 128 Mbit flash";

    std::filesystem::create_directories(folder / "Kovatron");
    WriteFile(folder / "Kovatron" / "KovatronBench.ini", "[programmer]\nmodel = Quor\n[programmer]\nmodel = Varn\n");
    emulator.loadFromEnvironment();
    ASSERT_EQ(emulator.programmerCount(), 2u);
    EXPECT_EQ(emulator.programmer(0).spec().model, ProgrammerModel::Quor);

    WriteFile(folder / "Kovatron" / "KovatronBench.ini", "[programmer]\nmodel = Quor\n\nsd_card = maybe\n");
    ::testing::internal::CaptureStderr();
    emulator.loadFromEnvironment();
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(emulator.programmerCount(), 0u);
    EXPECT_NE(report.find("KovatronBench.ini: line 4: sd_card"), std::string::npos) << report;
    EXPECT_NE(report.find("no programmer"), std::string::npos) << report;

    // Naming a file that does not exist must not fall back to the built-in bench, which would have
    // given one programmer.
    ScopedEnv missing("KOVATRON_BENCH", folder / "missing.ini");
    ::testing::internal::CaptureStderr();
    emulator.loadFromEnvironment();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(emulator.programmerCount(), 0u) << "a named bench file that cannot be read";
}

TEST(BenchTest, ChipsAreResolvedThroughTheHook)
{
    SetChipResolver([](const std::u16string& type) -> std::optional<memory::memory_id> {
        if (type != u"MX25L6433F") return std::nullopt;
        return kova::test::SerialNorRecord({.type = type, .id = 0xC22017, .size = 0x800000, .voltage = u"2.7-3.6"});
    });
    auto bench = ParseBench("[programmer]\n[chip socket]\ntype = MX25L6433F\nsize = 4M\n");
    // Removed before the first assertion, because a failing ASSERT returns at once and would leave
    // the hook installed for later tests.
    SetChipResolver(nullptr);
    ASSERT_TRUE(bench);
    const auto& record = bench->programmers[0].chips[0].record;
    EXPECT_EQ(record.UniqueID, 0xC22017u);
    EXPECT_EQ(record.ChipSizeInByte, 0x400000u) << "inline fields override the resolved record";
}

TEST(BenchTest, VoltageTextsGiveSupplyRanges)
{
    using Range = std::pair<uint32_t, uint32_t>;
    // Ranges are in millivolts. A single nominal voltage widens to a range around it, while a text
    // that already names two limits keeps them, as 1.65V-3.6V does.
    EXPECT_EQ(SupplyRangeOfVoltageText(u"3.3V"), Range(2700, 3600));
    EXPECT_EQ(SupplyRangeOfVoltageText(u"1.8"), Range(1650, 2000));
    EXPECT_EQ(SupplyRangeOfVoltageText(u"2.5V"), Range(2300, 3600));
    EXPECT_EQ(SupplyRangeOfVoltageText(u"1.65V-3.6V"), Range(1650, 3600));
    EXPECT_EQ(SupplyRangeOfVoltageText(u""), Range(1650, 3600));
}

}  // namespace

namespace {

// A long shift switches a programmer's supplies without end: its history stays
// bounded and still ends with the latest switches, in order.
TEST(SupplyHistoryTest, ALongRunOfSwitchesStaysBounded)
{
    ASSERT_TRUE(Emulator::instance().loadText("time_scale = 0\n[programmer]\nmodel = Zell\n"));
    Programmer& programmer = Emulator::instance().programmer(0);
    CNTRPIPE_RQ request;
    request.Request = CNTRPIPE_RQ::REQ_SET_VCC;
    // Well beyond the limit of twice kSupplyHistoryKept checked below, so the history has to drop
    // old entries many times during the loop.
    constexpr int kSwitches = 10 * int(Programmer::kSupplyHistoryKept) + 3;
    for (int i = 0; i < kSwitches; ++i) {
        // Alternating codes tie a switch's number to its value: even ones set 0, odd ones 16.
        request.Value = uint16_t(i % 2 ? 16 : 0);
        ASSERT_TRUE(programmer.controlOut(programmer.session(), request, {}));
        if (i % 97 == 0) {
            ASSERT_LE(programmer.supplyHistory().size(), 2 * Programmer::kSupplyHistoryKept);
        }
    }
    const std::vector<SupplyChange> history = programmer.supplyHistory();
    ASSERT_GE(history.size(), Programmer::kSupplyHistoryKept);
    for (size_t i = 0; i < history.size(); ++i) {
        // Counts back from the last switch to find which one entry i should be. If 10 were kept,
        // there would be 103 switches; with 15 entries left, entry 0 is switch 88 and entry 14 is
        // switch 102, both with code 0.
        const int made = kSwitches - int(history.size()) + int(i);
        ASSERT_EQ(history[i].code, made % 2 ? 16 : 0) << i;
        if (i > 0) {
            // Equal times are allowed, as two switches can fall on the same clock tick.
            ASSERT_GE(history[i].when, history[i - 1].when);
        }
    }
    // Replaces this test's bench in the shared emulator. The programmer reference above must not
    // be used after this.
    Emulator::instance().loadFromEnvironment();
}

}  // namespace
