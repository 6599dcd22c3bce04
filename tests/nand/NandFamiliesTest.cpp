// The Winbond, universal and stacked W25M NAND plug-ins through their exports
// against the emulated parts: a round trip per part, each family's registers and
// layouts, and the error-bit rule the verify with the chip's ECC off judges by.
#include <gtest/gtest.h>

#include <thread>

#include "NandBench.h"
#include "kova/lib/chiplink.h"
#include "kova/platform/TextCodec.h"

namespace kova::test {
namespace {

// Adds to the driver fixture two readers of the recorded traffic and one refresh of the geometry.
// The readers count from the last clearTrace(), so a test clears the trace right before the call
// it wants to measure.
class NandFamilyTest : public NandDriverFixture {
public:
    // Frames that wrote (0x1F) or read (0x0F) a feature register.
    size_t featureFrames(uint8_t opcode, uint8_t address)
    {
        size_t n = 0;
        // Each comparison adds 0 or 1. In a feature frame head[1] is the register address and, for
        // a write, head[2] is the value, which the quad bit tests below look at.
        for (const auto& f : h->chipFrames()) n += f.opcode() == opcode && f.head[1] == address;
        return n;
    }
    // What the host does after the settings change: ask a driver that sizes the
    // record by them; the geometry follows the record.
    void resized()
    {
        // Both exports are optional, so each is looked up before it is called:
        // nanddrv_winbondnormal has neither and nanddrv_w25m02gv has only the spare size. The
        // geometry must be taken last, because g is computed from the record as these calls leave
        // it.
        if (auto spare = h->library().function<chip::Chip_GetSpareAreaSizeInBytes_t>("Chip_GetSpareAreaSizeInBytes"))
            spare();
        if (auto size = h->library().function<chip::Chip_GetChipSizeInBytes_t>("Chip_GetChipSizeInBytes")) size();
        g = chiplink::nand::Geometry::Of(h->record());
    }
    // The NAND stream set-ups sent since the trace was cleared (form kNandRead or kNandWrite).
    std::vector<wire::NandStreamSetup> setups(uint8_t form)
    {
        std::vector<wire::NandStreamSetup> all;
        for (const auto& e : h->programmer().trace())
            if (e.kind == emu::TraceEntry::Kind::Setup && e.request == form) {
                // The trace keeps the first 16 bytes: all but the column-byte count.
                Bytes payload(e.headBytes().begin(), e.headBytes().end());
                // decode() is handed 17 bytes, the recorded 16 and a filled-in 2 for the
                // column-byte count. A test must therefore draw nothing from that field of the
                // returned set-ups.
                payload.resize(17, 2);
                if (auto s = wire::NandStreamSetup::decode(payload)) all.push_back(*s);
            }
        return all;
    }
};

// A record of the family's class and library; IDs above 16 bits are three bytes long.
memory_id FamilyRecord(std::u16string type, std::u16string chipClass, std::u16string library, uint32_t spare,
                       uint32_t id, uint32_t blocks = 16)
{
    // NandRecord takes blocks, spare, id, while this function takes spare, id, blocks. All are
    // uint32_t, so a mix-up would compile without a word.
    memory_id r = NandRecord(std::move(type), blocks, spare, id);
    r.Class = std::move(chipClass);
    r.OperationDll = std::move(library);
    if (id > 0xFFFF) {
        r.IDNumber = 3;
        r.ChipIDMask = 0xFFFFFF;
    }
    return r;
}

memory_id W25n01kv(uint32_t blocks = 16)
{
    // With 96 spare bytes a page is 2144 bytes and a block 64 * 2144 = 0x21800 bytes. ReadLayouts
    // lowers the spare size to get rounder blocks.
    memory_id r = FamilyRecord(u"W25N01KVxxIR", u"W25Nxxx", u"nanddrv_winbondnormal", 96, 0xEFAE21, blocks);
    r.DefaultErrorBits = 4;
    r.ECCParityGroup = 0;  // the part keeps its parity out of the user spare area
    return r;
}

memory_id Universal(std::u16string type, uint32_t spare, uint32_t id, uint32_t blocks = 16)
{
    return FamilyRecord(std::move(type), u"Universal", u"nanddrv_universal", spare, id, blocks);
}

// A UC25N part as a record would give one: 2048 + 64-byte pages, the second half
// of the spare area the chip's ECC parity.
memory_id Uc25n(uint32_t blocks = 16)
{
    memory_id r = Universal(u"UC25N01GVxxG", 64, 0xB1A1, blocks);
    r.ECCParityGroup = 1;
    // Parity takes spare bytes 32 to 63, which leaves 32 for the user while the ECC is on and all
    // 64 while it is off. UniversalSpareSizeFollowsTheEcc expects exactly these two sizes.
    r.ECCProtectStartAddr = 32;
    r.ECCProtectLength = 32;
    return r;
}

// The "IT" ordering code powers up with buffer mode off (continuous read).
memory_id W25m02gv(uint32_t blocks = 16, std::u16string type = u"W25M02GV")
{
    // Both ordering codes share one ID, class and library, so only the type name tells them apart.
    return FamilyRecord(std::move(type), u"W25M02GV", u"nanddrv_w25m02gv", 64, 0xEFAB21, blocks);
}

struct Part {
    const char* name;
    const char* library;
    memory_id record;
};

// The library name stands here and again in the record's OperationDll, so a new row must keep the
// two alike.
std::vector<Part> Parts()
{
    return {{"W25N01KVxxIR", "nanddrv_winbondnormal", W25n01kv()},
            {"W25N01GVxxIT", "nanddrv_universal", Universal(u"W25N01GVxxIT", 64, 0xEFAA21)},
            {"GD5F1GQ5RExxG", "nanddrv_universal", Universal(u"GD5F1GQ5RExxG", 128, 0xC841)},
            {"UC25N01GVxxG", "nanddrv_universal", Uc25n()},
            {"W25M02GV", "nanddrv_w25m02gv", W25m02gv()},
            {"W25M02GVxxIT", "nanddrv_w25m02gv", W25m02gv(16, u"W25M02GVxxIT")}};
}

// Per part: scan, erase, program over a factory bad block, verify, read, blank
// check, with and without spare areas and the chip's ECC; a grown bad block fails
// its program and the forced erase.
TEST_F(NandFamilyTest, RoundTripPerPart)
{
    // The spare flag says whether the image file carries spare areas, the ecc flag whether the
    // chip's own ECC is on. They are independent, so each part runs four times.
    struct Mode {
        bool spare, ecc;
    } modes[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Part& part : Parts())
        for (const Mode& m : modes) {
            SCOPED_TRACE(testing::Message() << part.name << ", spare " << m.spare << ", ECC " << m.ecc);
            start(part.record, {{"locked", "no", 0}, {"bad_blocks", "3", 0}}, part.library);
            ctx().chip.ApplyUnProtectBlock = true;
            ctx().BatchNand_InternalECC = m.ecc;
            // This must follow the ECC setting and come before any address is computed: the GD5F
            // part has 64 spare bytes per page with the ECC on and 128 with it off, and
            // g.realBlock changes with them.
            resized();
            ASSERT_TRUE(scan());
            EXPECT_EQ(badBlockStore(), std::vector<uint16_t>{3});
            ASSERT_TRUE(h->chipErase());
            EXPECT_EQ(ctx().chip.getProgress(), 100);
            EXPECT_TRUE(chip().hasBadBlockMark(3)) << "a normal erase keeps the mark";

            // Chip addresses count whole blocks with their spare areas in both modes, but the
            // image advances by main bytes alone when it has no spare areas. Offsets into data
            // therefore use unit, and chip ranges use g.realBlock.
            const uint32_t unit = m.spare ? g.realBlock : g.block;
            const Bytes data = image(5, m.spare, 11);
            setImage(data, 1, 5, m.spare);
            setBadBlocks({3});
            // Five image blocks from block 1 with block 3 left out land on blocks 1, 2, 4, 5 and
            // 6, so the range ends at block 7.
            setRange(g.realBlock, 7 * g.realBlock);
            // The caller splits the program at the bad block. This call puts image blocks 0 and 1
            // on chip blocks 1 and 2, the next puts image blocks 2 to 4 on chip blocks 4 to 6, and
            // each is given just the data of its own range.
            ASSERT_TRUE(program({g.realBlock, 3 * g.realBlock}, Bytes(data.begin(), data.begin() + 2 * unit)));
            ASSERT_TRUE(program({4 * g.realBlock, 7 * g.realBlock}, Bytes(data.begin() + 2 * unit, data.end())));
            EXPECT_TRUE(chip().hasBadBlockMark(3));
            EXPECT_TRUE(verify());
            EXPECT_EQ(h->traceFault(), std::nullopt) << "every erase, program and page read polled OIP";
            // Two neighbouring bytes are inverted so that the 16 wrong bits fall together and
            // exceed what the verify tolerates with the chip's ECC on or off. The same XOR after
            // the check restores the content for the read below.
            for (uint32_t k : {40u, 41u}) chip().content()[chip().pageAddress(5, 1, k)] ^= 0xFF;  // 16 bits
            EXPECT_FALSE(verify());
            for (uint32_t k : {40u, 41u}) chip().content()[chip().pageAddress(5, 1, k)] ^= 0xFF;

            ctx().file.nand_skipBadBlocks = true;
            // nanddrv_w25m02gv does not export Chip_beforeRead, so its absence is no failure here.
            // The skip flag is set first so that the call already sees it.
            if (auto before = h->library().function<chip::Chip_beforeRead_t>("Chip_beforeRead")) {
                ASSERT_TRUE(before(&ctx(), 0));
            }
            const auto back = read(6 * g.realBlock);
            ASSERT_TRUE(back);
            // Only main bytes are compared: the spare bytes read back may hold the chip's parity,
            // and a main-only image has none to compare with.
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + g.page, back->begin()));
            const size_t fourth = 3 * size_t(g.realBlock);  // block 5's pages follow block 4's
            // With block 3 skipped the read returns blocks 1, 2, 4, 5, so the fourth one is chip
            // block 5 with image block 3. It starts at 3 * unit in the image but at 3 *
            // g.realBlock in the read, even for a main-only image.
            EXPECT_TRUE(std::equal(data.begin() + 3 * unit, data.begin() + 3 * unit + g.page, back->begin() + fourth))
                << "the bad block is left out";

