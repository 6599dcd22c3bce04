// The batch sequences' programmer services beside identification: specific data
// sent to the chip and the Vcc refresh.
#include "IdentifyFixture.h"
#include "ProjectTestAccess.h"

namespace kova::test {
namespace {

// Runs the engine's specific-data send and Vcc refresh against an emulated programmer and judges
// them by what the emulator recorded, not by the return value alone. A test writes a file through
// useSpecificFile, which also points the engine context at it, calls SendSpecificData, then reads
// the SPI commands back from the trace with spiCommands. The trace and the message lines are
// shared state that piles up between calls, so SetUp empties both once the engine exists and later
// steps clear or drain them where they compare exact contents.
class Services : public IdentifyFixture {
protected:
    void SetUp() override
    {
        IdentifyFixture::SetUp();
        loadProgrammer("Zell", Chip("socket", "W25Q16JV"));
        makeEngine();
        messages();
        programmer().clearTrace();
    }
    void useSpecificFile(const std::string& name, const std::string& content)
    {
        const fs::path file = work(name);
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before the engine opens it.
        std::ofstream(file, std::ios::binary) << content;
        engine_->get_context().Batch_SpecificFile = file.u16string();
    }
    // The SPI commands sent: framing value and byte count.
    std::vector<std::pair<uint16_t, uint64_t>> spiCommands()
    {
        std::vector<std::pair<uint16_t, uint64_t>> sent;
        for (const auto& e : controls(wire::kSpiCommand)) sent.emplace_back(e.value, e.bytesOut);
        return sent;
    }
};

TEST_F(Services, SpecificDataGoesOutAsOneFrameInPiecesOfSixteen)
{
    using Pieces = std::vector<std::pair<uint16_t, uint64_t>>;
    struct Case {
        size_t size;
        Pieces pieces;  // 2: chip select stays active; 0: the frame ends
    };
    // 40 bytes go as 16 + 16 + 8. Only the last piece carries 0, even when it is full: 32 bytes
    // end with {0, 16} and no empty piece follows.
    const Case cases[] = {
        {40, {{2, 16}, {2, 16}, {0, 8}}},
        {16, {{0, 16}}},
        {17, {{2, 16}, {0, 1}}},
        {32, {{2, 16}, {0, 16}}},
        {1, {{0, 1}}},
    };
    for (const auto& c : cases) {
        std::string data;
        for (size_t i = 0; i < c.size; ++i) data.push_back(char(0x40 + i));
        useSpecificFile("specific.bin", data);
        // spiCommands reads the whole trace, so the pieces of the previous case would be counted
        // again without this.
        programmer().clearTrace();
        EXPECT_TRUE(engine_->SendSpecificData(0)) << c.size;
        EXPECT_EQ(spiCommands(), c.pieces) << c.size;
        const auto frames = programmer().trace();
        const auto chipFrames = std::count_if(frames.begin(), frames.end(), [](const emu::TraceEntry& e) {
            return e.kind == emu::TraceEntry::Kind::ChipFrame;
        });
        EXPECT_EQ(chipFrames, 1) << c.size;
    }
    // Lines of all five sends are waiting here and only the first send's are compared. The path
    // still matches because every case reuses one file name.
    const auto lines = messages();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], engine_->get_context().Batch_SpecificFile + u" Loaded.");
    EXPECT_EQ(lines[1], u"Send Specific Data OK.");
    EXPECT_EQ(lines[2], u"Operation completed. ");
}

TEST_F(Services, SpecificDataFromAHexFile)
{
    // The first record holds 4 bytes for address 0x0002 (11 22 33 44, checksum 50) and the second
    // ends the file. Data starts at offset 2, so 2 + 4 = 6 bytes go out, which fit one piece.
    useSpecificFile("specific.hex", ":040002001122334450\n:00000001FF\n");
    EXPECT_TRUE(engine_->SendSpecificData(0));
    const auto sent = controls(wire::kSpiCommand);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].headBytes().begin(), sent[0].headBytes().end()),
              (std::vector<uint8_t>{0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44})) << "the gap filled with 0xFF";
}

TEST_F(Services, SpecificDataFailures)
{
    const std::vector<std::u16string> unreadable{u"Error: File name missing, loading specific file aborted."};
    engine_->get_context().Batch_SpecificFile = work("missing.bin").u16string();
    EXPECT_FALSE(engine_->SendSpecificData(0));
    EXPECT_EQ(messages(), unreadable);
    useSpecificFile("empty.bin", "");
    EXPECT_FALSE(engine_->SendSpecificData(0));
    EXPECT_EQ(messages(), unreadable);

    // A HEX file without data has nothing to send: a failed step, nothing on the bus.
    useSpecificFile("empty.hex", ":00000001FF\n");
    EXPECT_FALSE(engine_->SendSpecificData(0));
    EXPECT_FALSE(engine_->get_context().runtime.getResult());
    // No clearing is needed before this check, since none of the sends so far reached the bus.
    EXPECT_TRUE(spiCommands().empty());
    const auto lines = messages();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], u"Error: Send Specific Data Fail!");

    // A failed transfer fails the step; every piece is still tried.
    useSpecificFile("specific.bin", std::string(40, 'x'));
    programmer().failNthControlRequest(1);
    EXPECT_FALSE(engine_->SendSpecificData(0));
    EXPECT_EQ(spiCommands().size(), 2u) << "the failed request leaves no trace; the other two went out";
}

TEST_F(Services, VccRefreshSwitchesOffThenOnAgain)
{
    engine_->get_context().power.Misc_Vcc = power::VCC_1V8;
    ProjectTestAccess::RefreshVccValue(*engine_, 0);
    EXPECT_EQ(vccHistory(), (std::vector<uint16_t>{0, power::VCC_1V8}));
    // Unlike vccHistory, this list is not filtered by supply: indexes 0 and 1 are the two Vcc
    // changes only while no other supply is switched before them.
    const auto history = programmer().supplyHistory();
    EXPECT_EQ(history[1].when - history[0].when, std::chrono::milliseconds(200 + 500))
        << "off, then on after the waits";
    EXPECT_EQ(engine_->programmer(0).appliedVcc.load(), power::VCC_1V8);
}

}  // namespace
}  // namespace kova::test
