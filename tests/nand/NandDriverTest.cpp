// nanddrv_mt29f through its exports against the emulated MT29F parts: the
// IC-information block, protection and ECC registers, round trips with and
// without spare areas and ECC over bad blocks, erase and scan, the two-die part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "NandBench.h"
#include "kova/lib/NandLink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/TextCodec.h"

namespace kova::test {
namespace {

namespace exports = chip::exports;

class Mt29fTest : public NandDriverFixture {};

TEST_F(Mt29fTest, IcInformationBlockForms)
{
    memory_id record = NandRecord(u"MT29F1G01ABAFD", 1024, 64);
    // Three different bytes show the order on the wire: the block carries 0x12, 0x34, 0x56, so the
    // decoder, taking the low byte first, gives chipId 0x563412.
    record.JedecDeviceID = 0x00123456;
    start(record);
    setImage({}, 4, 10, true);
    ctx().file.nand_imageOverBadBlocks = {false};
    auto download = h->get(exports::DownloadICInfo);
    ASSERT_TRUE(download(&ctx(), false, false, 0, 0));
    auto b = lastIcBlock();
    const Bytes sent = h->programmer().lastNandIcInfo();
    const Bytes head(sent.begin(), sent.begin() + 24);
    EXPECT_EQ(head, (Bytes{0xA1, 0xA1, 1, 0, 1, 0, 0x7C, 0, 0x12, 0x34, 0x56, 0, 0xFF, 0xFF, 0xFF, 0,
                           0x40, 0x08, 0x40, 0, 0, 0x04, 0, 0}));
    EXPECT_EQ(b.chipId, 0x563412u);
    EXPECT_EQ(b.blocks, 0x400u);
    EXPECT_EQ(b.eraseEndBlock, 0x3FFu);
    EXPECT_EQ(b.blockIndex, 4u);
    EXPECT_EQ(b.blockCount, 10u);
    EXPECT_EQ(b.enSpareArea, 1);
    EXPECT_EQ(b.bbmType, 0);
    EXPECT_EQ(b.startBB, 1);
    EXPECT_EQ(b.saveSta, 0);
    EXPECT_EQ(b.enInternalEcc, 1);
    EXPECT_EQ(b.staPvSize, 2048u * 64);

    // The force flag shows in the erase rows: it turns eraseMode 2 into 1 and startBB 1 into 0.
    // Without erase, eraseMode stays 0.
    struct Case {
        bool erase, force, afterDownload;
        uint8_t eraseMode, startBB, saveSta;
    } cases[] = {{false, false, true, 0, 0, 1}, {true, false, false, 2, 1, 0}, {true, true, false, 1, 0, 0}};
    for (const auto& c : cases) {
        ctx().BatchNand_ForceErase = c.force;
        ASSERT_TRUE(download(&ctx(), c.erase, c.afterDownload, 0, 0));
        b = lastIcBlock();
        EXPECT_EQ(b.eraseMode, c.eraseMode) << c.erase << c.force;
        EXPECT_EQ(b.startBB, c.startBB) << c.erase << c.force;
        EXPECT_EQ(b.saveSta, c.saveSta) << c.erase << c.force;
    }
    // b still holds the last row's block, so that row must be an erase. The image asks for spare
    // areas, and the first download sent 1 for it; the erase form sends 0 all the same.
    EXPECT_EQ(b.enSpareArea, 0) << "the erase form";

    // The scan form counts one more block as its end.
    ASSERT_TRUE(scan());
    EXPECT_EQ(h->programmer().lastNandIcInfo()[60], 0x00);
    EXPECT_EQ(h->programmer().lastNandIcInfo()[61], 0x04);
}

TEST_F(Mt29fTest, ProtectionAndEccRegisters)
{
    start(NandRecord(), {});  // blocks locked as at power-on (0x7C)
    ctx().chip.ApplyUnProtectBlock = false;
    setImage(image(1, true, 1), 0, 1, true);
    EXPECT_FALSE(program({0, g.realBlock}, image(1, true, 1)));
    EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Warning: Block(s) are protected", u"Auto uprotect is disable!",
                                                        u"You may go to \" Config->Flash Options\" to enable unprotect. "}));
    EXPECT_EQ(chip().feature(0xA0, 0), 0x7C) << "nothing written";
    // A whole block would take at least one program command for each of its 64 pages, so fewer
    // than four frames shows that the refusal came before the data.
    EXPECT_TRUE(h->chipFrames().size() < 4) << "no page was sent";

    ClearMessages();
    ctx().chip.ApplyUnProtectBlock = true;
    EXPECT_TRUE(program({0, g.realBlock}, image(1, true, 1)));
    EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Warning: Block(s) are protected", u"Unprotecting blocks...",
                                                        u"Unprotecting blocks finish."}));
    EXPECT_EQ(chip().feature(0xA0, 0), 0x00);
    ClearMessages();
    // The program before this one left the protection register at 0x00, so block 1 goes through
    // with no warning and no second unprotect.
    EXPECT_TRUE(program({g.realBlock, 2 * g.realBlock}, image(1, true, 2)));
    EXPECT_TRUE(Messages().empty()) << "unprotected: no texts";

    // Internal ECC follows the option; the export reads the bound context.
    auto ecc = h->get(exports::Nand_EnableInternalECC);
    for (bool on : {false, true, false}) {
        ctx().BatchNand_InternalECC = on;
        EXPECT_TRUE(ecc(nullptr, 0));
        EXPECT_EQ(chip().feature(0xB0, 0) & 0x10, on ? 0x10 : 0x00);
    }
    // A configuration bit that never clears fails the read-back.
    chip().faults().bitsNeverClear[1] = 0x10;
    // The loop ended with the option off, so the export tries to clear the bit; it is set here
    // first so that there is something that fails to clear.
    chip().setFeature(0xB0, 0x10);
    EXPECT_FALSE(ecc(nullptr, 0));
}