            EXPECT_FALSE(blankCheck({g.realBlock, 7 * g.realBlock}));
            // Blocks 7 to 15 were erased and not programmed since, so they must be blank. This has
            // to run before block 8 is made to fail and is programmed.
            EXPECT_TRUE(blankCheck({7 * g.realBlock, 16 * g.realBlock}));

            chip().failBlock(8);
            // Zero bytes make the program change every bit of the erased cells it writes, and one
            // unit is just the data for the one block in the range.
            Replace(ctx().chip.file_buff_ptr[0], Bytes(unit, 0x00));
            CAddressRange grown{8 * g.realBlock, 9 * g.realBlock};
            EXPECT_FALSE(h->get(exports::RangeProgram_Nand)(&ctx(), &grown, 0, 0)) << "the program fails";
            // This step comes last because it destroys the factory mark that the checks above rely
            // on. The next round calls start() again with fresh options.
            ctx().BatchNand_ForceErase = true;
            EXPECT_FALSE(h->chipErase()) << "the grown bad block fails the erase";
            EXPECT_FALSE(chip().hasBadBlockMark(3)) << "a forced erase erases the marks too";
        }
}

// ---------------------------------------------------------------------------
// nanddrv_winbondnormal

class WinbondNormalTest : public NandFamilyTest {
public:
    // The default options give an unlocked chip. Passing an empty list keeps the power-up
    // protection, SR1 = 0x7C, which ProtectedBlocks needs.
    void startW25n(std::vector<emu::BenchOption> options = {{"locked", "no", 0}})
    {
        start(W25n01kv(), std::move(options), "nanddrv_winbondnormal");
    }
};

