// The connection sequence, board control and SPI instructions through usblink,
// boardlink and devlink against the emulated programmers.
#include <algorithm>
#include <chrono>

#include "LinkFixture.h"
#include "kova/platform/Delay.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

// Checks the path from opening the programmers to single SPI instructions, reading the effect back
// from the emulated board. Each test attaches a bench described in text, where every programmer
// section becomes one device, and then calls the library with that device's index as the last
// argument. A chip answers only after its target is selected and Vcc is on, so tests that talk to
// the chip do both first. Refused calls are checked along with accepted ones.
TEST_F(LinkTest, ConnectionDescribesEveryModel)
{
    attach("time_scale = 0\n"
           "[programmer]\nmodel = Varn\nserial = 0x101\n"
           "[programmer]\nmodel = Zell\nfirmware = 7.2.9\n"
           "[programmer]\nmodel = ZellPlus\nproduct_name = Acme\n"
           "[programmer]\nmodel = Quor\nrevision = 3\n");
    ASSERT_TRUE(CUSB_IsOpen(false));
    ASSERT_EQ(CUSB_GetUSBDeviceNum(), 4u);
    ASSERT_EQ(ctx->deviceCount, 4);
    EXPECT_EQ(ctx->deviceIndex[3], 3);

    struct Expected {
        const char16_t* type;
        bool varn, zell, zellPlus, quor;
    };
    // A ZellPlus counts as a Zell too, so it sets two flags where the other models set one. Code
    // that tells them apart has to test Is_ZellPlus.
    const Expected expected[] = {{u"Varn", true, false, false, false},
                                 {u"Zell", false, true, false, false},
                                 {u"ZellPlus", false, true, true, false},
                                 {u"Quor", false, false, false, true}};
    for (int i = 0; i < 4; ++i) {
        const auto& board = ctx->board[size_t(i)];
        EXPECT_EQ(board.ProgrammerType, expected[i].type);
        EXPECT_EQ(board.Is_Varn, expected[i].varn) << i;
        EXPECT_EQ(board.Is_Zell, expected[i].zell) << i;
        EXPECT_EQ(board.Is_ZellPlus, expected[i].zellPlus) << i;
        EXPECT_EQ(board.Is_Quor, expected[i].quor) << i;
        EXPECT_FALSE(board.FirmwareVersion.empty());
        EXPECT_TRUE(Dev_IsNewCommand(i));
    }
    EXPECT_EQ(ctx->board[0].SerialNumber, 0x101u);
    EXPECT_EQ(ctx->board[1].FirmwareVersion, u"7.2.9");
    EXPECT_EQ(ctx->board[2].ProductName, u"Acme");
    EXPECT_EQ(ctx->board[3].FirmwareVersionNumber, 3);
}

TEST_F(LinkTest, NoProgrammerOnTheBench)
{
    attach("time_scale = 0\n");
    EXPECT_FALSE(CUSB_IsOpen(false));
    EXPECT_EQ(CUSB_GetUSBDeviceNum(), 0u);
    EXPECT_EQ(ctx->deviceCount, 0);
    EXPECT_FALSE(Dev_IsNewCommand(0));
    EXPECT_FALSE(Dev_SetTargetVCCorVPP(9, 16, 0));
}

TEST_F(LinkTest, NoMoreProgrammersOpenThanTheContextHolds)
{
    std::string bench;
    // The bench lists two programmers more than the context has room for. The surplus is left
    // unopened, and kMaxProgrammers - 1 is the last valid index.
    for (int i = 0; i < Context::kMaxProgrammers + 2; ++i) bench += "[programmer]\nmodel = Varn\n";
    attach(bench);
    EXPECT_EQ(ctx->deviceCount, Context::kMaxProgrammers);
    EXPECT_EQ(CUSB_GetUSBDeviceNum(), unsigned(Context::kMaxProgrammers));
    EXPECT_TRUE(Dev_IsNewCommand(Context::kMaxProgrammers - 1));
    EXPECT_FALSE(Dev_IsNewCommand(Context::kMaxProgrammers));
}

TEST_F(LinkTest, OlderFirmwareDoesNotSpeakTheNewCommandSet)
{
    attach("[programmer]\nmodel = Zell\nnew_command_set = no\n");
    // The programmer still opens; only the command set query tells the older firmware apart.
    EXPECT_TRUE(CUSB_IsOpen(false));
    EXPECT_FALSE(Dev_IsNewCommand(0));
}