// Per part (the larger ones powered up in continuous read, which every read must
// leave first), with and without spare areas and ECC.
TEST_F(Mt29fTest, RoundTripsOverBadBlocks)
{
    struct Part {
        const char16_t* type;
        bool continuousAtPowerUp;
    } parts[] = {{u"MT29F1G01ABAFD", false}, {u"MT29F4G01ABAFD", true}, {u"MT29F8G01ADAFD", true}};
    struct Case {
        bool spare, ecc;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& part : parts)
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << platform::Utf16ToUtf8(part.type) << ", spare " << c.spare << ", ECC "
                                        << c.ecc);
        std::vector<emu::BenchOption> options{{"locked", "no", 0}, {"bad_blocks", "3", 0}};
        if (part.continuousAtPowerUp) options.push_back({"continuous_read", "yes", 0});
        start(NandRecord(part.type), options);
        ctx().BatchNand_InternalECC = c.ecc;
        // Image bytes per block: 64 * 2176 = 139264 with spare areas, 64 * 2048 = 131072 without.
        // Chip ranges are counted in realBlock in both cases, so only block offsets into data use
        // unit.
        const uint32_t unit = c.spare ? g.realBlock : g.block;
        const Bytes data = image(5, c.spare, 7);
        // Blocks 1 to 6 hold five blocks of image: block 3 is stepped over.
        setImage(data, 1, 5, c.spare);
        setBadBlocks({3});
        setRange(g.realBlock, 7 * g.realBlock);
        // The test itself steps over block 3 with two calls: the first two image blocks go to
        // blocks 1 and 2, the other three to 4, 5 and 6. The verify then has to arrive at the same
        // mapping from the bad-block list.
        ASSERT_TRUE(program({g.realBlock, 3 * g.realBlock}, Bytes(data.begin(), data.begin() + 2 * unit)));
        ASSERT_TRUE(program({4 * g.realBlock, 7 * g.realBlock}, Bytes(data.begin() + 2 * unit, data.end())));
        EXPECT_TRUE(chip().hasBadBlockMark(3)) << "the bad block was not programmed";
        EXPECT_TRUE(verify());

        // A changed byte in a good block fails the verify.
        chip().content()[chip().pageAddress(5, 2, 17)] ^= 0x0F;
        // 0x0F flips 4 bits, which is within the record's limit of 8 per 512 bytes. With ECC off,
        // 8 more are flipped to make 12 in the same 512 bytes; with ECC on, the 4 bits alone must
        // fail the verify.
        if (!c.ecc) chip().content()[chip().pageAddress(5, 2, 18)] ^= 0xFF;  // beyond the error-bit limit
        EXPECT_FALSE(verify());

        // The read skips the bad block; the chip's spare areas come with it.
        ctx().file.nand_skipBadBlocks = true;
        setRange(g.realBlock, 7 * g.realBlock);
        const auto back = read(6 * g.realBlock);
        ASSERT_TRUE(back);
        // The range spans six blocks but only five are good, so the last block of the store must
        // keep its 0x5A filler.
        EXPECT_EQ(Bytes(back->begin() + 5 * g.realBlock, back->end()), Bytes(g.realBlock, 0x5A)) << "five blocks read";
        // Every page program, erase and page read waited for OIP before the next command.
        EXPECT_EQ(h->traceFault(), std::nullopt);
        if (c.spare) {
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + g.page, back->begin()));
        } else {
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + g.page, back->begin()));
            // The store keeps room for spare areas even when the image has none: page 1 starts at
            // 2048 in the image but at 2048 + 128 = 2176 in the store.
            EXPECT_TRUE(std::equal(data.begin() + g.page, data.begin() + 2 * g.page, back->begin() + g.realPage));
        }
    }
}

