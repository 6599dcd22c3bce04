// Bulk set-up packets and transfers, unplugging and fault injection.
#include <array>
#include <numeric>
#include <optional>
#include <thread>

#include "LinkFixture.h"
#include "kova/emu/SerialNorChip.h"
#include "kova/platform/Delay.h"

namespace kova::test {
namespace {

using address_util::CAddressRange;

// Exercises bulk transfers: a set-up packet fixes range, mode and opcode, and the data then
// follows in packets until the range is done. WriteAll and ReadAll wrap that sequence, and Pattern
// supplies repeatable data, so equal seeds give equal images and different seeds tell sites apart.
// Results are compared with the emulated chip's content and its trace of frames. Later tests break
// the sequence on purpose through bad set-ups, unplugging, injected failures and chip faults, and
// the last one runs eight programmers in parallel threads.
Bytes Pattern(size_t size, uint32_t seed)
{
    Bytes data(size);
    uint32_t x = seed;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        // The byte comes from bits 16 to 23 because the low bits of such a generator repeat after
        // a short period.
        b = uint8_t(x >> 16);
    }
    return data;
}

// The data must be a whole number of packets, since each packet is cut at its full size. The
// result is true only if the set-up and every packet succeed.
bool WriteAll(const CAddressRange& range, const Bytes& data, size_t packet, uint8_t mode = 1, int usbIndex = 0)
{
    if (!Dev_SendSetupPacketForBulkWrite(range, mode, 0x02, 256, 3, usbIndex)) return false;
    bool ok = true;
    // The write stands before "&& ok", so the remaining packets are still sent after one has
    // failed.
    for (size_t at = 0; at < data.size(); at += packet)
        ok = CUSB_BulkPipeWrite(Bytes(data.begin() + long(at), data.begin() + long(at + packet)), usbIndex) && ok;
    return ok;
}

// Gives no value when the set-up is refused or any packet fails, which keeps a failed read apart
// from one that returned wrong bytes. The range should be a multiple of the packet size, as whole
// packets are appended.
std::optional<Bytes> ReadAll(const CAddressRange& range, size_t packet = 512, uint8_t mode = 2, uint8_t opcode = 0x0B,
                             uint8_t dummyBytes = 0, int usbIndex = 0)
{
    if (!Dev_SendSetupPacketForBulkRead(range, mode, opcode, 3, dummyBytes, usbIndex)) return std::nullopt;
    Bytes all, buffer(packet);
    for (uint32_t at = range.start; at < range.end; at += uint32_t(packet)) {
        // Refilling the buffer keeps bytes of the previous packet from passing as data of this
        // one.
        std::fill(buffer.begin(), buffer.end(), uint8_t(0xFF));
        if (!CUSB_BulkPipeRead(buffer, usbIndex)) return std::nullopt;
        all.insert(all.end(), buffer.begin(), buffer.end());
    }
    return all;
}

class BulkTest : public LinkTest {
protected:
    void SetUp() override
    {
        attach();
        powerSocket();
    }
};

TEST_F(BulkTest, RoundTripsOneMiBThroughBulkWriteAndRead)
{
    const CAddressRange whole(0, 0x100000);
    const Bytes image = Pattern(whole.length(), 7);
    EraseChip();
    // The erase sends write enables of its own, so the trace is cleared after it. The 0x100000
    // bytes then make 4096 pages of 256 bytes, each with one 06 and one 02.
    programmer().clearTrace();
    ASSERT_TRUE(WriteAll(whole, image, 256));
    EXPECT_EQ(programmer().chipContent(3), image);

    const auto opcodes = programmer().chipOpcodes(3);
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 0x02), 4096) << "one page program per page";
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 0x06), 4096) << "each after its write enable";

    const auto back = ReadAll(whole);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, image);
}

TEST_F(BulkTest, ProgramPagesFollowTheChipPagesWhateverThePackets)
{
    EraseChip();
    const CAddressRange range(0x180, 0x480);  // starts and ends inside pages
    const Bytes data = Pattern(range.length(), 3);
    // Three packets of 0x100 bytes each straddle a page boundary. The programmer regroups them
    // into four programs: 0x80 bytes at 0x180, full pages at 0x200 and 0x300, and 0x80 bytes at
    // 0x400.
    ASSERT_TRUE(WriteAll(range, data, 0x100));
    const auto content = programmer().chipContent(3);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), content.begin() + range.start));
    EXPECT_EQ(content[range.start - 1], 0xFF);
    EXPECT_EQ(content[range.end], 0xFF);

    std::vector<uint32_t> programmed;
    for (const auto& e : programmer().trace())
        if (e.kind == emu::TraceEntry::Kind::ChipFrame && e.opcode() == 0x02) programmed.push_back(e.address());
    EXPECT_EQ(programmed, (std::vector<uint32_t>{0x180, 0x200, 0x300, 0x400}));
}

