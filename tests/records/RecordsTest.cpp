/*
 * Guards the plain data records the program works on: their default values, their copy and
 * assignment behaviour, and the byte layout of those compared as raw memory. The tests build each
 * record fresh, check it or change it, and compare it either field by field, through its own
 * equality operator, or with memcmp. One test also runs a second thread against a context, to
 * exercise the accessors for the busy flag, the result and the progress. A changed default or a
 * reordered field fails here even when the code still compiles.
 */
#include <cstddef>
#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "kova/KovaContext.h"
#include "kova/UsbTypes.h"

using Context::CBoardContext;
using Context::CKovaContext;
using memory::memory_id;

namespace {

// Each call builds a separate context owned by the caller, so what one test writes into its
// context does not reach the next.
std::unique_ptr<CKovaContext> makeContext() { return std::make_unique<CKovaContext>(); }

}  // namespace

TEST(WorkingContext, FreshContextHasTheGivenInitialValues)
{
    auto ctx = makeContext();
    EXPECT_TRUE(ctx->BatchNand_InternalECC);
    // This padding starts at 0x55, while runtime.paddingCharacter and file.fillCharacter below
    // start at 0xFF, so the three defaults cannot be merged into one.
    EXPECT_EQ(ctx->Prog_PaddingCharacterWhenProgrammingWholeChip, 0x55);
    EXPECT_TRUE(ctx->Batch_EngbleWithoutErase);
    EXPECT_EQ(ctx->CurProductName, u"Varn");
    EXPECT_EQ(ctx->StartMode, u"Start from Programmer Button");
    EXPECT_TRUE(ctx->EnableIcon_Blank && ctx->EnableIcon_Erase && ctx->EnableIcon_Program
                && ctx->EnableIcon_Verify && ctx->EnableIcon_Batch);
    EXPECT_EQ(ctx->power.vppCode, 255);
    EXPECT_TRUE(ctx->power.Misc_ApplyIsolationFree);
    EXPECT_TRUE(ctx->runtime.result);
    EXPECT_FALSE(ctx->runtime.busy);
    EXPECT_EQ(ctx->runtime.paddingCharacter, 0xFF);
    EXPECT_EQ(ctx->runtime.status, u"idle.");
    EXPECT_EQ(ctx->chip.MCF_CR, 0x3F);
    EXPECT_TRUE(ctx->chip.ChipSetting_TranslateAddr);
    EXPECT_EQ(ctx->chip.SPIClock, 2);
    EXPECT_TRUE(ctx->chip.HasRegister2);
    EXPECT_EQ(ctx->chip.progressMax, 100);
    EXPECT_EQ(ctx->file.fillCharacter, 0xFF);
    EXPECT_TRUE(ctx->file.nand_ECCProtectProtect);
    EXPECT_EQ(ctx->runtime.OperationRange, address_util::CAddressRange(0, 0));

    // The 25 bytes stand in the order of the table's fields in memory, so inserting or moving a
    // field there means changing this list too.
    const uint8_t expected[] = {0x05, 0x35, 0x01, 0x31, 0xC7, 0x02, 0x03, 0x06, 0x04, 0xD8, 0xFF, 0xFF,
                                0x03, 0x02, 0x02, 0x00, 0xA0, 0xB0, 0xC0, 0xD0, 0x0F, 0x1F, 0xA0, 0xB0, 0xC0};
    const auto& table = ctx->serialFlash.SerialFlashCmdTable;
    // This must stop the test on a mismatch: with a table smaller than 25 bytes, the memcmp below
    // would read past its end.
    ASSERT_EQ(sizeof table, sizeof expected);
    EXPECT_EQ(std::memcmp(&table, expected, sizeof expected), 0);
    // The memcmp sees only positions. These two reads also tie values to field names, so swapping
    // two names of the same type can be noticed.
    EXPECT_EQ(table.ReadCom, 0xFF);
    EXPECT_EQ(table.modeRead, 0x03);

    for (const auto& board : ctx->board) {
        EXPECT_EQ(board.Reserved00, 2);
        EXPECT_EQ(board.ButtonStatus, CBoardContext::RELEASED);
    }
}