TEST_F(WinbondNormalTest, ExportsAndCommandBytes)
{
    startW25n();
    for (const char* name :
         {"Chip_getClassName", "Chip_Exit", "Chip_StartofOperation", "Chip_EndofOperation", "Chip_beforeRead",
          "Chip_afterRead", "Chip_RangeRead", "Chip_RangeVerify", "Chip_RangeProgram", "Chip_RangeBlankCheck",
          "Chip_ChipErase", "Chip_BatchErase", "Chip_DownloadICInfo", "Chip_ScanBadBlock"})
        EXPECT_NE(h->library().function<void (*)()>(name), nullptr) << name;
    // The shared helpers depend on this split: for this library resized() finds neither size
    // function and merely takes the geometry from the record again.
    for (const char* absent :
         {"Chip_GetSpareAreaSizeInBytes", "Chip_GetChipSizeInBytes", "Chip_Nand_EnableInternalECC", "Chip_ReadSR"})
        EXPECT_EQ(h->library().function<void (*)()>(absent), nullptr) << absent;
    const auto& t = ctx().serialFlash.SerialFlashCmdTable;
    EXPECT_EQ(t.RDSR, 0x15);
    EXPECT_EQ(t.WRSR, 0x01);
    EXPECT_EQ(t.modeRead, 2);
    EXPECT_EQ(t.modeWrite, 2);
    h->clearTrace();
    EXPECT_TRUE(h->get(exports::StartofOperation)(0));
    EXPECT_TRUE(h->chipFrames().empty()) << "the start touches nothing";
}

// Bit 0x02 of status register 1 (WP-E) ends cleared around every transfer; before
// a quad transfer it is written only when set.
TEST_F(WinbondNormalTest, WriteProtectEnableBitAroundTransfers)
{
    struct Case {
        bool quad;
        uint8_t sr1;
        size_t writesBefore;
    } cases[] = {{true, 0x00, 0}, {false, 0x00, 1}, {true, 0x02, 1}, {false, 0x02, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "quad " << c.quad << ", SR1 " << int(c.sr1));
        // A new start per case keeps the registers left by one case out of the next.
        startW25n();
        chip().setFeature(0xA0, c.sr1);
        ctx().serialFlash.is_EnReadQuadIO = c.quad;
        h->clearTrace();
        ASSERT_TRUE(h->get(exports::beforeRead)(&ctx(), 0));
        EXPECT_EQ(featureFrames(0x1F, 0xA0), c.writesBefore);
        // The register is read twice in all four cases, also in the quad case with the bit clear,
        // where no write follows. The decision to write thus rests on a value read from the chip.
        EXPECT_EQ(featureFrames(0x0F, 0xA0), 2u);
        EXPECT_EQ(chip().feature(0xA0, 0), 0x00);
        // beforeRead has just cleared the register, so the starting value is put back. Otherwise
        // afterRead would be tried with a clear bit in all four cases.
        chip().setFeature(0xA0, c.sr1);
        h->clearTrace();
        ASSERT_TRUE(h->get(exports::afterRead)(&ctx(), 0));
        EXPECT_EQ(featureFrames(0x1F, 0xA0), 1u) << "after a transfer it is always written";
        EXPECT_EQ(chip().feature(0xA0, 0), 0x00);
    }
}

TEST_F(WinbondNormalTest, ProtectedBlocks)
{
    startW25n({});  // SR1 0x7C as after power-up
    ctx().chip.ApplyUnProtectBlock = false;
    setImage(image(1, true, 1), 0, 1, true);
    h->clearTrace();
    EXPECT_FALSE(program({0, g.realBlock}, image(1, true, 1)));
    // The whole list is compared, so an added, missing or reordered message fails the test, and
    // the texts must match down to the trailing space.
    EXPECT_EQ(Messages(),
              (std::vector<std::u16string>{u"Warning: Block(s) are protected", u"Auto uprotect is disable!",
                                           u"You may go to \" Config->Flash Options\" to enable unprotect. "}));
    EXPECT_EQ(chip().feature(0xA0, 0), 0x7C);
    // 0x10 is the program execute command, the one that moves the chip's page buffer into the
    // array. Its absence shows that the refusal came before the array could change.
    for (const auto& f : h->chipFrames()) EXPECT_NE(f.opcode(), 0x10) << "no page was programmed";
    EXPECT_FALSE(h->chipErase());

    // The lists are compared whole, so the messages of the refused program and erase have to go
    // before the second try.
    ClearMessages();
    ctx().chip.ApplyUnProtectBlock = true;
    EXPECT_TRUE(program({0, g.realBlock}, image(1, true, 1)));
    EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Warning: Block(s) are protected", u"Unprotecting blocks...",
                                                       u"Unprotecting blocks finish..."}));
    EXPECT_EQ(chip().feature(0xA0, 0), 0x00);
    // The mask takes 0x08 for buffer read and 0x10 for the ECC and leaves the other bits of the
    // register, such as the quad bit 0x01, out of the check.
    EXPECT_EQ(chip().feature(0xB0, 0) & 0x18, 0x18) << "buffer read and ECC set";
}