TEST_F(LinkTest, ChipAnswersInItsTargetOnlyWhenSupplied)
{
    attach();
    ASSERT_TRUE(Dev_SetTargetFlash(3, 0));
    // With no supply the data line reads as ones, so an unpowered chip and an empty socket both
    // look like FF FF FF.
    EXPECT_EQ(Exchange({0x9F}, 3), Bytes(3, 0xFF)) << "no Vcc";
    ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 16, 0));
    EXPECT_EQ(Exchange({0x9F}, 3), (Bytes{0xEF, 0x40, 0x14}));
    Bytes id(4, 0);
    EXPECT_TRUE(Dev_SendOneOutOneIn({0x90, 0, 0, 0}, id, 0));
    EXPECT_EQ(id, (Bytes{0xEF, 0x13, 0xEF, 0x13}));

    // Target 0 can be selected although no chip sits there, whereas target 1 is refused outright.
    ASSERT_TRUE(Dev_SetTargetFlash(0, 0));
    EXPECT_EQ(Exchange({0x9F}, 3), Bytes(3, 0xFF)) << "application memory 1 is empty";
    EXPECT_FALSE(Dev_SetTargetFlash(1, 0));
}

TEST_F(LinkTest, SupplyChangesAreTimestamped)
{
    // Under virtual time the two delays advance the clock by exactly 200 ms, which lets the time
    // stamps be compared for equality.
    platform::VirtualTimeScope virtualTime;
    attach();
    ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 18, 0));
    platform::DelayMs(200);
    ASSERT_TRUE(Dev_SetTargetVCCorVPP(3, 1, 0));
    platform::DelayMs(200);
    ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 0, 0));
    // The three refused calls leave no entry, so the history below holds just the three accepted
    // changes. Supply 9 counts in steps of 100 mV: 18 is 1800 mV, and 6000 would be 600 V.
    EXPECT_FALSE(Dev_SetTargetVCCorVPP(5, 16, 0)) << "no such supply";
    EXPECT_FALSE(Dev_SetTargetVCCorVPP(9, 6000, 0)) << "above what the board supplies";
    EXPECT_FALSE(Dev_SetTargetVCCorVPP(3, 200, 0)) << "a 20 V Vpp";

    const auto history = programmer().supplyHistory();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].supply, 9u);
    EXPECT_EQ(history[0].millivolts, 1800u);
    EXPECT_EQ(history[1].supply, 3u);
    EXPECT_EQ(history[1].code, 1);
    EXPECT_EQ(history[1].millivolts, 12000u) << "Vpp code 1 is 12 V";
    EXPECT_EQ(history[2].millivolts, 0u);
    EXPECT_EQ(history[1].when - history[0].when, 200ms);
    EXPECT_EQ(history[2].when - history[1].when, 200ms);
    // Neither the refused code 200 nor switching Vcc off changed the Vpp code.
    EXPECT_EQ(programmer().vppCode(), 1);
}

TEST_F(LinkTest, BoardStateFollowsTheBoardCalls)
{
    attach();
    auto& p = programmer();
    EXPECT_TRUE(Dev_SetLEDOnOff(3, 7, 9, 0));
    EXPECT_EQ(p.leds().state, 3u);
    EXPECT_EQ(p.leds().b, 9u);
    EXPECT_TRUE(Dev_BlinkProgBoard(true, 0, 1, 0));
    EXPECT_TRUE(p.isBlinking());
    EXPECT_TRUE(Dev_SetSPIClock(5, 0));
    EXPECT_EQ(p.spiClock(), 5);
    EXPECT_TRUE(Dev_SetIOMode(4, 0));
    EXPECT_EQ(p.ioMode(), 4);
    EXPECT_FALSE(Dev_SetIOMode(0x77, 0));
    EXPECT_TRUE(Dev_SetIO(0x608, 0));
    EXPECT_EQ(p.ioPins(), 0x608u);
    EXPECT_TRUE(Dev_LeaveZellStandalone(true, 0));
    EXPECT_FALSE(p.inStandalone());

    // The buffer starts as 0xEE, so the 0 expected next must have been written by the call.
    Bytes button(1, 0xEE);
    EXPECT_TRUE(Dev_GetButtonStatus(button, 0));
    EXPECT_EQ(button[0], 0);
    p.pressButton();
    EXPECT_TRUE(Dev_GetButtonStatus(button, 0));
    EXPECT_NE(button[0], 0);
    // The status follows the button itself: after the release it reads 0 again, and no press is
    // remembered.
    p.releaseButton();
    EXPECT_TRUE(Dev_GetButtonStatus(button, 0));
    EXPECT_EQ(button[0], 0);

    EXPECT_TRUE(Dev_CheckSDcard(0));
    p.setSdCard(false);
    EXPECT_FALSE(Dev_CheckSDcard(0));
    EXPECT_TRUE(Dev_isZellSupportQuadIO(0));

    // Vcc is raised and the I/O mode is still 4 from above, so both zeros after the exit are real
    // changes.
    ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 16, 0));
    Dev_ExitProgBoard(0);
    EXPECT_EQ(p.vccCode(), 0);
    EXPECT_EQ(p.ioMode(), 0);
}

