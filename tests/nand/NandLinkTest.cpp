// The programmer's NAND side through devlink and chiplink: page streams, the
// IC-information block, and the erase and scan it runs by itself.
#include <gtest/gtest.h>

#include "NandBench.h"
#include "kova/lib/NandLink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"

namespace kova::test {
namespace {

namespace nand = chiplink::nand;
using Bytes = std::vector<uint8_t>;

// Drives an emulated Quor with a NAND chip through the library calls and compares the outcome with
// the chip's content. SetUp registers the harness's context and chip record and allocates two pool
// buffers whose handles the context keeps; TearDown frees them while the harness still exists.
// Page data travels as a set-up packet followed by 512-byte bulk packets, whereas scan and erase
// run in the programmer and report bad-block lists. The last test needs no programmer and checks
// the arithmetic alone.
class NandLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = std::make_unique<DriverHarness>(
            std::vector<ChipSetup>{NandChip(NandRecord(), {{"locked", "no", 0}, {"bad_blocks", "3, 9", 0},
                                                            {"failing_blocks", "5", 0}})},
            emu::ProgrammerModel::Quor);
        TQ_InitTQCommunicationDll(&h->ctx(), &h->record(), CollectMessage);
        auto& sf = h->ctx().serialFlash;
        sf.nand_icinfo_buff_ptr[0] = vm_alloc(1024);
        sf.nand_bbt_buff_ptr[0] = vm_alloc(512);
        sf.SerialFlashCmdTable.ReadCom = 0x0B;
        ASSERT_TRUE(TQ_Nand_WRSRFeature1(0x00, 0));  // ECC off
    }
    void TearDown() override
    {
        auto& sf = h->ctx().serialFlash;
        vm_free(sf.nand_icinfo_buff_ptr[0]);
        vm_free(sf.nand_bbt_buff_ptr[0]);
    }
    // One set-up covers the whole stream, which is then collected packet by packet. A refused
    // set-up or a failed packet gives an empty vector, never a partial stream.
    Bytes readStream(uint32_t row, uint32_t packets, uint16_t pageSize)
    {
        Bytes data(packets * 512);
        if (!Dev_SendSetupPacketForBulkReadNAND(row, packets, 2, pageSize, 64, 0x0B, 3, 1, 2, 0)) return {};
        Bytes packet(512);
        for (uint32_t i = 0; i < packets; ++i) {
            if (!CUSB_BulkPipeRead(packet, 0)) return {};
            std::copy(packet.begin(), packet.end(), data.begin() + i * 512);
        }
        return data;
    }
    std::unique_ptr<DriverHarness> h;
};

TEST_F(NandLinkTest, PageStreamsWithAndWithoutSpareAreas)
{
    // Two raw pages of 2048 main and 128 spare bytes are 4352 bytes, or 8.5 packets. The division
    // rounds down to 8, so 4096 bytes go out: all 2176 of the first page and 1920 of the second.
    const Bytes raw = Pattern(2 * 2176, 1);
    ASSERT_TRUE(Dev_SendSetupPacketForBulkWriteNAND(64 + 1, 2 * 2176 / 512, 1, 2176, 64, 0x02, 3, 1, 2, 0));
    for (size_t at = 0; at < 4352 / 512 * 512; at += 512) {
        // The stream's length is a whole number of packets; the last page takes the rest.
        const Bytes packet(raw.begin() + long(at), raw.begin() + long(std::min(raw.size(), at + 512)));
        ASSERT_TRUE(CUSB_BulkPipeWrite(packet, 0)) << at;
    }
    auto& chip = Nand(*h);
    const auto content = h->content();
    const uint64_t page = chip.pageAddress(1, 1);
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 4352 / 512 * 512, content.begin() + long(page)));
    // Main areas only: the spare bytes are not part of the stream.
    const Bytes main = readStream(64 + 1, 8, 2048);
    EXPECT_TRUE(std::equal(main.begin(), main.begin() + 2048, raw.begin()));
    // The second main area starts behind the first page's spare bytes, at raw offset 2176. Its
    // last 128 bytes were not sent and are not compared.
    EXPECT_TRUE(std::equal(main.begin() + 2048, main.begin() + 2048 + 1920, raw.begin() + 2176));
}

TEST_F(NandLinkTest, UncorrectablePageFailsItsPacketAndFailedProgramItsPage)
{
    ASSERT_TRUE(TQ_Nand_WRSRFeature1(0x10, 0));
    auto& chip = Nand(*h);
    chip.faults().flipOnRead(chip.pageAddress(0, 0, 100), 0xFF);  // eight bits: corrected
    chip.faults().flipOnRead(chip.pageAddress(0, 1, 100), 0xFF);
    chip.faults().flipOnRead(chip.pageAddress(0, 1, 101), 0x01);  // nine: beyond the strength
    ASSERT_TRUE(Dev_SendSetupPacketForBulkReadNAND(0, 2 * 2176 / 512, 2, 2176, 64, 0x0B, 3, 1, 2, 0));
    Bytes packet(512);
    EXPECT_TRUE(CUSB_BulkPipeRead(packet, 0)) << "page 0 corrected";
    // Page 0 takes packets 0 to 3 and 128 bytes of packet 4 (4 * 512 + 128 = 2176), so packet 4 is
    // the first that needs page 1.
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(CUSB_BulkPipeRead(packet, 0)) << i;
    EXPECT_FALSE(CUSB_BulkPipeRead(packet, 0)) << "the packet that reaches page 1";

    ASSERT_TRUE(Dev_SendSetupPacketForBulkWriteNAND(5 * 64, 4, 1, 2048, 64, 0x02, 3, 1, 2, 0));
    // Four packets make one 2048-byte page. The first three only fill it; the fourth completes it,
    // and the failed program shows there.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(CUSB_BulkPipeWrite(Bytes(512, 0), 0));
    EXPECT_FALSE(CUSB_BulkPipeWrite(Bytes(512, 0), 0)) << "block 5 fails its program";
}