// An image without spare areas over 4 blocks: one set-up packet of 0x400 packets.
TEST_F(WinbondNormalTest, MainOnlyProgramIsOneStream)
{
    startW25n();
    setImage(image(4, false, 5), 0, 4, false);
    h->clearTrace();
    // The range is given in whole blocks with spare areas although the image has main bytes alone;
    // the driver must bring the two together.
    ASSERT_TRUE(program({0, 4 * g.realBlock}, image(4, false, 5)));
    const auto sent = setups(wire::kNandWrite);
    ASSERT_EQ(sent.size(), 1u);
    // 4 blocks * 64 pages * 2048 bytes are 0x80000 bytes, or 0x400 packets of 512. Spare bytes
    // counted by mistake would raise the number.
    EXPECT_EQ(sent[0].packets, 0x400u);
    EXPECT_EQ(sent[0].pageSize, 2048);
}

// A read of one run unit delivers whole pages; a read of several units of a
// main-only image with the hex editor closed delivers the main areas, each unit
// after the buffer-read bit was set again.
TEST_F(WinbondNormalTest, ReadLayouts)
{
    // The chip needs more than 124 blocks so that a read can cross from one run unit into the
    // next. 124 blocks of 0x21000 bytes come to 0xFFC000, and one more would pass 0x1000000.
    memory_id record = W25n01kv(140);
    record.SpareSizeInByte = 64;  // 0x21000-byte blocks: run units of 124 blocks
    // The chip size includes the spare areas, so it has to be worked out again after the spare
    // size was changed.
    record.ChipSizeInByte = 140 * 64 * (2048 + 64);
    start(record, {{"locked", "no", 0}}, "nanddrv_winbondnormal");
    // Byte 7 of each block's first page holds the block's number, so the value found at an offset
    // of the read tells which block was delivered there. The numbers up to 139 fit in a byte.
    for (uint32_t b = 0; b < 140; ++b) chip().content()[chip().pageAddress(b, 0, 7)] = uint8_t(b);
    setImage({}, 0, 140, false);
    setRange(0, 2 * g.realBlock);
    // Two blocks fit in one run unit. Even with a main-only image the spare areas are delivered,
    // so block 1 starts at g.realBlock.
    auto back = read(2 * g.realBlock);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[g.realBlock + 7], 1) << "whole pages";

    setRange(0, 130 * g.realBlock);
    h->clearTrace();
    back = read(130 * g.realBlock);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[g.block + 7], 1) << "main areas only";
    // Block 129 lies in the second unit, which covers blocks 124 to 129. Finding it at 129 *
    // g.block shows that the units are joined without a gap and that both drop the spare areas.
    EXPECT_EQ((*back)[129 * size_t(g.block) + 7], 129);
    EXPECT_EQ(featureFrames(0x1F, 0xB0), 2u) << "buffer read before each unit";
    ctx().is_EditRead = true;
    back = read(130 * g.realBlock);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[g.realBlock + 7], 1) << "the hex editor reads whole pages";
}

TEST_F(WinbondNormalTest, IcInformationBlockHasOneForm)
{
    startW25n();
    setImage({}, 2, 6, false);
    ctx().file.nand_imageOverBadBlocks = {true};
    auto download = h->get(exports::DownloadICInfo);
    // The same values are expected with the erase flag off and on, which is what the one form of
    // the block means.
    for (bool erase : {false, true}) {
        ASSERT_TRUE(download(&ctx(), erase, false, 0, 0));
        const auto b = lastIcBlock();
        EXPECT_EQ(b.blockIndex, 2u);
        EXPECT_EQ(b.blockCount, 6u);
        EXPECT_EQ(b.bbmType, 1);
        EXPECT_EQ(b.eraseEndBlock, 16u) << "S / B, no minus one";
        EXPECT_EQ(b.readStatusMode, 2);
        EXPECT_EQ(b.staPvPageSize, 2048);
        // Six image blocks of 64 pages give 384 pages, and 2048 * 384 = 786432 bytes in the next
        // check. Spare bytes count in neither.
        EXPECT_EQ(b.staPvPages, 6u * 64);
        EXPECT_EQ(b.staPvSize, 2048u * 6 * 64);
    }
    EXPECT_FALSE(download(&ctx(), false, false, 1, 0)) << "no image 1";
}

// ---------------------------------------------------------------------------
// nanddrv_universal