TEST_F(Mt29fTest, BlankCheckSkipsListedBlocksAndReadsTheWholeUnit)
{
    start(NandRecord(), {{"locked", "no", 0}, {"bad_blocks", "2", 0}});
    setBadBlocks({2});
    EXPECT_TRUE(blankCheck({0, 8 * g.realBlock})) << "the marked block is listed";
    // With the list empty, block 2 is checked like any other, and its bad-block mark counts as
    // data that is not blank.
    setBadBlocks({});
    EXPECT_FALSE(blankCheck({0, 8 * g.realBlock}));
    // The changed byte sits in the first page of the range, so a check that stopped at the first
    // failure would show far fewer than 4 * 64 = 256 page reads.
    chip().content()[chip().pageAddress(0, 0, 5)] = 0x00;
    setBadBlocks({2});
    h->clearTrace();
    EXPECT_FALSE(blankCheck({0, 4 * g.realBlock}));
    size_t pageReads = 0;
    for (const auto& f : h->chipFrames()) pageReads += f.opcode() == 0x13;
    EXPECT_EQ(pageReads, 4u * 64) << "the rest of the unit is still read";
}

TEST_F(Mt29fTest, EraseAndScanWithFactoryAndGrownBadBlocks)
{
    start(NandRecord(), {{"locked", "no", 0}, {"bad_blocks", "3, 9", 0}});
    ctx().chip.ApplyUnProtectBlock = true;
    // Page 5 of each of these blocks gets a zero byte, marked blocks included. It shows later
    // which blocks were erased, and the scan must not take it for a bad-block mark.
    for (uint32_t b = 0; b < 12; ++b) chip().content()[chip().pageAddress(b, 5)] = 0x00;
    EXPECT_TRUE(scan());
    EXPECT_EQ(badBlockStore(), (std::vector<uint16_t>{3, 9}));
    EXPECT_EQ(Messages(), std::vector<std::u16string>{u"Scanning bad block..."});

    ASSERT_TRUE(h->chipErase());
    EXPECT_TRUE(chip().hasBadBlockMark(3) && chip().hasBadBlockMark(9)) << "a normal erase keeps the marks";
    EXPECT_EQ(chip().content()[chip().pageAddress(4, 5)], 0xFF);
    EXPECT_EQ(chip().content()[chip().pageAddress(3, 5)], 0x00) << "marked blocks are not erased";
    EXPECT_EQ(h->get(exports::ScanBadBlock)(&ctx(), 3, 0), true) << "any image: the whole chip";
    EXPECT_EQ(badBlockStore(), (std::vector<uint16_t>{3, 9}));

    ClearMessages();
    ctx().BatchNand_ForceErase = true;
    ASSERT_TRUE(h->chipErase());
    EXPECT_EQ(Messages(), std::vector<std::u16string>{u"Starting to Force erase...."});
    EXPECT_FALSE(chip().hasBadBlockMark(3)) << "the user asked for a forced erase";
    // The scan goes by the marks on the chip. The forced erase wiped them, so blocks 3 and 9 now
    // pass as good.
    EXPECT_TRUE(scan());
    EXPECT_TRUE(badBlockStore().empty());

    // A block that fails its erase fails the chip erase.
    chip().failBlock(6);
    ctx().BatchNand_ForceErase = false;
    // The clock is checked after the erase has failed, so it must be restored on the failure path
    // too.
    ctx().chip.SPIClock = 5;
    EXPECT_FALSE(h->chipErase());
    EXPECT_EQ(h->programmer().spiClock(), 5) << "the clock is set back";
}