TEST_F(BulkTest, ProgramOfAChipThatDoesNotAnswerFailsAtOnce)
{
    ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 0, 0));
    EXPECT_FALSE(WriteAll({0, 0x100}, Bytes(0x100, 0), 0x100)) << "no supply: the status reads all ones";
}

TEST_F(BulkTest, ChunksTaggedWithTheWriteMode)
{
    EraseChip();
    const CAddressRange range(0, 0x10000);
    const Bytes data = Pattern(range.length(), 9);
    ASSERT_TRUE(Dev_SendSetupPacketForBulkWrite(range, 1, 0x02, 256, 3, 0));
    EXPECT_FALSE(CUSB_BulkPipeWriteForProgram(Bytes(data.begin(), data.begin() + 0x8000), 9, 0))
        << "a chunk of another mode";
    // The refused chunk used up nothing of the stream: the same bytes are sent again with the
    // right tag and land at address 0.
    ASSERT_TRUE(CUSB_BulkPipeWriteForProgram(Bytes(data.begin(), data.begin() + 0x8000), 1, 0));
    ASSERT_TRUE(CUSB_BulkPipeWriteForProgram(Bytes(data.begin() + 0x8000, data.end()), 1, 0));
    const auto content = programmer().chipContent(3);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), content.begin()));
}

TEST_F(BulkTest, SetupsOutsideTheChipOrTheProtocolAreRefused)
{
    struct Case {
        const char* what;
        bool read;
        CAddressRange range;
        uint8_t mode;
        uint8_t opcode;
    };
    const Case cases[] = {
        {"read past the chip", true, {0xFFE00, 0x100200}, 2, 0x0B},
        {"write past the chip", false, {0x100000, 0x100100}, 1, 0x02},
        {"reversed range", true, {0x200, 0x100}, 2, 0x0B},
        {"unknown read mode", true, {0, 0x200}, 0x77, 0x0B},
        {"unknown write mode", false, {0, 0x100}, 0x77, 0x02},
        {"read opcode the protocol does not frame", true, {0, 0x200}, 2, 0x5A},
        {"quad read in the socket", true, {0, 0x200}, 9, 0x6B},
    };
    // Mode 3 is set so that the quad read case is not refused for single I/O mode. What remains is
    // its target, the socket.
    ASSERT_TRUE(Dev_SetIOMode(3, 0));
    for (const auto& c : cases) {
        const bool accepted = c.read ? Dev_SendSetupPacketForBulkRead(c.range, c.mode, c.opcode, 3, 0, 0)
                                     : Dev_SendSetupPacketForBulkWrite(c.range, c.mode, c.opcode, 256, 3, 0);
        EXPECT_FALSE(accepted) << c.what;
        Bytes packet(c.read ? 512 : 256);
        // A refused set-up must not leave a stream open, so the transfer after it has to fail as
        // well.
        EXPECT_FALSE(c.read ? CUSB_BulkPipeRead(packet, 0) : CUSB_BulkPipeWrite(packet, 0)) << c.what;
    }
    // The end of a range is exclusive, so 0x100000 is allowed on a 1 MiB chip.
    EXPECT_TRUE(Dev_SendSetupPacketForBulkRead({0xFFE00, 0x100000}, 2, 0x0B, 3, 0, 0)) << "up to the last byte";
}

