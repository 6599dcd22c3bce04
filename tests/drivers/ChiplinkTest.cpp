// The command library on its own, against the generic emulated serial flash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "DriverHarness.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/platform/Folders.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {
namespace {

constexpr uint32_t kChiplinkSize = 0x40000;

class Chiplink : public ::testing::Test {
protected:
    Chiplink() : h({{ChipRecord(u"W25X20", u"W25Pxx", u"", 0xEF3012, kChiplinkSize), "spi-nor", {}, 3}})
    {
        // Most TQ_ calls take only a programmer index, so the context, record and message callback
        // must be registered before the first of them. Clearing the trace afterwards means that a
        // test counts only the frames it caused itself.
        TQ_InitTQCommunicationDll(&h.ctx(), &h.record(), CollectMessage);
        h.clearTrace();
    }

    double SecondsOf(platform::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

    DriverHarness h;
};

TEST_F(Chiplink, StatusRegistersAreWrittenAfterWriteEnableAndReadBack)
{
    EXPECT_TRUE(TQ_WriteSR(0x1C, 0));
    uint8_t sr = 0;
    ASSERT_TRUE(TQ_ReadSR(&sr, 0));
    EXPECT_EQ(sr, 0x1C);
    EXPECT_TRUE(TQ_is_protectbits_set(0));
    // The high byte of the value goes to register 1 and the low byte to register 2, so 0x0002
    // writes 0x00 and 0x02.
    EXPECT_TRUE(TQ_Write2SR(0x0002, 0));  // register 1 cleared, quad enable in register 2
    ASSERT_TRUE(TQ_ReadSR(&sr, 0));
    EXPECT_EQ(sr, 0x00);
    EXPECT_FALSE(TQ_is_protectbits_set(0));
    ASSERT_TRUE(TQ_ReadSR2(&sr, 0));
    EXPECT_EQ(sr, 0x02);
    ExpectWriteEnableBeforeEveryWrite(h.chipFrames());

    // A refused write (status protect with WP# low) is a failure.
    EXPECT_TRUE(TQ_WriteSR(0x80, 0));
    // The protect bit has to be written while WP# is still high; once the pin is low, the chip
    // refuses every status write, this one included. The later write of 0x00 must therefore fail
    // and leave bit 7 set.
    h.chip().setWriteProtectPin(false);
    EXPECT_FALSE(TQ_WriteSR(0x00, 0));
    ASSERT_TRUE(TQ_ReadSR(&sr, 0));
    EXPECT_EQ(sr & 0x80, 0x80);
}

TEST_F(Chiplink, BusyWaitsEndAtTheRecordTimeout)
{
    h.chip().faults().stuckBusy = true;  // the next erase never finishes
    const auto start = platform::Now();
    EXPECT_FALSE(TQ_ChipErase(0));
    const double waited = SecondsOf(platform::Now() - start);
    // The wait must last the full five seconds but not much longer. The upper bound also catches
    // an erase that runs into a second timeout after the first.
    EXPECT_GE(waited, 5.0);
    EXPECT_LT(waited, 5.1);
    EXPECT_FALSE(TQ_waitForWIP(0));
    EXPECT_FALSE(TQ_waitForWEL(0));
    // A single 0xC7 shows that the timed-out erase was not sent again, and that the two waits
    // after it sent none.
    EXPECT_EQ(CountOpcode(h.chipFrames(), 0xC7), 1u);
}

TEST_F(Chiplink, AWriteEnableThatNeverLatchesStopsTheErase)
{
    // Bit 1 of the first status register is the write enable latch. As it never reads as set, the
    // erase has to give up before its opcode goes out, which the count of zero confirms.
    h.chip().faults().bitsNeverSet[0] = 0x02;
    EXPECT_FALSE(TQ_waitForWEL(0));
    EXPECT_FALSE(TQ_ChipErase(0));
    EXPECT_EQ(CountOpcode(h.chipFrames(), 0xC7), 0u);
}

TEST_F(Chiplink, ErasesTheListedSectorsAndWholeSectionsOfARange)
{
    h.setContent(std::vector<uint8_t>(kChiplinkSize, 0x00));
    // TQ_BatchErase takes its opcode from this table entry, not from an argument; the last part of
    // the test clears it again. TQ_RangeErase is given its opcode directly.
    h.ctx().serialFlash.SerialFlashCmdTable.blockErase = 0x20;
    const std::vector<uint32_t> sectors{0x1000, 0x3000};
    ASSERT_TRUE(TQ_BatchErase(&sectors, 0));
    auto c = h.content();
    for (uint32_t a = 0; a < 0x6000; a += 0x1000)
        EXPECT_EQ(c[a], (a == 0x1000 || a == 0x3000) ? 0xFF : 0x00) << std::hex << a;

    // From the section holding the start to the end.
    ASSERT_TRUE(TQ_RangeErase(0x20, 0x1000, CAddressRange(0x8800, 0xA100), 0));
    // With 4 KiB sections the start 0x8800 is rounded down to 0x8000, and the end 0xA100 lies in
    // the section that runs to 0xAFFF. The four bytes checked sit on either side of these two
    // borders.
    c = h.content();
    EXPECT_EQ(c[0x7FFF], 0x00);
    EXPECT_EQ(c[0x8000], 0xFF);
    EXPECT_EQ(c[0xAFFF], 0xFF);
    EXPECT_EQ(c[0xB000], 0x00);
    EXPECT_EQ(h.ctx().chip.getProgress(), 100);
    // An empty range erases nothing, not even the section holding its start.
    ASSERT_TRUE(TQ_RangeErase(0x20, 0x1000, CAddressRange(0xC800, 0xC800), 0));
    // Rounding 0xC800 down without looking at the length would have erased the section at 0xC000.
    EXPECT_EQ(h.content()[0xC000], 0x00);

    // No batch erase opcode: nothing is sent.
    h.clearTrace();
    h.ctx().serialFlash.SerialFlashCmdTable.blockErase = 0;
    EXPECT_FALSE(TQ_BatchErase(&sectors, 0));
    EXPECT_TRUE(h.chipFrames().empty());
}

TEST_F(Chiplink, AWriteTheChipRefusesIsAFailure)
{
    h.setContent(std::vector<uint8_t>(kChiplinkSize, 0x00));
    // The block protection set here stays on for the whole test. setContent fills the emulated
    // array directly, so it still works while erases and programs are refused.
    ASSERT_TRUE(TQ_WriteSR(0x1C, 0));
    EXPECT_FALSE(TQ_ChipErase(0));
    const std::vector<uint32_t> sectors{0};
    EXPECT_FALSE(TQ_BatchErase(&sectors, 0));
    EXPECT_EQ(h.content(), std::vector<uint8_t>(kChiplinkSize, 0x00));

    // The programmer's bulk program reports a page the chip refused (it kept WEL).
    h.setContent(std::vector<uint8_t>(kChiplinkSize, 0xFF));
    const CAddressRange top(kChiplinkSize - 0x200, kChiplinkSize);
    // The data is all zero, so a single programmed byte would show against the erased 0xFF.
    h.setProgramBuffer(std::vector<uint8_t>(top.length(), 0x00));
    EXPECT_FALSE(TQ_RangeProgram(&top, 0));
    EXPECT_EQ(h.content(), std::vector<uint8_t>(kChiplinkSize, 0xFF));
}

TEST_F(Chiplink, ProgramsFromTheStoreStartAndReadsIntoTheReadStore)
{
    const CAddressRange range(0x11000, 0x2D000);
    const auto data = Pattern(range.length(), 7);
    // Byte 0 of the buffer belongs to range.start, not to chip address 0: the first byte lands at
    // 0x11000. The end is exclusive, so the byte at 0x2D000 must stay erased, like the one before
    // the start.
    h.setProgramBuffer(data);
    ASSERT_TRUE(TQ_RangeProgram(&range, 0));
    EXPECT_EQ(h.ctx().chip.getProgress(), 100);
    const auto c = h.content();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), c.begin() + range.start));
    EXPECT_EQ(c[range.start - 1], 0xFF);
    EXPECT_EQ(c[range.end], 0xFF);

    const auto& t = h.ctx().serialFlash.SerialFlashCmdTable;
    // The read store is sized for the range alone, and the data read from 0x11000 begins at its
    // byte 0.
    h.renewReadStore(range.length());
    ASSERT_TRUE(TQ_bulkPipeRead(&h.ctx(), &range, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, 0));
    EXPECT_EQ(h.readStore(range.length()), data);
}

