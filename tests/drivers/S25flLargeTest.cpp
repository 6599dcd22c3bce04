// chipdrv_s25flxxx_large against the emulated S25FL-S: bank-register windows,
// absolute addresses for the 4-byte opcodes, the DYB walk of "Secure" parts, quad
// enable, erases that fail on E_ERR, whole-chip round trips.
#include <gtest/gtest.h>

#include "LargeSpansionSupport.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {
namespace {

constexpr char kLibrary[] = "chipdrv_s25flxxx_large";

memory_id S25flRecord(std::u16string type, uint32_t size, uint32_t sector, uint32_t block, uint32_t page = 256)
{
    memory_id r = ChipRecord(std::move(type), u"S25FLxxx_Large", u"chipdrv_s25flxxx_large",
                             size > 32 * MiB ? 0x010220 : 0x010219, size, sector, page);
    r.BlockSizeInByte = block;
    r.AddrWidth = 4;  // as the shipped database gives parts above 16 MB
    return r;
}

memory_id S25fl256s(std::u16string type = u"S25FL256S") { return S25flRecord(std::move(type), 32 * MiB, 0x10000, 0x10000); }
memory_id S25fl512s(std::u16string type = u"S25FL512S") { return S25flRecord(std::move(type), 64 * MiB, 0x40000, 0x40000, 512); }

// A harness with the library bound, the chip on application memory 1 (quad wiring).
class S25flLarge {
public:
    explicit S25flLarge(memory_id record, std::vector<emu::BenchOption> options = {})
        : h({{std::move(record), "", std::move(options), 0}})
    {
        EXPECT_TRUE(h.load(kLibrary));
    }
    emu::SpansionChip& chip() { return SpansionDie(h, 0); }
    DriverHarness h;
};

// The engine's quad row of the class: 4-byte quad read and quad page program.
void QuadRow(CKovaContext& ctx)
{
    auto& t = ctx.serialFlash.SerialFlashCmdTable;
    t.modeRead = 0x09;
    t.WriteCom = 0x34;
    t.ReadCom = 0x6C;
    t.AddrLen = 4;
    t.ReadDummyLen = 4;
    QuadTransfers(ctx, true, true);
}

TEST(S25flLarge, TheCommandTableAndNoFourByteModeForThe256sAnd512s)
{
    S25flLarge s(S25fl256s());
    const auto& t = s.h.ctx().serialFlash.SerialFlashCmdTable;
    EXPECT_EQ(std::vector<uint8_t>({t.RDSR, t.RDSR2, t.WRSR, t.chipErase, t.modeWrite, t.modeRead, t.blockErase,
                                    t.WriteCom, t.ReadCom}),
              std::vector<uint8_t>({0x05, 0x07, 0x01, 0xC7, 0x01, 0x01, 0xDC, 0x02, 0x03}));
    s.h.setImage(s.h.content());
    s.h.ctx().runtime.OperationRange = s.h.wholeChip();
    s.h.clearTrace();
    ASSERT_TRUE(s.h.verify({0, MiB}, {0, MiB}));
    EXPECT_EQ(CountOpcode(s.h.chipFrames(), 0xB7) + CountOpcode(s.h.chipFrames(), 0xE9), 0u);
}

TEST(S25flLarge, EachWindowIsSelectedInTheBankRegisterAndAnnouncedInsideIt)
{
    struct Case {
        const char* name;
        CAddressRange range;
        std::vector<uint8_t> banks;
        std::vector<Announced> setups;
    };
    const Case cases[] = {
        {"[24, 25) MiB", {24 * MiB, 25 * MiB}, {1}, {{8 * MiB, 9 * MiB, 0x01, 0x03}}},
        {"[0, 32) MiB", {0, 32 * MiB}, {0, 1}, {{0, 16 * MiB, 0x01, 0x03}, {0, 16 * MiB, 0x01, 0x03}}},
    };
    S25flLarge s(S25fl256s());
    const auto content = Pattern(32 * MiB, 11);
    s.h.setContent(content);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.h.renewReadStore(c.range.end - c.range.start);
        s.h.clearTrace();
        ASSERT_TRUE(s.h.read(c.range));
        EXPECT_EQ(BankWrites(s.h.chipFrames(), 0), c.banks);
        EXPECT_EQ(Setups(s.h.programmer().trace()), c.setups);
        EXPECT_TRUE(s.h.readStore(c.range.end - c.range.start) ==
                    std::vector<uint8_t>(content.begin() + c.range.start, content.begin() + c.range.end));
    }
    // A program of the same two windows: banks 0 and 1, each set-up inside its window.
    const auto image = Pattern(0x400, 12);
    s.h.setContent(std::vector<uint8_t>(32 * MiB, 0xFF));
    s.h.setProgramBuffer(image);
    s.h.clearTrace();
    ASSERT_TRUE(s.h.program({16 * MiB - 0x200, 16 * MiB + 0x200}));
    EXPECT_EQ(BankWrites(s.h.chipFrames(), 0), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(Setups(s.h.programmer().trace()),
              (std::vector<Announced>{{16 * MiB - 0x200, 16 * MiB, 0x01, 0x02}, {0, 0x200, 0x01, 0x02}}));
    // 02 with the bank register's EXTADD clear takes three address bytes; a fourth
    // would be taken as data.
    EXPECT_EQ(ProgramAddressBytes(s.h.programmer().trace()), (std::vector<uint8_t>{3, 3}));
    const auto after = s.h.content();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin() + 16 * MiB - 0x200));
}