TEST_F(BulkTest, QuadReadNeedsQuadModeAndTheQuadEnableBit)
{
    // This bench replaces the one from SetUp, because the quad read needs its chip in application
    // memory 1, which is target 0.
    attach("time_scale = 0\n[programmer]\nmodel = Zell\n[chip app1]\ntype = W25Q80DV\n");
    ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 16, 0));
    ASSERT_TRUE(Dev_SetTargetFlash(0, 0));
    const CAddressRange range(0, 0x400);
    programmer().chip(0)->content()[1] = 0x3C;
    EXPECT_FALSE(Dev_SendSetupPacketForBulkRead(range, 9, 0x6B, 3, 4, 0)) << "single I/O mode";
    ASSERT_TRUE(Dev_SetIOMode(3, 0));
    // Mode 9: the dummy bytes are clocked on the four data lines (4 bytes = 8 cycles).
    auto quadRead = [&] { return ReadAll(range, 512, 9, 0x6B, 4).value_or(Bytes(2, 0)); };
    EXPECT_EQ(quadRead()[1], 0xFF) << "quad-enable bit clear: the chip ignores 6B";
    // A status write is taken only after a write enable. Its second data byte, 0x02, sets the
    // quad-enable bit in status register 2.
    Dev_SendOutOnlyInstruction({0x06}, 0);
    Dev_SendOutOnlyInstruction({0x01, 0x00, 0x02}, 0);
    EXPECT_EQ(quadRead()[1], 0x3C);
    // Two dummy bytes on four lines are 4 clock cycles, half of the 8 needed.
    EXPECT_NE(ReadAll(range, 512, 9, 0x6B, 2).value_or(Bytes(2, 0))[1], 0x3C) << "too few dummy cycles";
}

TEST_F(BulkTest, TransfersOnAnUnpluggedProgrammerFail)
{
    // Declared before the subscription, the vector is destroyed after it, so the callback's
    // reference stays valid.
    std::vector<usb::DeviceEvent> events;
    auto subscription = usb::SubscribeDeviceEvents([&](const usb::DeviceEvent& e) { events.push_back(e); });
    programmer().unplug();
    EXPECT_FALSE(CUSB_IsOpen(false));
    EXPECT_TRUE(Exchange({0x9F}, 3).empty());
    EXPECT_FALSE(Dev_SendOutOnlyInstruction({0x06}, 0));
    EXPECT_FALSE(Dev_SendSetupPacketForBulkRead({0, 0x200}, 2, 0x0B, 3, 0, 0));
    Bytes packet(512);
    EXPECT_FALSE(CUSB_BulkPipeRead(packet, 0));
    EXPECT_FALSE(CUSB_BulkPipeWrite(packet, 0));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, usb::DeviceEvent::Kind::Removal);
    std::string name = events[0].interfaceName;
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    EXPECT_NE(name.find("vid_0483&pid_dada"), std::string::npos);

    programmer().plug();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, usb::DeviceEvent::Kind::Arrival);
    // Plugging in raises an event but reopens nothing; only a call with true detects the
    // programmer again. Its supply then starts at 0 and has to be switched on anew.
    EXPECT_FALSE(CUSB_IsOpen(false)) << "the old connection stays closed";
    EXPECT_TRUE(CUSB_IsOpen(true)) << "re-detection opens the programmer again";
    EXPECT_EQ(ctx->deviceCount, 1);
    EXPECT_EQ(programmer().vccCode(), 0) << "unplugging dropped the supply";
    powerSocket();
    EXPECT_EQ(Exchange({0x9F}, 1), Bytes{0xEF});
}

TEST_F(LinkTest, ReDetectionAfterCloseLeavesTheOldContextAlone)
{
    attach();
    // Closing comes before the context is destroyed. The detection that follows has to work
    // without touching that memory.
    CUSB_CloseUSB();
    ctx.reset();  // the engine and its context are gone
    EXPECT_TRUE(CUSB_IsOpen(true));
    EXPECT_EQ(CUSB_GetUSBDeviceNum(), 1u);
}

TEST_F(BulkTest, InjectedTransferFailures)
{
    const CAddressRange range(0, 0x800);  // four read packets
    auto readPackets = [&] {
        std::vector<bool> results;
        Dev_SendSetupPacketForBulkRead(range, 2, 0x0B, 3, 0, 0);
        Bytes packet(512);
        for (int i = 0; i < 4; ++i) results.push_back(CUSB_BulkPipeRead(packet, 0));
        return results;
    };
    programmer().failNthBulkPacket(3);
    // An injected packet failure hits one packet and the stream goes on, so the fourth succeeds.
    // An unplug, as below, fails every packet from there on.
    EXPECT_EQ(readPackets(), (std::vector<bool>{true, true, false, true}));

    programmer().failNthSetup(1);
    EXPECT_FALSE(Dev_SendSetupPacketForBulkRead(range, 2, 0x0B, 3, 0, 0));
    EXPECT_TRUE(Dev_SendSetupPacketForBulkRead(range, 2, 0x0B, 3, 0, 0));

    // The count starts here: the first LED call passes and the second fails, which leaves the
    // state at 1.
    programmer().failNthControlRequest(2);
    EXPECT_TRUE(Dev_SetLEDOnOff(1, 0, 1, 0));
    EXPECT_FALSE(Dev_SetLEDOnOff(2, 0, 1, 0));
    EXPECT_EQ(programmer().leds().state, 1u) << "the failed request had no effect";

    programmer().unplugAtBulkPacket(2);
    EXPECT_EQ(readPackets(), (std::vector<bool>{true, false, false, false}));
    EXPECT_FALSE(CUSB_IsOpen(false)) << "unplugged in the middle of the read";
}