TEST_F(Chiplink, AReadToAFileReplacesItOnlyWhenTheWholeRangeArrived)
{
    const auto chipBytes = Pattern(kChiplinkSize, 3);
    h.setContent(chipBytes);
    const ScratchFolder folder;
    const auto file = folder / "read.bin";
    WriteFile(file, "previous");
    auto& ctx = h.ctx();
    ctx.is_EditSaveChipMem = true;
    ctx.readToFilePath[0] = platform::TextFromPath(file);
    const auto& t = ctx.serialFlash.SerialFlashCmdTable;
    const CAddressRange range(0x1000, 0x31000);
    auto fileBytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };

    // The first packet arrives and the second fails, so data has already come in when the read
    // ends. The old file must still hold its text, and no .kvpart file may be left beside it.
    h.programmer().failNthBulkPacket(2);
    EXPECT_FALSE(TQ_bulkPipeRead(&ctx, &range, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, 0));
    EXPECT_EQ(fileBytes(), std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".kvpart"));

    // The fault strikes once, so the same call now runs to its end, replaces the old text and
    // reports the file's name in readToFileName.
    ASSERT_TRUE(TQ_bulkPipeRead(&ctx, &range, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, 0));
    EXPECT_EQ(fileBytes(), std::vector<uint8_t>(chipBytes.begin() + range.start, chipBytes.begin() + range.end));
    EXPECT_EQ(std::u16string(ctx.readToFileName[0].data()), ctx.readToFilePath[0]);
}