TEST_F(LinkTest, VarnHasOnlySingleIo)
{
    attach("[programmer]\nmodel = Varn\n");
    EXPECT_FALSE(Dev_SetIOMode(5, 0));
    EXPECT_FALSE(Dev_SetIOMode(3, 0));
    EXPECT_TRUE(Dev_SetIOMode(0, 0));
    EXPECT_FALSE(Dev_isZellSupportQuadIO(0));
    EXPECT_FALSE(Dev_CheckSDcard(0));
}

TEST_F(LinkTest, ChipSelectFrameSpansCallsUntilTheFinalInstruction)
{
    attach();
    powerSocket();
    programmer().clearTrace();
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0x06}, 0));
    // The WithCS form leaves chip select low, so the next call continues the same frame. The final
    // plain call raises it: 3 + 2 + 2 = 7 bytes reach the chip as one page program, with opcode
    // 02, address 00 01 00 and data 12 34 56.
    ASSERT_TRUE(Dev_SendOutOnlyInstructionWithCS({0x02, 0x00, 0x01}, 0));
    ASSERT_TRUE(Dev_SendOutOnlyInstructionWithCS({0x00, 0x12}, 0));
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0x34, 0x56}, 0));
    EXPECT_EQ(programmer().chipOpcodes(3), (Bytes{0x06, 0x02}));
    const auto frames = programmer().trace();
    const auto program = std::find_if(frames.begin(), frames.end(), [](const emu::TraceEntry& e) {
        return e.kind == emu::TraceEntry::Kind::ChipFrame && e.opcode() == 0x02;
    });
    ASSERT_NE(program, frames.end());
    EXPECT_EQ(program->bytesOut, 7u);
    EXPECT_EQ(program->address(), 0x100u);
    EXPECT_EQ(Exchange({0x03, 0x00, 0x01, 0x00}, 3), (Bytes{0x12, 0x34, 0x56}));
}

TEST_F(LinkTest, PinsToggleUnderOneChipSelect)
{
    attach();
    programmer().clearTrace();
    // Level 0 opens the frame and level 1 closes it. Both pin changes fall in between, so the
    // trace counts a single frame.
    ASSERT_TRUE(Dev_SetCS(0, 0));
    ASSERT_TRUE(Dev_SetIO(0x608, 0));
    ASSERT_TRUE(Dev_SetIO(0x609, 0));
    ASSERT_TRUE(Dev_SetCS(1, 0));
    const auto trace = programmer().trace();
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [](const emu::TraceEntry& e) { return e.kind == emu::TraceEntry::Kind::ChipFrame; }),
              1);
    EXPECT_EQ(programmer().ioPins(), 0x609u);
    EXPECT_FALSE(Dev_SetCS(2, 0));
}

TEST_F(LinkTest, AnswerWithoutItsQuestionIsRefused)
{
    attach();
    powerSocket();
    // An SPI answer belongs to a command sent out before it. No command has gone out here, so the
    // read is refused.
    CNTRPIPE_RQ in;
    in.Direction = CNTRPIPE_RQ::DIR_IN;
    in.Request = CNTRPIPE_RQ::REQ_SPI_COMMAND;
    in.Value = 1;
    in.Length = 1;
    Bytes answer(1);
    EXPECT_FALSE(CUSB_InCtrlRequest(in, answer, 0));

    CNTRPIPE_RQ out;
    out.Request = CNTRPIPE_RQ::REQ_SPI_COMMAND;
    out.Length = 2;  // not the payload's length
    EXPECT_FALSE(CUSB_OutCtrlRequest(out, {0x9F}, 0));
}

TEST_F(LinkTest, MultiIoIdNeedsQuadCommandMode)
{
    attach();
    powerSocket();
    EXPECT_EQ(Exchange({0xAF}, 3), Bytes(3, 0xFF));
    ASSERT_TRUE(Dev_SetIOMode(5, 0));
    // AF returns the same ID that 9F gives in single I/O mode, but only while mode 5 is set.
    EXPECT_EQ(Exchange({0xAF}, 3), (Bytes{0xEF, 0x40, 0x14}));
    ASSERT_TRUE(Dev_SetIOMode(0, 0));
    EXPECT_EQ(Exchange({0xAF}, 3), Bytes(3, 0xFF));
}

TEST_F(LinkTest, FourFFBytesWakeAChipInContinuousRead)
{
    attach("time_scale = 0\n[programmer]\nmodel = Zell\n[chip socket]\ntype = W25Q80DV\npower_up_xip = yes\n");
    powerSocket();
    // In continuous read the chip takes the first byte as part of an address and not as an opcode,
    // so 9F goes unanswered until the FF bytes end that state.
    EXPECT_EQ(Exchange({0x9F}, 3), Bytes(3, 0xFF));
    ASSERT_TRUE(Dev_Send4byteFFh(0));
    EXPECT_EQ(Exchange({0x9F}, 3), (Bytes{0xEF, 0x40, 0x14}));
}

}  // namespace
}  // namespace kova::test