TEST_F(Mt29fTest, BadBlockCountBeyondTheStoreIsClamped)
{
    memory_id record = NandRecord(u"MT29F1G01ABAFD", 300, 64);
    start(record);
    // Bad blocks numbered from 0 make each entry equal its index. The store's 512 bytes hold 256
    // two-byte numbers, so the last one, at bytes 510 and 511, is block 255; blocks 256 to 279 are
    // dropped.
    for (uint32_t b = 0; b < 280; ++b) chip().markFactoryBad(b);
    EXPECT_TRUE(scan());
    const Bytes store = Store(ctx().serialFlash.nand_bbt_buff_ptr[0], 512);
    EXPECT_EQ(store[510] | store[511] << 8, 255) << "256 numbers and no end mark";
}

TEST_F(Mt29fTest, ReadToAFileTakesTheNextFreeName)
{
    start(NandRecord());
    const auto folder = std::filesystem::temp_directory_path() / ("kova-nand-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Both names are taken, so the search for a free one has to go past (1) to out(2).bin.
    for (const char* existing : {"out.bin", "out(1).bin"}) std::ofstream(folder / existing) << "old";
    ctx().is_EditSaveChipMem = true;
    ctx().readToFilePath[0] = (folder / "out.bin").u16string();
    setRange(0, g.realBlock);
    ASSERT_TRUE(h->get(exports::RangeRead_Nand)(&ctx(), 0, 0));
    EXPECT_EQ(std::u16string(ctx().readToFileName[0].data()), (folder / "out(2).bin").u16string());
    EXPECT_EQ(std::filesystem::file_size(folder / "out(2).bin"), g.realBlock);
    std::ifstream old(folder / "out.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
    std::filesystem::remove_all(folder);
}

TEST_F(Mt29fTest, UncorrectablePageFailsTheRead)
{
    start(NandRecord());
    ctx().BatchNand_InternalECC = true;
    // read() calls just the range export, so the step that comes before a read is run by hand
    // here, after the ECC option is set.
    ASSERT_TRUE(h->get(exports::beforeRead)(&ctx(), 0));
    // One flipped bit in each of bytes 0 to 8 puts 9 errors in one 512-byte unit, one more than
    // the 8 the record allows. They are in block 1, so the failure comes midway through the range.
    for (uint8_t k = 0; k < 9; ++k) chip().faults().flipOnRead(chip().pageAddress(1, 0, k), 0x01, 0);
    setRange(0, 2 * g.realBlock);
    EXPECT_FALSE(read(2 * g.realBlock));
    EXPECT_EQ(ctx().chip.getProgress(), 100);
}

TEST_F(Mt29fTest, TwoDiePartAcrossTheDieBoundary)
{
    // Eight blocks per die.
    start(NandRecord(u"MT29F8G01ADAFD", 16),
          {{"locked", "no", 0}, {"bad_blocks", "10", 0}, {"continuous_read", "yes", 0}});
    ASSERT_EQ(chip().profile().dies, 2u);
    const uint32_t half = 8 * g.realBlock;
    ctx().chip.ApplyUnProtectBlock = true;
    EXPECT_TRUE(scan());
    EXPECT_EQ(badBlockStore(), std::vector<uint16_t>{10}) << "die 1's block 2 counts on from die 0";

    const Bytes data = image(4, true, 3);
    // Blocks 6 and 7 are the last of die 0, 8 and 9 the first of die 1. Image block 2 therefore
    // lands at byte address half.
    setImage(data, 6, 4, true);
    setRange(6 * g.realBlock, 10 * g.realBlock);
    ASSERT_TRUE(program({6 * g.realBlock, 10 * g.realBlock}, data));
    const auto content = h->content();
    EXPECT_TRUE(std::equal(data.begin() + 2 * g.realBlock, data.begin() + 2 * g.realBlock + g.page,
                           content.begin() + half)) << "the third block is die 1's first";
    // The last pages programmed were on die 1, so die 0 must have been selected again afterwards.
    EXPECT_EQ(Nand(*h).selectedDie(), 0u) << "the program ends on die 0";
    ctx().BatchNand_InternalECC = true;
    EXPECT_TRUE(verify());
    ctx().file.nand_skipBadBlocks = false;
    const auto back = read(4 * g.realBlock);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::equal(back->begin() + 2 * g.realBlock, back->begin() + 2 * g.realBlock + g.page,
                           data.begin() + 2 * g.realBlock)) << "the read splits at the die boundary";
    EXPECT_FALSE(blankCheck({7 * g.realBlock, 9 * g.realBlock}));
    setBadBlocks({});
    EXPECT_TRUE(blankCheck({12 * g.realBlock, 16 * g.realBlock - 1})) << "die 1 beyond the image";

    ASSERT_TRUE(h->chipErase());
    // The range stops where block 10 begins, whose mark survives the erase and would not read as
    // blank.
    EXPECT_TRUE(blankCheck({0, 10 * g.realBlock}));
    EXPECT_TRUE(Nand(*h).hasBadBlockMark(10));
}

TEST_F(Mt29fTest, ExportSetAndSizes)
{
    start(NandRecord());
    for (const char* name : {"Chip_getClassName", "Chip_Exit", "Chip_StartofOperation", "Chip_EndofOperation",
                             "Chip_beforeRead", "Chip_afterRead", "Chip_RangeRead", "Chip_RangeVerify",
                             "Chip_RangeProgram", "Chip_RangeBlankCheck", "Chip_ChipErase", "Chip_BatchErase",
                             "Chip_DownloadICInfo", "Chip_ScanBadBlock", "Chip_GetSpareAreaSizeInBytes",
                             "Chip_GetChipSizeInBytes", "Chip_Nand_EnableInternalECC"})
        EXPECT_NE(h->library().function<void (*)()>(name), nullptr) << name;
    EXPECT_EQ(h->library().function<void (*)()>("Chip_ReadSR"), nullptr);
    EXPECT_EQ(h->get(exports::GetSpareAreaSizeInBytes)(), 128);
    // The raw size counts the spare areas: 32 * 64 * 2176 = 4456448 bytes.
    EXPECT_EQ(h->get(exports::GetChipSizeInBytes)(), int32_t(h->record().ChipSizeInByte));
    EXPECT_EQ(ctx().serialFlash.SerialFlashCmdTable.RDSR, 0x0F);
    EXPECT_EQ(ctx().serialFlash.SerialFlashCmdTable.modeRead, 2);
    EXPECT_TRUE(h->get(exports::afterRead)(&ctx(), 0));
    // Exit comes last because the plug-in refuses new operations after it and reports a size of 0.
    h->get(exports::Exit)();
    EXPECT_FALSE(h->get(exports::StartofOperation)(0));
    EXPECT_EQ(h->get(exports::GetChipSizeInBytes)(), 0);
}

}  // namespace
}  // namespace kova::test