TEST_F(Chiplink, VerifyComparesOnlyTheVerifyRangeWithTheImage)
{
    auto chipBytes = Pattern(kChiplinkSize, 4);
    h.setContent(chipBytes);
    const auto& t = h.ctx().serialFlash.SerialFlashCmdTable;
    const CAddressRange read(0x0, 0x10000), compared(0x1234, 0x5678);
    auto verify = [&] {
        return TQ_bulkPipeVerify(&h.ctx(), &read, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, &compared, 0);
    };
    EXPECT_FALSE(verify());  // no image loaded

    // The image's byte 0 belongs to the compared span's start.
    h.setImage(std::vector<uint8_t>(chipBytes.begin() + compared.start, chipBytes.begin() + compared.end));
    EXPECT_TRUE(verify());
    // The bytes just before the start and at the exclusive end are changed without effect. The
    // last byte inside, at 0x5677, is then enough to fail the verify with one flipped bit.
    h.chip().content()[compared.start - 1] ^= 0xFF;  // outside: not compared
    h.chip().content()[compared.end] ^= 0xFF;
    EXPECT_TRUE(verify());
    h.chip().content()[compared.end - 1] ^= 0x01;
    EXPECT_FALSE(verify());

    // A compared span reaching past the read one is not taken as equal.
    const CAddressRange beyond(0xF000, 0x10100);
    // The image matches the chip over the whole span, so the failure can come only from the 0x100
    // bytes beyond 0x10000 that the read does not fetch.
    h.setImage(std::vector<uint8_t>(chipBytes.begin() + beyond.start, chipBytes.begin() + beyond.end));
    EXPECT_FALSE(TQ_bulkPipeVerify(&h.ctx(), &read, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, &beyond, 0));
}

TEST_F(Chiplink, BlankCheckStopsAtTheFirstPacketThatIsNotErased)
{
    const auto& t = h.ctx().serialFlash.SerialFlashCmdTable;
    const CAddressRange whole(0, kChiplinkSize);
    EXPECT_TRUE(TQ_bulkPipeBlankCheck(&h.ctx(), &whole, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, 0));
    // Address 0x10 lies in the first packet, so the check should stop after it. Two frames are
    // expected: the abandoned read, with exactly one packet of data, and the status read that
    // follows.
    h.chip().content()[0x10] = 0xFE;
    h.clearTrace();
    EXPECT_FALSE(TQ_bulkPipeBlankCheck(&h.ctx(), &whole, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, 0));
    uint8_t sr = 0;
    ASSERT_TRUE(TQ_ReadSR(&sr, 0));  // the next request ends the abandoned read
    const auto frames = h.chipFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytesIn, kova::chiplink::kBulkPacketBytes);
}

TEST_F(Chiplink, RefusesWithoutAValidProgrammerIndexOrContext)
{
    uint8_t sr = 0;
    // Valid indexes run from 0 to kMaxProgrammers - 1, so both neighbours of that span are tried.
    EXPECT_FALSE(TQ_ReadSR(&sr, -1));
    EXPECT_FALSE(TQ_ReadSR(&sr, Context::kMaxProgrammers));
    EXPECT_FALSE(TQ_ReadSR(nullptr, 0));
    const CAddressRange range(0, 0x100);
    EXPECT_FALSE(TQ_bulkPipeRead(nullptr, &range, 2, 0x0B, 3, 0, 0));
    EXPECT_FALSE(TQ_bulkPipeProgram(&h.ctx(), &range, 1, 0x02, 0));  // no program buffer
    const CAddressRange backwards(0x200, 0x100);
    EXPECT_FALSE(TQ_bulkPipeBlankCheck(&h.ctx(), &backwards, 2, 0x0B, 3, 0, 0));
    // Each call above must be turned down before anything is sent, so the chip has seen no frame
    // at all.
    EXPECT_TRUE(h.chipFrames().empty());
}

// Two programmers through one registration: each transfer goes to its own index.
TEST(ChiplinkProgrammers, EachProgrammerIndexHasItsOwnChipAndStores)
{
    const uint32_t size = 0x10000;
    DriverHarness h({{ChipRecord(u"A", u"W25Pxx", u"", 0xEF3010, size), "spi-nor", {}, 3},
                     {ChipRecord(u"B", u"W25Pxx", u"", 0xEF3010, size), "spi-nor", {}, 0}});
    TQ_InitTQCommunicationDll(&h.ctx(), &h.record(), CollectMessage);
    // The patterns differ, so a transfer that used the other programmer's chip or buffer would
    // show in the comparison.
    const auto a = Pattern(size, 10), b = Pattern(size, 11);
    h.setProgramBuffer(a, 0);
    h.setProgramBuffer(b, 1);
    const CAddressRange whole(0, size);
    ASSERT_TRUE(TQ_RangeProgram(&whole, 0));
    ASSERT_TRUE(TQ_RangeProgram(&whole, 1));
    EXPECT_EQ(h.content(0), a);
    EXPECT_EQ(h.content(1), b);
    const auto& t = h.ctx().serialFlash.SerialFlashCmdTable;
    h.renewReadStore(size, 1);
    ASSERT_TRUE(TQ_bulkPipeRead(&h.ctx(), &whole, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, 1));
    EXPECT_EQ(h.readStore(size, 1), b);
}

}  // namespace
}  // namespace kova::test