TEST(WorkingContext, CopyIsDeepForContainersAndKeepsHandles)
{
    auto src = makeContext();
    src->file.nand_size = {100, 200, 300};
    src->file.nand_SpareAreaUseFile = {true, false, true};
    src->file.nand_imageNames = {u"a.bin", u"b.bin", u"c.bin"};
    // The buffer handles are plain numbers here and nothing dereferences them, so made-up values
    // are enough to show that a copy carries them over unchanged.
    src->chip.nand_file_buff_ptr = {0x1000, 0x2000, 0x3000};
    src->chip.file_buff_ptr[5] = 0xABCDEF;
    src->serialFlash.badBlockList[3] = {7, 9, 0xFFFF};
    src->readToFilePath[1] = u"/tmp/out.bin";
    src->readToFileName[1][0] = u'x';
    src->board[2].ProgrammerType = u"Zell";
    src->board[2].Is_Zell = true;
    src->usbArea[19] = 0x5A;
    src->deviceIndex[127] = 9;

    auto copy = std::make_unique<CKovaContext>(*src);
    EXPECT_EQ(copy->file.nand_size, src->file.nand_size);
    // Equal contents would also hold if both contexts shared one buffer; different data addresses
    // show that the copy has its own storage.
    EXPECT_NE(copy->file.nand_size.data(), src->file.nand_size.data());
    EXPECT_EQ(copy->file.nand_SpareAreaUseFile, src->file.nand_SpareAreaUseFile);
    EXPECT_EQ(copy->file.nand_imageNames, src->file.nand_imageNames);
    EXPECT_EQ(copy->chip.nand_file_buff_ptr, src->chip.nand_file_buff_ptr);
    EXPECT_EQ(copy->chip.file_buff_ptr[5], 0xABCDEFu);
    EXPECT_EQ(copy->serialFlash.badBlockList[3], src->serialFlash.badBlockList[3]);
    EXPECT_EQ(copy->readToFilePath[1], u"/tmp/out.bin");
    EXPECT_EQ(copy->readToFileName[1][0], u'x');
    EXPECT_EQ(copy->board[2], src->board[2]);
    EXPECT_EQ(copy->usbArea[19], 0x5A);
    EXPECT_EQ(copy->deviceIndex[127], 9);

    // Changing the copy leaves the source alone.
    copy->file.nand_size.push_back(400);
    copy->board[2].ProgrammerType = u"Quor";
    EXPECT_EQ(src->file.nand_size.size(), 3u);
    EXPECT_EQ(src->board[2].ProgrammerType, u"Zell");

    // Assignment over a context that already holds data replaces it.
    auto target = makeContext();
    target->file.nand_size = {1};
    *target = *src;
    EXPECT_EQ(target->file.nand_size, src->file.nand_size);
}

// The worker writes through the setters while this thread reads through the getters. The bounds
// hold for every interleaving, so the test does not depend on which thread runs first.
TEST(WorkingContext, WatchedFieldsAreReadWholeWhileAWorkerWrites)
{
    auto ctx = makeContext();
    std::thread worker([&] {
        for (int i = 0; i <= 200; ++i) {
            // The last pass, i = 200, is even and leaves the flag busy, so the setBusy(false)
            // after the loop is what makes the final idle check hold.
            ctx->runtime.setBusy(i % 2 == 0);
            // Passes 101 to 200 go beyond the maximum on purpose, so the reader would see a value
            // above 100 if the setter stored it before clamping.
            ctx->chip.setProgress(i);
        }
        ctx->runtime.setResult(false);
        ctx->runtime.setBusy(false);
    });
    int last = 0;
    for (int i = 0; i < 1000; ++i) {
        int p = ctx->chip.getProgress();
        // These checks must not return early: leaving the test before join() would destroy a
        // running std::thread, which ends the whole process through std::terminate.
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 100);
        last = p;
        (void)ctx->runtime.isBusy();
    }
    // The final values are settled only after the join, which also makes the worker's last writes
    // visible to this thread.
    worker.join();
    (void)last;
    EXPECT_FALSE(ctx->runtime.isBusy());
    EXPECT_FALSE(ctx->runtime.getResult());
    EXPECT_EQ(ctx->chip.getProgress(), 100);  // 200 clamped
    ctx->chip.setProgress(-5);
    EXPECT_EQ(ctx->chip.getProgress(), 0);
}