TEST_F(NandFamilyTest, UniversalSpareSizeFollowsTheEcc)
{
    struct Case {
        memory_id record;
        uint32_t spareOn, spareOff;
        bool listed;
    } cases[] = {{Universal(u"GD5F1GQ5RExxG", 128, 0xC841), 64, 128, true},
                 {Uc25n(), 32, 64, true},
                 {Universal(u"UC25N02GVxxG", 64, 0xB1A2), 32, 64, true},
                 {Universal(u"TC58CVG0S3HRAIG", 128, 0x98C2), 128, 128, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.record.TypeName.begin(), c.record.TypeName.end()));
        // The page count is taken from the untouched record, since binding already shrinks the
        // spare size of the listed parts. Pages must stay the same while bytes per page change, so
        // this number serves both ECC settings.
        const uint32_t pages = c.record.ChipSizeInByte / (2048 + c.record.SpareSizeInByte);
        start(c.record, {{"locked", "no", 0}}, "nanddrv_universal");
        EXPECT_EQ(h->record().SpareSizeInByte, c.spareOn) << "ECC on at binding";
        EXPECT_EQ(h->record().PageCount, pages);
        for (bool on : {false, true}) {
            ctx().BatchNand_InternalECC = on;
            // The flag is first set to the opposite of what a listed part should end with, so the
            // check below passes only if the driver wrote it. For the part that is not listed it
            // must stay as set here.
            ctx().file.nand_ECCProtectProtect = on;
            EXPECT_EQ(h->get(exports::GetChipSizeInBytes)(), int32_t(pages * (2048 + (on ? c.spareOn : c.spareOff))));
            EXPECT_EQ(h->get(exports::GetSpareAreaSizeInBytes)(), int32_t(on ? c.spareOn : c.spareOff));
            EXPECT_EQ(ctx().file.nand_ECCProtectProtect, c.listed ? !on : on) << "parity masked with the ECC off";
        }
    }
    memory_id broken = Uc25n();
    broken.SpareSizeInByte = 0;
    ClearMessages();
    // Binding has to fail by returning 0 and leave one message. It is done after the loop because
    // it hands the loaded driver a different record.
    EXPECT_EQ(h->get(exports::getClassName)(&ctx(), &broken, CollectMessage, 0), 0u);
    EXPECT_EQ(Messages().size(), 1u) << "refused with a message before any division";
}

// With ECC off a GD5F page carries 128 spare bytes, with it on 64: the program rows
// and the erase's block count follow, so no page is shifted and the last blocks are
// erased.
TEST_F(NandFamilyTest, UniversalGeometryAfterAnEccToggle)
{
    start(Universal(u"GD5F1GQ5RExxG", 128, 0xC841), {{"locked", "no", 0}}, "nanddrv_universal");
    // The ECC is switched off and on again so that the geometry has to grow and then shrink back.
    // A size kept from the first switch would show up in the steps below.
    ctx().BatchNand_InternalECC = false;
    resized();
    ctx().BatchNand_InternalECC = true;
    resized();
    ASSERT_EQ(g.realPage, 2048u + 64);
    // The last page of each block gets old content. Were the chip size counted with 64 spare bytes
    // but the block size with 128, 16 * 2112 / 2176 would give 15 blocks and leave block 15
    // unerased.
    for (uint32_t b = 0; b < 16; ++b) chip().content()[chip().pageAddress(b, 63, 9)] = 0x00;
    ASSERT_TRUE(h->chipErase());
    EXPECT_EQ(chip().content()[chip().pageAddress(15, 63, 9)], 0xFF) << "the last block is erased";

    const Bytes data = image(2, true, 4);
    setImage(data, 14, 2, true);
    ASSERT_TRUE(program({14 * g.realBlock, 16 * g.realBlock}, data));
    // Page 63 shows a wrong page size best, because the error adds up: 64 bytes too many per page
    // would shift it by 63 * 64 = 4032 bytes.
    EXPECT_TRUE(std::equal(data.begin() + 63 * g.realPage, data.begin() + 63 * g.realPage + g.page,
                           chip().content().begin() + long(chip().pageAddress(14, 63))))
        << "page 63 of block 14 where the host put it";
    // Image page 64 is the first page of block 15. Its 64 user spare bytes must lie from column
    // 2048 on.
    EXPECT_TRUE(std::equal(data.begin() + 64 * g.realPage + g.page, data.begin() + 65 * g.realPage,
                           chip().content().begin() + long(chip().pageAddress(15, 0, 2048))))
        << "the user spare bytes, not the chip's parity";

    // Read back through chiplink with the ECC on.
    ctx().BatchNand_InternalECC = true;
    setRange(14 * g.realBlock, 16 * g.realBlock);
    ASSERT_TRUE(h->get(exports::beforeRead)(&ctx(), 0));
    // The store is renewed at the expected size before the bulk read fills it, so data of an
    // earlier read cannot satisfy the comparison.
    h->renewReadStore(2 * g.realBlock);
    ASSERT_TRUE(TQ_Nand_bulkPipeRead(&ctx(), 1, 0x0B, 0, 0));
    EXPECT_EQ(h->readStore(2 * g.realBlock), data);
    EXPECT_TRUE(verify());
}

TEST_F(NandFamilyTest, UniversalW25nBufferModeAndQuad)
{
    start(Universal(u"W25N01GVxxIT", 64, 0xEFAA21), {{"locked", "no", 0}}, "nanddrv_universal");
    ctx().BatchNand_InternalECC = false;  // no parity in the spare areas: the read equals the image
    ASSERT_EQ(chip().feature(0xB0, 0) & 0x08, 0) << "continuous read after power-up";
    const Bytes data = image(1, true, 8);
    setImage(data, 0, 1, true);
    ASSERT_TRUE(program({0, g.realBlock}, data));
    setRange(0, g.realBlock);
    // This read is done before StartofOperation on purpose. That call sets bit 0x08 of register
    // 0xB0, and the same read made after it returns the image.
    auto back = read(g.realBlock);
    ASSERT_TRUE(back);
    EXPECT_NE(*back, data) << "without buffer-read mode the part streams on";

    ctx().serialFlash.is_EnReadQuadIO = true;
    h->clearTrace();
    EXPECT_TRUE(h->get(exports::StartofOperation)(0));
    EXPECT_EQ(chip().feature(0xB0, 0) & 0x08, 0x08);
    ASSERT_TRUE(h->get(exports::beforeRead)(&ctx(), 0));
    ASSERT_TRUE(h->get(exports::afterRead)(&ctx(), 0));
    for (const auto& f : h->chipFrames())
        if (f.opcode() == 0x1F && f.head[1] == 0xB0) {
            // Quad reading is requested, yet this part must not get bit 0x01, unlike the GD5F part
            // of the next test. Any write to 0xB0 is checked, whatever else it sets.
            EXPECT_EQ(f.head[2] & 0x01, 0) << "the quad bit is not set";
        }
    back = read(g.realBlock);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
}

