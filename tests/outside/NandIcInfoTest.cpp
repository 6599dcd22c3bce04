// The NAND IC-information set-up: one 512-byte block that the programmer keeps
// for the NAND work that follows.
#include <algorithm>

#include "LinkFixture.h"
#include "kova/lib/WireProtocol.h"

namespace kova::test {
namespace {

// A sound block (header, length, CRC) told apart by its chip ID, in its 512 bytes.
Bytes Block(uint8_t seed)
{
    // Only chipId depends on the seed, so blocks with different seeds compare unequal, and the
    // tests can tell which one a programmer kept.
    wire::NandIcBlock info;
    info.chipId = seed;
    Bytes block = info.encode();
    block.resize(wire::kNandIcInfoSize, 0);
    return block;
}

bool SendIcInfo(const Bytes& block, int usbIndex = 0)
{
    // The set-up must come first because it opens the transfer that the bulk write fills. When it
    // is refused, && skips the write, so false can mean that either step failed.
    return Dev_SendSetupPacketForDownloadICInfoNAND(wire::kNandIcInfoSize, usbIndex) &&
           CUSB_BulkPipeWrite(block, usbIndex);
}

TEST_F(LinkTest, IcInformationIsKeptPerProgrammer)
{
    attach("time_scale = 0\n[programmer]\nmodel = Quor\n[programmer]\nmodel = Quor\n");
    EXPECT_TRUE(programmer(0).lastNandIcInfo().empty());

    ASSERT_TRUE(SendIcInfo(Block(1), 0));
    ASSERT_TRUE(SendIcInfo(Block(2), 1));
    EXPECT_EQ(programmer(0).lastNandIcInfo(), Block(1));
    EXPECT_EQ(programmer(1).lastNandIcInfo(), Block(2));

    ASSERT_TRUE(SendIcInfo(Block(3), 0));
    EXPECT_EQ(programmer(0).lastNandIcInfo(), Block(3)) << "a later block replaces the earlier one";

    // The set-up goes out as its own form announcing the block's length.
    const auto trace = programmer(0).trace();
    // Searching from the back finds the latest set-up, the one sent for Block(3). The trace is
    // held in a local so that both iterators refer to the same container.
    const auto setup = std::find_if(trace.rbegin(), trace.rend(),
                                    [](const auto& e) { return e.kind == emu::TraceEntry::Kind::Setup; });
    ASSERT_NE(setup, trace.rend());
    EXPECT_EQ(setup->request, wire::kNandIcInfoDownload);
    const auto payload = setup->headBytes();
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), wire::LengthSetup{wire::kNandIcInfoSize}.encode());
}

TEST_F(LinkTest, IcInformationOfAnotherSizeIsRefused)
{
    attach("time_scale = 0\n[programmer]\nmodel = Quor\n");
    // This accepted block is the baseline that must survive each refusal below.
    ASSERT_TRUE(SendIcInfo(Block(1)));

    // The last size is 2^32 + 512: cut to 32 bits it would read as 0x200, the one accepted size.
    for (unsigned long size : {0ul, 124ul, 511ul, 513ul, 1024ul, 0x100000200ul})
        EXPECT_FALSE(Dev_SendSetupPacketForDownloadICInfoNAND(size, 0)) << size;
    EXPECT_FALSE(CUSB_BulkPipeWrite(Block(2), 0)) << "no transfer was opened";

    struct Case {
        const char* what;
        size_t length;
    };
    for (const Case& c : {Case{"one byte short", 511}, Case{"one byte over", 513}, Case{"the record alone", 128}}) {
        // A refused packet closes the transfer, so each case opens its own. The second write is a
        // sound block and can fail only because nothing is open.
        ASSERT_TRUE(Dev_SendSetupPacketForDownloadICInfoNAND(wire::kNandIcInfoSize, 0)) << c.what;
        EXPECT_FALSE(CUSB_BulkPipeWrite(Bytes(c.length, 0xA5), 0)) << c.what;
        EXPECT_FALSE(CUSB_BulkPipeWrite(Block(2), 0)) << c.what << ": the refused packet ended the transfer";
    }
    // A block whose CRC, length or header is wrong.
    for (size_t at : {size_t(8), size_t(wire::kNandIcCrcOffset), size_t(6), size_t(0)}) {
        Bytes broken = Block(3);
        // Flipping one bit changes the byte whatever it held, and the length stays 512, so the
        // refusal has to come from the content.
        broken[at] ^= 0x01;
        ASSERT_TRUE(Dev_SendSetupPacketForDownloadICInfoNAND(wire::kNandIcInfoSize, 0)) << at;
        EXPECT_FALSE(CUSB_BulkPipeWrite(broken, 0)) << "byte " << at << " changed";
    }
    EXPECT_EQ(programmer().lastNandIcInfo(), Block(1)) << "refusals keep the block taken before";
}

TEST_F(LinkTest, InjectedFaultsStopTheIcInformation)
{
    attach("time_scale = 0\n[programmer]\nmodel = Quor\n");
    programmer().failNthSetup(1);
    EXPECT_FALSE(SendIcInfo(Block(1)));
    programmer().failNthBulkPacket(1);
    EXPECT_FALSE(SendIcInfo(Block(2)));
    EXPECT_TRUE(programmer().lastNandIcInfo().empty());

    // Unplugging comes last because the programmer stays unplugged afterwards.
    programmer().unplugAtBulkPacket(1);
    EXPECT_FALSE(SendIcInfo(Block(3)));
    EXPECT_FALSE(programmer().isPlugged());
    EXPECT_TRUE(programmer().lastNandIcInfo().empty());
}

}  // namespace
}  // namespace kova::test