TEST(ChipRecord, DefaultsAreTheDatabaseDefaults)
{
    memory_id rec;
    EXPECT_EQ(rec.RDIDCommand, 0x9Fu);
    EXPECT_EQ(rec.IDCmdNumber, 1u);
    EXPECT_EQ(rec.IDNumber, 3u);
    EXPECT_EQ(rec.SupportedProduct, 15u);
    EXPECT_EQ(rec.Timeout, 480u);
    EXPECT_EQ(rec.SpareSizeInByte, 128u);
    EXPECT_EQ(rec.nCA_Rd, 2u);
    EXPECT_EQ(rec.nCA_Wr, 2u);
    EXPECT_EQ(rec.ReadDummyLen, 4u);
    EXPECT_EQ(rec.DefaultDataUnitSize, 0u);
    EXPECT_EQ(rec.DefaultErrorBits, 8u);
    EXPECT_EQ(rec.BBMark, 2048u);
    EXPECT_EQ(rec.ECCParityGroup, 1u);
    EXPECT_EQ(rec.ECCProtectStartAddr, 64u);
    EXPECT_EQ(rec.ECCProtectLength, 64u);
    EXPECT_EQ(rec.UniqueID, 0u);
    // Or-ing the sizes gives 0 only if each of them is 0, so one comparison covers all six; a
    // failure does not tell which field was set.
    EXPECT_EQ(rec.ChipSizeInByte | rec.SectorSizeInByte | rec.PageSizeInByte | rec.BlockSizeInByte
                  | rec.EraseUnitInByte | rec.PageCount,
              0u);
    EXPECT_FALSE(rec.HasAlternativeID || rec.Password_UnlockMode || rec.MXIC_WPmode || rec.Micron_XIPmode);
    EXPECT_TRUE(rec.TypeName.empty() && rec.OperationDll.empty() && rec.ProgramIOMethod.empty());
}

TEST(ChipRecord, CopyComparesEqualFieldByField)
{
    memory_id rec;
    // A long name makes the string allocate its text on the heap, so the copy is tested beyond the
    // short-string case.
    rec.TypeName = u"W25Q128JV with a name longer than the inline buffer";
    rec.Manufacturer = u"Winbond";
    rec.VppSupport = 0x12345678;
    rec.Password_UnlockMode = true;
    // 16u << 20 is 16,777,216 bytes, that is 16 MiB or 128 Mbit.
    rec.ChipSizeInByte = 16u << 20;
    memory_id copy = rec;
    EXPECT_EQ(copy, rec);
    EXPECT_EQ(copy.VppSupport, 0x12345678);
    EXPECT_TRUE(copy.Password_UnlockMode);
    memory_id assigned;
    assigned = rec;
    EXPECT_EQ(assigned, rec);
    // One changed character must make the records unequal, which shows that the comparison looks
    // at TypeName and that the assigned record has its own text.
    assigned.TypeName[0] = u'X';
    EXPECT_NE(assigned, rec);
}

TEST(BoardRecord, DefaultsAndCopy)
{
    CBoardContext board;
    EXPECT_EQ(board.Reserved00, 2);
    EXPECT_EQ(board.ButtonStatus, CBoardContext::RELEASED);
    // PRESSED is 0, so a board record that was merely zeroed would report a pressed button; the
    // RELEASED default has to be set explicitly.
    EXPECT_EQ(CBoardContext::PRESSED, 0);
    EXPECT_FALSE(board.Is_Varn || board.Is_Zell || board.Is_ZellPlus || board.Is_Quor);
    EXPECT_EQ(board.FirmwareVersionNumber, 0);
    EXPECT_EQ(board.SerialNumber, 0u);
    board.FirmwareVersion = u"1.0.6";
    board.SerialNumber = 0xFFFFFF;
    CBoardContext copy(board);
    EXPECT_EQ(copy, board);
}

TEST(WireRecords, ControlRequestAndUsbInfoKeepTheirByteLayout)
{
    // The offsets fix the padding as well as the order: Request and Value lie two bytes apart at 8
    // and 10, Index starts at 12, and Length at 16 ends the 20-byte record.
    EXPECT_EQ(sizeof(CNTRPIPE_RQ), 20u);
    EXPECT_EQ(offsetof(CNTRPIPE_RQ, Code), 0u);
    EXPECT_EQ(offsetof(CNTRPIPE_RQ, Direction), 4u);
    EXPECT_EQ(offsetof(CNTRPIPE_RQ, Request), 8u);
    EXPECT_EQ(offsetof(CNTRPIPE_RQ, Value), 10u);
    EXPECT_EQ(offsetof(CNTRPIPE_RQ, Index), 12u);
    EXPECT_EQ(offsetof(CNTRPIPE_RQ, Length), 16u);
    CNTRPIPE_RQ rq;
    EXPECT_EQ(rq.Code, 0x19);
    EXPECT_EQ(rq.Index, 0);

    const auto& info = Context::kProgrammerUsbInfo;
    uint8_t bytes[24];
    // Copying the raw memory checks the bytes as they lie there, so a multi-byte field appears in
    // the host's byte order and a resized field shifts all that follow it.
    std::memcpy(bytes, &info, sizeof bytes);
    const uint8_t expected[24] = {0x51, 0xF1, 0xBF, 0x73, 0x17, 0xCB, 0x4D, 0x4D, 0x83, 0xD7, 0x46, 0xF6,
                                  0x87, 0x6B, 0xED, 0xAE, 0xDA, 0xDA, 0x83, 0x04, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, 24), 0);
}