TEST_F(NandFamilyTest, UniversalQuadBitAndRunUnits)
{
    // 0x22000-byte blocks: run units of 120 blocks (0xFF0000 bytes).
    start(Universal(u"GD5F1GQ4UExxG", 128, 0xC8D1, 130), {{"locked", "no", 0}}, "nanddrv_universal");
    ctx().BatchNand_InternalECC = true;
    ctx().serialFlash.is_EnWriteQuadIO = true;
    // 120 blocks of 0x22000 bytes are 0xFF0000 bytes. The chip has 130 blocks so that the ranges
    // below can reach into the second unit.
    const uint32_t unit = 0xFF0000;
    ASSERT_EQ(g.realBlock, 0x22000u);
    // Units are counted from address 0 and not from the start of the range: the first case has
    // just 1024 bytes but needs two set-ups because it straddles 0xFF0000, while ten whole blocks
    // inside one unit need one.
    struct Case {
        uint32_t start, end;
        size_t setups;
    } cases[] = {{unit - 512, unit + 512, 2},
                 {unit, unit + 8192, 1},
                 {10 * g.realBlock, 20 * g.realBlock, 1},
                 {unit - g.realBlock, unit + g.realBlock, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << "-" << c.end);
        setImage({}, 0, 1, true);
        h->clearTrace();
        ASSERT_TRUE(program({c.start, c.end}, Bytes(c.end - c.start, 0xA5)));
        EXPECT_EQ(setups(wire::kNandWrite).size(), c.setups);
        size_t quadOn = 0;
        for (const auto& f : h->chipFrames()) quadOn += f.opcode() == 0x1F && f.head[1] == 0xB0 && (f.head[2] & 0x01);
        // The bit is set once per program and not once per unit, so the count is 1 even for the
        // two cases with two set-ups.
        EXPECT_EQ(quadOn, 1u) << "quad bit set for the program";
        EXPECT_EQ(chip().feature(0xB0, 0) & 0x01, 0) << "and cleared after it";
    }
}

// ---------------------------------------------------------------------------
// nanddrv_w25m02gv: 8 blocks per die in these tests.

class W25mTest : public NandFamilyTest {
public:
    void startW25m(std::vector<emu::BenchOption> options = {{"locked", "no", 0}}, std::u16string type = u"W25M02GV")
    {
        start(W25m02gv(16, std::move(type)), std::move(options), "nanddrv_w25m02gv");
        ASSERT_EQ(chip().profile().dies, 2u);
        // The byte address of the first page on die 1, spare areas included: 8 blocks * 0x21000 =
        // 0x108000.
        half = h->record().ChipSizeInByte / 2;
        ctx().chip.ApplyUnProtectBlock = true;
    }
    uint32_t half = 0;
};

// Both ordering codes: the dies of the "IT" part power up in continuous read, so
// every die select must bring its die into buffer mode.
TEST_F(W25mTest, RangesSplitAtTheDieBoundary)
{
    for (const char16_t* type : {u"W25M02GV", u"W25M02GVxxIT"}) {
    startW25m({{"locked", "no", 0}}, type);
    ctx().BatchNand_InternalECC = false;    // no parity in the spare areas: the content equals the image
    // A page of 2112 bytes is no multiple of 512, but eight pages are 16896 bytes, or 33 packets.
    const uint32_t delta = 8 * g.realPage;  // whole packets
    // The four ranges cross the boundary, start on it, end on it and cover the whole chip. An
    // off-by-one in the split would touch the wrong die in the second or third.
    struct Case {
        uint32_t start, end;
    } cases[] = {{half - delta, half + delta}, {half, half + delta}, {half - delta, half}, {0, 2 * half}};
    uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << platform::Utf16ToUtf8(type) << " " << std::hex << c.start << "-" << c.end);
        // The ranges overlap and programming can only clear bits, so each case starts from an
        // erased chip. The new seed per case keeps old data from passing as new.
        ASSERT_TRUE(h->chipErase());
        Bytes data = Pattern(c.end - c.start, seed++);
        // The first spare byte is where NAND parts carry the bad block mark. Random data there
        // would make good blocks look bad, so it stays 0xFF.
        for (size_t page = 0; page < data.size() / g.realPage; ++page) data[page * g.realPage + g.page] = 0xFF;
        setImage(data, 0, 1, true);
        setRange(c.start, c.end);
        ASSERT_TRUE(program({c.start, c.end}, data));
        // The emulated content is die by die, so the chip's raw addresses index it.
        const auto content = h->content();
        const auto diff = std::mismatch(data.begin(), data.end(), content.begin() + c.start);
        EXPECT_EQ(diff.first, data.end()) << "first difference at 0x" << std::hex << (diff.first - data.begin());
        EXPECT_TRUE(verify());
        const auto back = read(c.end - c.start);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, data);
        EXPECT_FALSE(blankCheck({c.start, c.end}));
        EXPECT_EQ(h->traceFault(), std::nullopt);
    }
    }
}