TEST(S25flLarge, ABankThatDoesNotConfirmItsWindowFailsTheTransferWithoutASetup)
{
    S25flLarge s(S25fl256s());
    s.h.renewReadStore(0x10000);
    // Bit 0 of the bank register stuck at 1: window 0 never confirms.
    Dev_SendOutOnlyInstruction({0x17, 0x01}, 0);
    s.chip().faults().bitsNeverClear[3] = 0x01;
    s.h.clearTrace();
    EXPECT_FALSE(s.h.read({0, 0x10000}));
    EXPECT_EQ(BankWrites(s.h.chipFrames(), 0), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_TRUE(Setups(s.h.programmer().trace()).empty());
    // Window 1 reads back 0x01: confirmed at the first write.
    s.h.clearTrace();
    EXPECT_TRUE(s.h.read({16 * MiB, 16 * MiB + 0x10000}));
    EXPECT_EQ(BankWrites(s.h.chipFrames(), 0), (std::vector<uint8_t>{1}));
}

TEST(S25flLarge, FourByteOpcodesOfTheDualAndQuadRowsGetAbsoluteAddresses)
{
    S25flLarge s(S25fl256s());
    const auto content = Pattern(32 * MiB, 13);
    s.h.setContent(content);
    auto& t = s.h.ctx().serialFlash.SerialFlashCmdTable;
    t.ReadCom = 0x3C;  // the dual row
    Dev_SetIOMode(1, 0);
    const CAddressRange range{24 * MiB, 24 * MiB + 0x20000};
    s.h.renewReadStore(0x20000);
    s.h.clearTrace();
    ASSERT_TRUE(s.h.read(range));
    EXPECT_TRUE(BankWrites(s.h.chipFrames(), 0).empty());
    EXPECT_EQ(Setups(s.h.programmer().trace()), (std::vector<Announced>{{range.start, range.end, 0x01, 0x3C}}));
    EXPECT_TRUE(s.h.readStore(0x20000) == std::vector<uint8_t>(content.begin() + range.start, content.begin() + range.end));
}

// Program, verify, read, blank check and erase of the whole S25FL512S, in single
// I/O with the bank windows and in quad I/O with the 4-byte opcodes.
TEST(S25flLarge, WholeChipRoundTripSingleAndQuad)
{
    for (bool quad : {false, true}) {
        SCOPED_TRACE(quad ? "quad" : "single");
        S25flLarge s(S25fl512s());
        auto& ctx = s.h.ctx();
        AllowUnprotect(ctx, false);
        if (quad) QuadRow(ctx);
        const auto image = Pattern(64 * MiB, quad ? 21 : 22);
        s.h.setImage(image);
        s.h.setProgramBuffer(image);
        ctx.runtime.OperationRange = s.h.wholeChip();
        ctx.chip.progressBase = 0;
        ctx.chip.progressSpan = 100;
        ASSERT_TRUE(s.h.program(s.h.wholeChip()));
        EXPECT_EQ(ctx.chip.getProgress(), 100);
        EXPECT_TRUE(s.h.content() == image);
        EXPECT_TRUE(s.h.verify(s.h.wholeChip(), s.h.wholeChip()));
        s.h.renewReadStore(64 * MiB);
        ASSERT_TRUE(s.h.read(s.h.wholeChip()));
        EXPECT_TRUE(s.h.readStore(64 * MiB) == image);
        EXPECT_FALSE(s.h.blankCheck(s.h.wholeChip()));
        ASSERT_TRUE(s.h.chipErase());
        EXPECT_TRUE(s.h.blankCheck(s.h.wholeChip()));
        EXPECT_EQ(s.chip().configurationRegister() & 0x02, 0) << "the quad bit as found";
        EXPECT_FALSE(s.h.traceFault());
    }
}

TEST(S25flLarge, AThousandBytesAcrossAWindowAreProgrammedAndReadWhole)
{
    S25flLarge s(S25fl256s());
    const auto image = Pattern(1000, 14);
    s.h.setProgramBuffer(image);
    const CAddressRange range{16 * MiB - 500, 16 * MiB + 500};
    ASSERT_TRUE(s.h.program(range));
    s.h.renewReadStore(1000);
    ASSERT_TRUE(s.h.read(range));
    EXPECT_EQ(s.h.readStore(1000), image);
    const auto content = s.h.content();
    EXPECT_EQ(content[range.start - 1], 0xFF);
    EXPECT_EQ(content[range.end], 0xFF);
}

// The DYB walk of "Secure" parts: the parameter sectors where TBPARM puts them,
// uniform sectors when the identification says the part has no parameter sectors.
TEST(S25flLarge, SecurePartsHaveEverySectorsDybClearedAtTheStart)
{
    struct Case {
        const char* name;
        memory_id record;
        uint8_t configuration;
        size_t writes;
        std::vector<uint32_t> first;
    };
    const Case cases[] = {
        {"parameter sectors at the bottom", S25flRecord(u"S25FL256S Secure", 32 * MiB, 0x1000, 0x10000), 0x00,
         32 + 510, {0x0, 0x1000, 0x2000}},
        {"parameter sectors at the top", S25flRecord(u"S25FL256S Secure", 32 * MiB, 0x1000, 0x10000), 0x04,
         510 + 32, {0x0, 0x10000, 0x20000}},
        {"uniform 256 KB sectors", S25fl512s(u"S25FL512S Secure"), 0x00, 256, {0x0, 0x40000, 0x80000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        S25flLarge s(c.record);
        s.chip().setConfigurationRegister(c.configuration);
        EXPECT_TRUE(s.chip().dybProtected(0x10000)) << "all protected at power-up";
        ClearMessages();
        s.h.clearTrace();
        ASSERT_TRUE(s.h.get(chip::exports::StartofOperation)(0));
        std::vector<uint32_t> writes;
        for (const auto& f : s.h.chipFrames())
            if (f.opcode() == 0xE1) writes.push_back(f.address(4));
        ASSERT_EQ(writes.size(), c.writes);
        EXPECT_EQ(std::vector<uint32_t>(writes.begin(), writes.begin() + 3), c.first);
        for (uint32_t a = 0; a < c.record.ChipSizeInByte; a += 0x1000) ASSERT_FALSE(s.chip().dybProtected(a)) << a;
        EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Starting unlock sectors DYB...", u"Unlock finshed."}));
        EXPECT_EQ(s.h.ctx().chip.getProgress(), 100);
    }
    // A part that is not "Secure" starts without a chip access.
    S25flLarge plain(S25fl256s());
    plain.h.clearTrace();
    EXPECT_TRUE(plain.h.get(chip::exports::StartofOperation)(0));
    EXPECT_TRUE(plain.h.chipFrames().empty());
}

TEST(S25flLarge, BatchEraseSendsFourAddressBytesAndNeverProtectsAgain)
{
    S25flLarge s(S25fl256s());
    AllowUnprotect(s.h.ctx(), true);
    s.h.setContent(std::vector<uint8_t>(32 * MiB, 0x00));
    s.h.nor().setStatusRegisters(0x1C, 0);
    s.h.clearTrace();
    ClearMessages();
    ASSERT_TRUE(s.h.batchErase({0x10000, 0x1010000}));
    EXPECT_FALSE(s.h.traceFault()) << s.h.traceFault().value_or("");
    // The closing text comes with protecting writes only.
    EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Warning: Block(s) are protected", u"Unprotecting blocks..."}));
    EXPECT_EQ(AddressedErases(s.h.programmer().trace()),
              (std::vector<std::pair<uint8_t, uint32_t>>{{0xDC, 0x10000}, {0xDC, 0x1010000}}));
    const auto content = s.h.content();
    EXPECT_EQ(content[0x10000], 0xFF);
    EXPECT_EQ(content[0x101FFFF], 0xFF);
    EXPECT_EQ(content[0x20000], 0x00);
    EXPECT_EQ(s.h.nor().statusRegister1() & 0x9C, 0) << "left unprotected";

    // A block-erase entry of 0: nothing to do, no chip access.
    s.h.ctx().serialFlash.SerialFlashCmdTable.blockErase = 0;
    s.h.clearTrace();
    EXPECT_TRUE(s.h.batchErase({0x10000}));
    EXPECT_TRUE(s.h.programmer().trace().empty());
}

// "Unprotecting blocks finish..." follows every write that sets protect bits, also
// when nothing was unprotected before, and no unprotecting write.
TEST(S25flLarge, TheClosingTextFollowsEveryProtectingWrite)
{
    struct Case {
        const char* what;
        uint8_t statusBefore;
        bool protectAfter;
        std::vector<std::u16string> messages;
    };
    const Case cases[] = {
        {"unprotected chip, protected after", 0x00, true, {u"Unprotecting blocks finish..."}},
        {"protected chip, left unprotected", 0x1C, false, {u"Warning: Block(s) are protected", u"Unprotecting blocks..."}},
        {"protected chip, protected again", 0x1C, true,
         {u"Warning: Block(s) are protected", u"Unprotecting blocks...", u"Unprotecting blocks finish..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        S25flLarge s(S25fl256s());
        AllowUnprotect(s.h.ctx(), c.protectAfter);
        s.h.nor().setStatusRegisters(c.statusBefore, 0);
        s.h.setProgramBuffer(Pattern(0x1000, 17));
        s.h.clearTrace();
        ClearMessages();
        ASSERT_TRUE(s.h.program({0, 0x1000}));
        EXPECT_FALSE(s.h.traceFault()) << s.h.traceFault().value_or("");
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(s.h.nor().statusRegister1() & 0x9C, c.protectAfter ? 0x9C : 0);
    }
}

// A sector whose DYB bit protects it: the chip refuses the erase with E_ERR, the
// driver fails at once and clears the error so that the chip answers again.
TEST(S25flLarge, ARefusedEraseFailsAndTheChipIsUsableAfterwards)
{
    S25flLarge s(S25fl256s(u"S25FL256S Secure"));
    AllowUnprotect(s.h.ctx(), false);
    s.h.setContent(std::vector<uint8_t>(32 * MiB, 0x00));
    EXPECT_FALSE(s.h.batchErase({0x10000}));
    EXPECT_FALSE(s.h.chipErase());
    EXPECT_EQ(s.h.nor().statusRegister1() & 0x61, 0) << "E_ERR cleared again";
    EXPECT_EQ(s.h.content()[0x10000], 0x00);
    s.h.renewReadStore(0x1000);
    EXPECT_TRUE(s.h.read({0x10000, 0x11000}));
    // Once the DYB bits are cleared the same erases go through.
    ASSERT_TRUE(s.h.get(chip::exports::StartofOperation)(0));
    EXPECT_TRUE(s.h.batchErase({0x10000}));
    EXPECT_EQ(s.h.content()[0x10000], 0xFF);
}

TEST(S25flLarge, TheQuadBitIsRestoredAsFoundAndAMissingOneFailsTheProgram)
{
    S25flLarge s(S25fl256s());
    AllowUnprotect(s.h.ctx(), false);
    QuadRow(s.h.ctx());
    s.h.setImage(s.h.content());
    s.h.ctx().runtime.OperationRange = {0, MiB};
    for (uint8_t before : {0x00, 0x02}) {
        s.chip().setConfigurationRegister(before);
        ASSERT_TRUE(s.h.verify({0, MiB}, {0, MiB}));
        EXPECT_EQ(s.chip().configurationRegister(), before);
    }
    s.chip().setConfigurationRegister(0x00);
    s.chip().faults().bitsNeverSet[1] = 0x02;
    s.h.setProgramBuffer(Pattern(0x1000, 15));
    s.h.clearTrace();
    EXPECT_FALSE(s.h.program({0, 0x1000}));
    EXPECT_TRUE(ArrayChanges(s.h.chipFrames()).empty());
}

TEST(S25flLarge, BadInputIsRefusedBeforeAnyChipAccess)
{
    S25flLarge s(S25fl256s());
    s.h.setProgramBuffer(Pattern(0x1000, 16));
    s.h.clearTrace();
    EXPECT_FALSE(s.h.read({32 * MiB - 0x100, 32 * MiB + 0x100}));
    EXPECT_FALSE(s.h.program({32 * MiB, 32 * MiB + 0x100}));
    EXPECT_FALSE(s.h.batchErase({0x10000, 32 * MiB}));
    s.h.ctx().is_EditSaveChipMem = true;
    s.h.ctx().readToFilePath[0] = u"/tmp/" + std::u16string(300, u'x');
    EXPECT_FALSE(s.h.read({0, 0x1000}));
    EXPECT_TRUE(s.h.programmer().trace().empty());

    s.h.ctx().is_EditSaveChipMem = false;
    CUSB_CloseUSB();
    s.h.clearTrace();
    EXPECT_FALSE(s.h.read({0, 0x1000}));
    EXPECT_FALSE(s.h.chipErase());
    EXPECT_TRUE(s.h.programmer().trace().empty());
}

}  // namespace
}  // namespace kova::test