TEST_F(NandLinkTest, ScanAndEraseByTheProgrammer)
{
    CKovaContext& ctx = h->ctx();
    wire::NandIcBlock block;
    auto scan = nand::RunScan(ctx, h->record(), h->record().ChipSizeInByte, block, 0);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->block.startBB, 2);
    EXPECT_EQ(scan->badBlocks, (std::vector<uint16_t>{3, 9}));
    EXPECT_EQ(block.bbkTotal, 2);

    // Normal erase: marked blocks are left and listed; the failing block fails the erase.
    auto& chip = Nand(*h);
    // A zero in the first byte of each block shows later whether it was erased: it becomes 0xFF if
    // so and stays 0x00 if not.
    for (uint32_t b : {3u, 5u, 9u}) chip.content()[chip.pageAddress(b, 0)] = 0x00;
    ctx.BatchNand_ForceErase = false;
    auto erase = nand::RunErase(ctx, h->record(), {h->record().ChipSizeInByte}, block, 0);
    ASSERT_TRUE(erase);
    EXPECT_EQ(erase->block.eraseStatus, 1);
    EXPECT_EQ(erase->badBlocks, (std::vector<uint16_t>{3, 5, 9}));
    EXPECT_TRUE(chip.hasBadBlockMark(3));
    EXPECT_EQ(h->content()[chip.pageAddress(3, 0)], 0x00) << "a marked block is not erased";
    EXPECT_EQ(h->content()[chip.pageAddress(5, 0)], 0x00);

    EXPECT_TRUE(chip.hasBadBlockMark(9));
    // Forced erase takes the marks too.
    ctx.BatchNand_ForceErase = true;
    erase = nand::RunErase(ctx, h->record(), {h->record().ChipSizeInByte}, block, 0);
    ASSERT_TRUE(erase);
    EXPECT_FALSE(chip.hasBadBlockMark(3));
    EXPECT_FALSE(chip.hasBadBlockMark(9));
    EXPECT_EQ(h->content()[chip.pageAddress(3, 0)], 0xFF);
    EXPECT_EQ(erase->badBlocks, (std::vector<uint16_t>{5}));

    // The store the hosts read: the numbers, then 0xFF.
    ASSERT_TRUE(nand::WriteBadBlockStore(ctx, scan->badBlocks, 0));
    Bytes store(512);
    vm_read(store.data(), ctx.serialFlash.nand_bbt_buff_ptr[0], 512);
    // Each number takes two bytes, low byte first, so 9 is stored as 9, 0. The 0xFF pair behind
    // the list reads as 0xFFFF, the end mark that BadBlocks stops at.
    EXPECT_EQ(Bytes(store.begin(), store.begin() + 6), (Bytes{3, 0, 9, 0, 0xFF, 0xFF}));
}

TEST(NandTransferUnits, RunUnitsRowsAndBadBlocks)
{
    // The result is the largest whole number of blocks within 16 MiB: 124 blocks of 0x21000 are
    // 0xFFC000, and 120 blocks of 0x22000 are 0xFF0000. One more block would pass 0x1000000.
    EXPECT_EQ(nand::RunUnitSize(0x21000), 0xFFC000u);
    EXPECT_EQ(nand::RunUnitSize(0x22000), 0xFF0000u);
    // Two full units cover 0x1FF8000 bytes, which leaves 0x8000 for the third.
    auto units = nand::RunUnits(0, 0x2000000, 0xFFC000);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[1].start, 0xFFC000u);
    EXPECT_EQ(units[2].start, 2 * 0xFFC000u);
    EXPECT_EQ(units[2].end, 0x2000000u);
    EXPECT_EQ(nand::RunUnits(0, 0xFFC000, 0xFFC000).size(), 1u);
    EXPECT_EQ(nand::RunUnits(0, 0xFFC001, 0xFFC000).size(), 2u);

    const auto g = nand::Geometry::Of(NandRecord(u"X", 1024, 64));
    EXPECT_EQ(g.realPage, 0x840u);
    EXPECT_EQ(g.realBlock, 0x21000u);
    // A row keeps block and page and drops the byte offset: block 5, page 3, byte 7 gives 5 * 64 +
    // 3 = 323.
    EXPECT_EQ(nand::RowAddress(5 * 0x21000 + 3 * 0x840 + 7, g), (5u << 6) | 3);
    memory_id empty;
    empty.PageSizeInByte = 0;
    EXPECT_FALSE(nand::Geometry::Of(empty).valid()) << "no geometry, no division by zero";

    // Blocks listed in any order are found wherever a range starts.
    const nand::BadBlocks bad({9, 1, 2, 0xFFFF, 7}, 5);
    EXPECT_TRUE(bad.contains(9));
    EXPECT_TRUE(bad.contains(1));
    EXPECT_FALSE(bad.contains(7)) << "after the end mark";
    EXPECT_FALSE(nand::BadBlocks({4}, 0).contains(4));
    EXPECT_EQ(nand::Crc32(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
}

}  // namespace
}  // namespace kova::test