TEST_F(BulkTest, ChipFaultsFailTheProgram)
{
    platform::VirtualTimeScope virtualTime;
    EraseChip();
    const CAddressRange page(0, 0x100);
    const Bytes data(0x100, 0x00);

    // Bit 1 of the status register is the write enable latch. Holding it at 0 makes the chip look
    // as if it had ignored the 06.
    programmer().withChip(3, [](emu::MemoryChip* chip) { chip->faults().bitsNeverSet[0] = 0x02; });
    EXPECT_FALSE(WriteAll(page, data, 0x100)) << "write enable never latched";
    EXPECT_EQ(programmer().chipContent(3)[0], 0xFF);

    programmer().withChip(3, [](emu::MemoryChip* chip) {
        chip->faults().bitsNeverSet[0] = 0;
        chip->faults().stuckBusy = true;
    });
    EXPECT_FALSE(WriteAll(page, data, 0x100)) << "the chip never became ready";
    programmer().withChip(3, [](emu::MemoryChip* chip) { chip->faults().stuckBusy = false; });
    Dev_SetTargetVCCorVPP(9, 0, 0);  // a power cycle ends the hung operation
    Dev_SetTargetVCCorVPP(9, 16, 0);

    // The read starts at 0x200, so address 0x323 is index 0x123. The erased 0xFF with bit 7
    // flipped gives 0x7F, and its neighbour stays 0xFF.
    programmer().withChip(3, [](emu::MemoryChip* chip) { chip->faults().flipOnRead(0x323, 0x80); });
    const auto back = ReadAll({0x200, 0x400});
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0x123], 0x7F);
    EXPECT_EQ((*back)[0x122], 0xFF);
}

TEST_F(LinkTest, EightProgrammersWorkAtOnceAndAnUnplugStopsOnlyItsOwn)
{
    // The production program drives every site from its own thread.
    constexpr int kSites = 8;
    constexpr int kUnplugged = 3;
    std::string bench = "time_scale = 0\n";
    for (int i = 0; i < kSites; ++i) bench += "[programmer]\nmodel = Zell\n[chip socket]\ntype = W25Q80DV\n";
    attach(bench);
    ASSERT_EQ(ctx->deviceCount, kSites);
    // Writing 0x10000 bytes takes 256 packets, so packet 100 falls within the write. The read
    // after it fails too.
    programmer(kUnplugged).unplugAtBulkPacket(100);

    const CAddressRange range(0, 0x10000);
    // Each thread writes its own element. An array of bool gives every site separate memory,
    // whereas std::vector<bool> packs bits together and the threads would race.
    std::array<bool, kSites> programmed{}, readBack{};
    std::vector<std::thread> sites;
    for (int i = 0; i < kSites; ++i)
        sites.emplace_back([&, i] {
            Dev_SetTargetVCCorVPP(9, 16, i);
            Dev_SetTargetFlash(3, i);
            EraseChip(i);
            programmed[size_t(i)] = WriteAll(range, Pattern(range.length(), uint32_t(i)), 256, 1, i);
            // An empty optional never equals a pattern, so a failed read counts as false.
            readBack[size_t(i)] = ReadAll(range, 512, 2, 0x0B, 0, i) == Pattern(range.length(), uint32_t(i));
        });
    for (auto& site : sites) site.join();

    for (int i = 0; i < kSites; ++i) {
        const bool expected = i != kUnplugged;
        EXPECT_EQ(programmed[size_t(i)], expected) << "site " << i;
        EXPECT_EQ(readBack[size_t(i)], expected) << "site " << i;
        const auto content = programmer(size_t(i)).chipContent(3);
        if (expected) {
            EXPECT_EQ(Bytes(content.begin(), content.begin() + range.end), Pattern(range.length(), uint32_t(i)));
        }
    }
    EXPECT_FALSE(programmer(kUnplugged).isPlugged());
    EXPECT_TRUE(CUSB_IsOpen(false)) << "the other programmers stay open";
}

}  // namespace
}  // namespace kova::test