TEST_F(W25mTest, BadBlocksCountOverBothDies)
{
    startW25m({{"locked", "no", 0}, {"bad_blocks", "10", 0}});
    ctx().BatchNand_InternalECC = false;  // no parity in the spare areas: the read equals the image
    EXPECT_TRUE(scan());
    EXPECT_EQ(badBlockStore(), std::vector<uint16_t>{10}) << "die 1's block 2 by its chip number";
    // The scan has to visit both dies and must come back to die 0.
    EXPECT_EQ(Nand(*h).selectedDie(), 0u);

    // Twelve blocks of image on blocks 0 to 12, stepping over block 10.
    const Bytes data = image(12, true, 6);
    const auto blocks = [&](uint32_t from, uint32_t to) {
        return Bytes(data.begin() + from * g.realBlock, data.begin() + to * g.realBlock);
    };
    setImage(data, 0, 12, true);
    setBadBlocks({10});
    // Twelve image blocks and the one stepped over span 13 chip blocks.
    setRange(0, 13 * g.realBlock);
    ASSERT_TRUE(program({0, 10 * g.realBlock}, blocks(0, 10)));
    ASSERT_TRUE(program({11 * g.realBlock, 13 * g.realBlock}, blocks(10, 12)));
    EXPECT_TRUE(verify());
    ctx().file.nand_skipBadBlocks = true;
    const auto back = read(13 * g.realBlock);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back->begin())) << "die 0's block 2 kept, die 1's left out";
    for (uint32_t k : {5u, 6u}) chip().content()[chip().pageAddress(10, 3, k)] ^= 0xFF;  // 16 bits
    EXPECT_TRUE(verify()) << "the listed block is not compared";
    // Block 2 has the same number within die 0 as block 10 has within die 1. A driver that looked
    // up the list by the number within the die would skip block 2 as well and miss this change.
    for (uint32_t k : {5u, 6u}) chip().content()[chip().pageAddress(2, 3, k)] ^= 0xFF;
    EXPECT_FALSE(verify()) << "its die-0 namesake is";
}

TEST_F(W25mTest, EraseEnteredOnDieOneUnprotectsBothDies)
{
    startW25m({});  // both dies locked (0x7C)
    // Blocks 1 and 9 are the same block of each die, so an erase that reached one die alone would
    // leave one of these bytes at zero.
    for (uint32_t b : {1u, 9u}) chip().content()[chip().pageAddress(b, 0, 3)] = 0x00;
    // Each die has its own protection register. Entering with die 1 selected shows that the erase
    // does not take the selected die for die 0.
    ASSERT_TRUE(TQ_Nand_DieSelect(1, 0));
    ASSERT_TRUE(h->chipErase());
    EXPECT_EQ(chip().feature(0xA0, 0), 0x00);
    EXPECT_EQ(chip().feature(0xA0, 1), 0x00);
    EXPECT_EQ(chip().content()[chip().pageAddress(1, 0, 3)], 0xFF);
    EXPECT_EQ(chip().content()[chip().pageAddress(9, 0, 3)], 0xFF);
    EXPECT_EQ(ctx().chip.getProgress(), 100);

    ClearMessages();
    ctx().BatchNand_ForceErase = true;
    ASSERT_TRUE(h->chipErase());
    // Both dies are unprotected by now, so no protection message may appear beside the notice of
    // the forced erase.
    EXPECT_EQ(Messages(), std::vector<std::u16string>{u"Starting to Force erase...."});
}

TEST_F(W25mTest, ExportSet)
{
    startW25m();
    for (const char* name : {"Chip_GetSpareAreaSizeInBytes", "Chip_Nand_EnableInternalECC", "Chip_DownloadICInfo"})
        EXPECT_NE(h->library().function<void (*)()>(name), nullptr) << name;
    // Without the two hooks a read relies on what the driver sets elsewhere, and callers such as
    // RoundTripPerPart must test for beforeRead first.
    for (const char* absent : {"Chip_beforeRead", "Chip_afterRead", "Chip_GetChipSizeInBytes"})
        EXPECT_EQ(h->library().function<void (*)()>(absent), nullptr) << absent;
    EXPECT_EQ(ctx().serialFlash.SerialFlashCmdTable.modeRead, 1);
    EXPECT_EQ(h->get(exports::GetSpareAreaSizeInBytes)(), 64);
    setImage({}, 0, 1, true);
    ASSERT_TRUE(h->get(exports::DownloadICInfo)(&ctx(), true, false, 0, 0));
    // The image has a single block, but the count must still cover both dies.
    EXPECT_EQ(lastIcBlock().blocks, 16u) << "the whole chip";
}

// Two programmers, each with a W25M, program ranges over the middle at once.
TEST(W25mSites, TwoProgrammersOnCrossingRangesAtOnce)
{
    DriverHarness h({NandChip(W25m02gv(), {{"locked", "no", 0}}), NandChip(W25m02gv(), {{"locked", "no", 0}})},
                    emu::ProgrammerModel::Quor);
    ASSERT_TRUE(h.load("nanddrv_w25m02gv"));
    const auto g = chiplink::nand::Geometry::Of(h.record());
    const uint32_t half = h.record().ChipSizeInByte / 2;
    // Two blocks on either side of the middle make both programs change dies halfway. If the
    // driver kept one selected die for both programmers, one of them would write to the wrong
    // half.
    const CAddressRange range{half - 2 * g.realBlock, half + 2 * g.realBlock};
    CKovaContext& ctx = h.ctx();
    ctx.file.nand_SpareAreaUseFile = {true};
    ctx.BatchNand_InternalECC = false;
    std::array<Bytes, 2> data;
    for (int site = 0; site < 2; ++site) {
        // The seeds differ per site, so data sent to the wrong programmer is noticed.
        data[size_t(site)] = Pattern(range.length(), 20 + uint32_t(site));
        for (size_t p = 0; p < data[size_t(site)].size() / g.realPage; ++p)
            data[size_t(site)][p * g.realPage + g.page] = 0xFF;
        Replace(ctx.chip.file_buff_ptr[size_t(site)], data[size_t(site)]);
    }
    auto program = h.get(exports::RangeProgram_Nand);
    std::array<bool, 2> ok{};
    std::thread other([&] {
        // The export takes a pointer to a changeable range, so each thread passes its own copy.
        // The results go to separate array elements and are read only after join().
        CAddressRange r = range;
        ok[1] = program(&ctx, &r, 0, 1);
    });
    CAddressRange r = range;
    ok[0] = program(&ctx, &r, 0, 0);
    other.join();
    for (int site = 0; site < 2; ++site) {
        EXPECT_TRUE(ok[size_t(site)]) << site;
        const auto content = h.content(site);
        EXPECT_TRUE(std::equal(data[size_t(site)].begin(), data[size_t(site)].end(), content.begin() + range.start))
            << site;
        // No fixture cleans up here, so the test releases the buffers itself. The checks above are
        // EXPECT and not ASSERT, so a failure does not leave the loop before this line.
        vm_free(ctx.chip.file_buff_ptr[size_t(site)]);
        ctx.chip.file_buff_ptr[size_t(site)] = 0;
    }
}

// ---------------------------------------------------------------------------
// The error-bit rule: pages of 2048 + 64 bytes, at most 4 differing bits per unit.

TEST(CompareErrorBits, Layouts)
{
    memory_id record = NandRecord(u"GD5F1GQ4UAYIG", 4, 64);
    const auto g = chiplink::nand::Geometry::Of(record);
    struct Flip {
        uint32_t offset;  // in the first page
        // The mask sets how many bits differ in that byte: 0x07 gives three, 0x0F the four that
        // are still allowed and 0x1F one too many.
        uint8_t bits;
    };
    // Layout 0 counts over the whole main area: four bits at 10 and one at 1500 make five and
    // fail. Layout 2 counts per 512-byte unit, so three bits in each of the four units pass
    // although they sum to twelve. In both, a single changed spare bit fails.
    struct Case {
        const char* name;
        // Layout 1 has units of 512 bytes each followed by a 16-byte share, so they start every
        // 528 bytes and the fourth at 1584. A share must match exactly. Layout 3 allows up to four
        // wrong bits in the spare area too.
        uint32_t layout, unit;
        bool spare;
        std::vector<Flip> flips;
        // An unknown layout passes equal data only. A unit of zero or one larger than the page is
        // refused even when nothing differs.
        bool pass;
    } cases[] = {
        {"mode0_4_bits", 0, 512, true, {{10, 0x0F}}, true},
        {"mode0_5_bits", 0, 512, true, {{10, 0x0F}, {1500, 0x01}}, false},
        {"mode0_spare_byte", 0, 512, true, {{2050, 0x01}}, false},
        {"mode0_no_spare_5_bits", 0, 512, false, {{10, 0x1F}}, false},
        {"mode0_no_spare_4_bits", 0, 512, false, {{2040, 0x0F}}, true},
        {"mode2_3_bits_each_unit", 2, 512, true, {{1, 0x07}, {600, 0x07}, {1100, 0x07}, {2047, 0x07}}, true},
        {"mode2_5_bits_one_unit", 2, 512, true, {{1, 0x1F}}, false},
        {"mode2_spare_byte", 2, 512, true, {{2100, 0x80}}, false},
        {"mode3_spare_bits_within", 3, 528, true, {{2100, 0x0F}}, true},
        {"mode3_spare_bits_beyond", 3, 528, true, {{2100, 0x1F}}, false},
        {"mode1_unit_4_bits", 1, 512, true, {{5, 0x0F}}, true},
        {"mode1_share_byte", 1, 512, true, {{512 + 3, 0x01}}, false},
        {"mode1_last_unit_5_bits", 1, 512, true, {{3 * 528 + 7, 0x1F}}, false},
        {"mode1_no_spare", 1, 512, false, {{2047, 0x0F}}, true},
        {"unknown_layout_one_bit", 7, 512, true, {{10, 0x01}}, false},
        {"unknown_layout_equal", 7, 512, true, {}, true},
        {"unit_zero", 2, 0, true, {}, false},
        {"unit_too_large", 2, 4096, true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without spare areas the pages lie 2048 bytes apart instead of 2112, in the image as in
        // the chip data. The offsets of the flips count from the start of a page in both forms.
        const uint32_t pageBytes = c.spare ? g.realPage : g.page;
        const Bytes image = Pattern(2 * pageBytes, 3);
        Bytes chip = image;
        for (const Flip& f : c.flips) chip[f.offset] ^= f.bits;
        EXPECT_EQ(chiplink::nand::CompareErrorBits(chip, image, g, {c.layout, c.unit, 4, c.spare}), c.pass);
        // The second page is judged on its own.
        Bytes second = image;
        for (const Flip& f : c.flips) second[pageBytes + f.offset] ^= f.bits;
        EXPECT_EQ(chiplink::nand::CompareErrorBits(second, image, g, {c.layout, c.unit, 4, c.spare}), c.pass);
    }
}

}  // namespace
}  // namespace kova::test
