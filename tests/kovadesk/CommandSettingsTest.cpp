// A command's settings in the main program never outlive it, against the emulated
// programmer: a batch writes where the batch settings say however it is started and
// whatever command ran before, a batch that keeps a lock range and a Verify after it
// check the bytes it kept against what the chip held and every other byte against
// the image, a cancelled settings sheet leaves the supply and I/O mode as they were,
// and a cancelled image dialog or an image load that fails after OK leaves the
// loaded set or image, the file panel and what the next Program writes as they were.
#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "BadBlockPage.h"
#include "DeskFixture.h"
#include "HexViewer.h"
#include "InfoPanels.h"
#include "Label.h"
#include "NandAnswers.h"
#include "NandFilePage.h"
#include "NandImageDialog.h"
#include "OptionSheet.h"
#include "PartitionTablePage.h"
#include "kova/testsupport/ImageOptionsPrinter.h"
#include "kova/testsupport/RandomBytes.h"

namespace kova::test {
namespace {

using namespace desk;

std::vector<uint8_t> Counting(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed + (i >> 8));
    return bytes;
}

bool Holds(const std::vector<uint8_t>& content, size_t at, const std::vector<uint8_t>& bytes)
{
    return content.size() >= at + bytes.size() && std::equal(bytes.begin(), bytes.end(), content.begin() + at);
}

class CommandSettings : public DeskFixture {
protected:
    // A toolbar command (its key runs the same action) run to its end.
    void toolbar(int command)
    {
        frame_->action(command)->trigger();
        settle();
        view().OnCommandTimer(command);
    }
    // The programmer's start button pressed and released, each seen by the log poll.
    void startButton()
    {
        programmer().pressButton();
        view().OnLogPollTimer();
        programmer().releaseButton();
        view().OnLogPollTimer();
        settle();
        // The lines the log poll moves one a tick.
        log().AppendLogLines(engine::TakeMessageLines());
    }

    // How a dialog is cancelled: its Cancel button, Escape or the close button (the
    // last two from an accepted state, so that only they make it a Cancel).
    using Cancel = std::function<int(QDialog&)>;
    static int CancelButton(QDialog& dialog)
    {
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Cancel")) b->click();
        return dialog.result();
    }
    static int EscapeKey(QDialog& dialog)
    {
        dialog.setResult(QDialog::Accepted);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        return dialog.result();
    }
    static int CloseButton(QDialog& dialog)
    {
        dialog.setResult(QDialog::Accepted);
        dialog.show();
        dialog.close();
        return dialog.result();
    }

    // A partition-table set on an MT29F1G01ABAFD (blocks 0-3, 4-10 and 12-15 of one
    // image file), loaded through "Load File" with OK.
    struct LoadedSet {
        memory::memory_id chip;
        std::vector<uint8_t> image;
        Context::CFileContext file;  // as loaded
        std::vector<QString> panel;
    };
    void loadPartitionSet(LoadedSet& set)
    {
        start("time_scale = 0\n[programmer]\nmodel = Quor\nfirmware = 7.2.8\n[chip app1]\ntype = MT29F1G01ABAFD\n");
        detect();
        ASSERT_TRUE(view().engine()->contextForHandOver().is_NandChip);
        set.chip = view().engine()->status().programmers.front().chip;
        ASSERT_EQ(set.chip.TypeName, u"MT29F1G01ABAFD");
        ASSERT_TRUE(
            view().engine()->applySettings([](Context::CKovaContext& c) { c.chip.ApplyUnProtectBlock = true; }));
        set.image = Counting(16 * size_t(set.chip.BlockSizeInByte), 5);
        const QString imagePath = QString::fromStdU16String(writeFile("production.bin", set.image));
        const std::string csv = "0;3;4\n4;10;7\n12;15;4\n";
        const QString table = QString::fromStdU16String(writeFile("table.csv", {csv.begin(), csv.end()}));
        onDialog_ = [&](QDialog& page) { return AnswerPartitionSet(page, table, imagePath); };
        view().OnCommand(ID_LOAD_FILE);
        onDialog_ = nullptr;
        ASSERT_TRUE(view().commandTimerActive(ID_LOAD_FILE));
        settle();
        view().OnCommandTimer(ID_LOAD_FILE);
        ASSERT_TRUE(view().engine()->status().result);
        set.file = view().engine()->contextForHandOver().file;
        ASSERT_TRUE(set.file.nand_UsePartitionFile);
        ASSERT_EQ(set.file.nand_startBlock, (std::vector<uint32_t>{0, 4, 12}));
        set.panel = filePanel();
        ASSERT_EQ(set.panel.front(), QStringLiteral("production.bin"));
    }
    std::vector<QString> filePanel()
    {
        std::vector<QString> texts;
        for (int id : {1055, 1121, 1056, 1057, 1135, 1145}) texts.push_back(view().panels()->label(id)->text());
        return texts;
    }
    // The set's description, sizes and checksums and the file panel as loaded.
    void expectLoadedSet(const LoadedSet& set)
    {
        const Context::CFileContext& now = view().engine()->contextForHandOver().file;
        const Context::CFileContext& loaded = set.file;
        EXPECT_TRUE(now.nand_UsePartitionFile);
        EXPECT_EQ(now.nand_partitionFile, loaded.nand_partitionFile);
        EXPECT_EQ(now.nand_partitionCount, loaded.nand_partitionCount);
        EXPECT_EQ(now.nand_imageCount, loaded.nand_imageCount);
        EXPECT_EQ(now.nand_imageNames, loaded.nand_imageNames);
        EXPECT_EQ(now.nand_startBlock, loaded.nand_startBlock);
        EXPECT_EQ(now.nand_blockCount, loaded.nand_blockCount);
        EXPECT_EQ(now.nand_endBlock, loaded.nand_endBlock);
        EXPECT_EQ(now.nand_SpareAreaUseFile, loaded.nand_SpareAreaUseFile);
        EXPECT_EQ(now.LastLoadedFileFormat, loaded.LastLoadedFileFormat);
        EXPECT_EQ(now.nand_size, loaded.nand_size);
        EXPECT_EQ(now.nand_checksum, loaded.nand_checksum);
        EXPECT_EQ(now.nand_crc32, loaded.nand_crc32);
        EXPECT_EQ(now.nand_checksumPadded, loaded.nand_checksumPadded);
        EXPECT_EQ(now.nand_crc32Padded, loaded.nand_crc32Padded);
        EXPECT_EQ(filePanel(), set.panel);
    }
    // The next Program writes all three partitions from the file and leaves block 11.
    void expectProgramWritesEveryPartition(const LoadedSet& set)
    {
        log().ResetLog();
        toolbar(ID_PROGRAM);
        EXPECT_TRUE(view().engine()->status().result);
        for (int n = 1; n <= 3; ++n)
            EXPECT_TRUE(anyRowContains(QStringLiteral("Image %1 Programming OK.").arg(n))) << n;
        const memory::memory_id& chip = set.chip;
        const uint32_t mainBlock = chip.BlockSizeInByte, pages = chip.BlockSizeInByte / chip.PageSizeInByte;
        const uint32_t rawPage = chip.PageSizeInByte + chip.SpareSizeInByte;
        const std::vector<uint8_t> content = programmer().chipContent(0);
        for (uint32_t block = 0; block < 16; ++block) {
            const bool partitioned = block != 11;
            for (uint32_t p = 0; p < pages; ++p) {
                const size_t at = size_t(block * pages + p) * rawPage;
                ASSERT_LE(at + chip.PageSizeInByte, content.size());
                const auto main = content.begin() + std::ptrdiff_t(at);
                const bool holdsFile = std::equal(
                    main, main + chip.PageSizeInByte,
                    set.image.begin() + std::ptrdiff_t(size_t(block) * mainBlock + size_t(p) * chip.PageSizeInByte));
                const bool erased = std::all_of(main, main + chip.PageSizeInByte, [](uint8_t b) { return b == 0xFF; });
                ASSERT_TRUE(partitioned ? holdsFile : erased) << "block " << block << " page " << p;
            }
        }
    }
};

// The batch page set to a range update from 0x10000, the Program settings to a
// partial program from 0x20000, a boot block below 0x10000 that the batch keeps.
// Every batch writes the image at 0x10000 and keeps the boot block, whichever
// command ran last (none with fresh preferences, a toolbar Program, an Auto and then
// a Program) and however it starts, and a toolbar Verify after it checks what the
// batch wrote there; a Program writes at 0x20000, and a Verify after it checks what
// it wrote there.
TEST_F(CommandSettings, EveryBatchWritesWhereTheBatchSettingsSayHoweverItStarts)
{
    constexpr uint32_t kBatchStart = 0x10000, kProgramStart = 0x20000, kImage = 0x10000;
    start(ZellBench());
    detect();
    const std::vector<uint8_t> image = Counting(kImage, 3);
    const std::vector<uint8_t> boot = Counting(kBatchStart, 0x41);
    loadImage(writeFile("image.bin", image));
    ASSERT_TRUE(view().engine()->applySettings([&](Context::CKovaContext& c) {
        c.Batch_SelectedOption = 3;  // range update
        c.Batch_PartialProgram = true;
        c.Batch_CustomizedAddrFrom = kBatchStart;
        c.Batch_CustomizedDataLength = kImage;
        c.Batch_VerifyAfterCompletion = true;
        c.Batch_IdentifyBeforeOperation = false;
        c.Batch_ReloadFile = false;
        c.Prog_PartialProgram = true;
        c.Prog_CustomizedAddrFrom = kProgramStart;
        c.Prog_CustomizedDataLength = kImage;
    }));
    auto freshChip = [&] {
        programmer().withChip(0, [&](emu::MemoryChip* chip) {
            const std::span<uint8_t> content = chip->content();
            std::fill(content.begin(), content.end(), 0xFF);
            std::copy(boot.begin(), boot.end(), content.begin());
        });
    };
    auto programAndVerify = [&] {
        toolbar(ID_PROGRAM);
        ASSERT_TRUE(view().engine()->status().result);
        ASSERT_TRUE(Holds(programmer().chipContent(0), kProgramStart, image)) << "Program writes at 0x20000";
        toolbar(ID_VERIFY);
        EXPECT_TRUE(view().engine()->status().result) << "Verify checks what Program wrote";
    };
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> batch;
    };
    const std::function<void()> none = [] {};
    const std::function<void()> autoThenProgram = [&] {
        toolbar(ID_AUTO);
        programAndVerify();
    };
    const std::function<void()> viaToolbar = [&] { toolbar(ID_AUTO); };
    const std::function<void()> viaButton = [&] { startButton(); };
    const Case cases[] = {
        {"fresh preferences, start button", none, viaButton},
        {"fresh preferences, toolbar", none, viaToolbar},
        {"after a Program, start button", programAndVerify, viaButton},
        {"after a Program, toolbar", programAndVerify, viaToolbar},
        {"after an Auto and a Program, start button", autoThenProgram, viaButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh preferences name no command.
        ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& ctx) { ctx.runtime.InvokeFrom = 0; }));
        freshChip();
        c.before();
        freshChip();
        log().ResetLog();
        c.batch();
        EXPECT_TRUE(view().engine()->status().result);
        EXPECT_TRUE(anyRowContains(QStringLiteral("Verify OK.")));
        const std::vector<uint8_t> content = programmer().chipContent(0);
        EXPECT_TRUE(Holds(content, 0, boot)) << "the boot block below 0x10000 is kept";
        EXPECT_TRUE(Holds(content, kBatchStart, image)) << "the image lands at 0x10000";

        toolbar(ID_VERIFY);
        EXPECT_TRUE(view().engine()->status().result) << "a Verify after the batch checks what the batch wrote";
        programmer().withChip(0, [&](emu::MemoryChip* chip) { chip->content()[kBatchStart + 5] ^= 0x01; });
        toolbar(ID_VERIFY);
        EXPECT_FALSE(view().engine()->status().result) << "a Verify after the batch checks the batch's range";
    }
}

// A batch that keeps a lock range: the chip, where the batch writes the image and
// how long it is, the lock range, the line that says how the batch updates the chip
// (by erase segments, or for a chip of 64 KiB through a whole-chip erase), bytes
// whose change a Verify after the batch finds (kept ones and written ones) and bytes
// it does not compare (outside the batch's range).
struct LockCase {
    const char* name;
    const char* chip;
    uint32_t chipSize, start, imageSize, lockStart, lockLength;
    const char* updateLine;
    std::vector<uint32_t> checked, notCompared;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class KeptLockRange : public CommandSettings, public ::testing::WithParamInterface<LockCase> {
protected:
    // The chip of the row with random old content, a random image loaded, the batch
    // set to keep the lock range and verify.
    void SetUp() override
    {
        CommandSettings::SetUp();
        const LockCase& c = GetParam();
        start("time_scale = 0\n[programmer]\nmodel = Zell\nfirmware = 7.2.8\n[chip app1]\ntype = " +
              std::string(c.chip) + "\n");
        detect();
        ASSERT_EQ(view().engine()->status().programmers.front().chip.ChipSizeInByte, c.chipSize);
        old_ = RandomBytes(c.chipSize, 1);
        image_ = RandomBytes(c.imageSize, 2);
        imagePath_ = writeFile("image.bin", image_);
        loadImage(imagePath_);
        const bool partial = c.start != 0;
        ASSERT_TRUE(view().engine()->applySettings([&](Context::CKovaContext& ctx) {
            ctx.Batch_SelectedOption = 4;  // update, keeping the lock range
            ctx.LockStartFrom = c.lockStart;
            ctx.LockLength = c.lockLength;
            ctx.Batch_PartialProgram = ctx.Prog_PartialProgram = partial;
            ctx.Batch_CustomizedAddrFrom = ctx.Prog_CustomizedAddrFrom = c.start;
            ctx.Batch_CustomizedDataLength = ctx.Prog_CustomizedDataLength = c.imageSize;
            ctx.Batch_VerifyAfterCompletion = true;
            ctx.Batch_IdentifyBeforeOperation = false;
            ctx.Batch_ReloadFile = false;
        }));
        keptStart_ = std::max(c.lockStart, c.start);
        keptEnd_ = std::min(c.lockStart + c.lockLength, c.start + c.imageSize);
        expected_ = old_;
        std::copy(image_.begin(), image_.end(), expected_.begin() + c.start);
        std::copy(old_.begin() + keptStart_, old_.begin() + keptEnd_, expected_.begin() + keptStart_);
    }

    // The chip holds its old content; the batch runs (toolbar) and its outcome is given.
    bool batchOverOldContent()
    {
        programmer().withChip(
            0, [&](emu::MemoryChip* chip) { std::copy(old_.begin(), old_.end(), chip->content().begin()); });
        log().ResetLog();
        toolbar(ID_AUTO);
        return view().engine()->status().result;
    }
    // The batch passes, with the chip's old bytes in the lock range and the image around.
    void passingBatch()
    {
        ASSERT_TRUE(batchOverOldContent());
        ASSERT_TRUE(anyRowContains(QStringLiteral("Verify OK.")));
        ASSERT_TRUE(programmer().chipContent(0) == expected_) << "old bytes in the lock range, the image around";
    }
    bool verify()
    {
        toolbar(ID_VERIFY);
        return view().engine()->status().result;
    }
    // The toolbar Verify's outcome with one byte of the chip changed (and then put back).
    bool verifyWithChanged(uint32_t at)
    {
        programmer().withChip(0, [&](emu::MemoryChip* chip) { chip->content()[at] ^= 0x01; });
        const bool R = verify();
        programmer().withChip(0, [&](emu::MemoryChip* chip) { chip->content()[at] ^= 0x01; });
        return R;
    }
    // The chip's byte at `at` changes once the batch has written and before its
    // verify reads it: at the first bulk read over it after a bulk write.
    void changeBeforeTheVerifyReads(uint32_t at)
    {
        emu::MemoryChip* chip = programmer().chip(0);
        auto written = std::make_shared<bool>(false);
        programmer().setTraceConsumer([chip, at, written](const emu::TraceEntry& e) {
            if (e.kind != emu::TraceEntry::Kind::Setup) return;
            if (e.request == wire::kNorWrite) *written = true;
            const auto read = e.request == wire::kNorRead ? wire::NorReadSetup::decode(e.headBytes()) : std::nullopt;
            if (read && at >= read->start && at < read->end && std::exchange(*written, false))
                chip->content()[at] ^= 0x01;
        });
    }

    // A change of the settings that chose the lock range, and the change back.
    struct SettingChange {
        const char* name;
        std::function<void(Context::CKovaContext&)> change, back;
    };
    std::vector<SettingChange> settingChanges() const
    {
        const LockCase& c = GetParam();
        return {{"the option turned off", [](Context::CKovaContext& x) { x.Batch_SelectedOption = 3; },
                 [](Context::CKovaContext& x) { x.Batch_SelectedOption = 4; }},
                {"the lock range moved", [&c](Context::CKovaContext& x) { x.LockStartFrom = c.lockStart + 1; },
                 [&c](Context::CKovaContext& x) { x.LockStartFrom = c.lockStart; }},
                {"the lock range shortened", [&c](Context::CKovaContext& x) { x.LockLength = c.lockLength - 1; },
                 [&c](Context::CKovaContext& x) { x.LockLength = c.lockLength; }}};
    }
    void apply(const std::function<void(Context::CKovaContext&)>& change)
    {
        ASSERT_TRUE(view().engine()->applySettings(change));
    }

    std::vector<uint8_t> old_, image_, expected_;
    std::u16string imagePath_;
    uint32_t keptStart_ = 0, keptEnd_ = 0;
};

// A batch over a chip with random old content that writes a random image and keeps
// the lock range (a serial number, a calibration block), its verify on. A kept byte
// that changes after the update wrote it back (a weak cell, a misread before the
// erase) fails the batch's own verify. Without that the batch passes, the lock range
// holds the chip's old bytes and every other byte of the batch's range the image; a
// toolbar Verify after it passes and fails with any byte changed, kept or written,
// while bytes outside the batch's range are not compared. After an erase and a
// Program, which write the range too, the Verify checks the image there.
TEST_P(KeptLockRange, TheBatchAndTheVerifyAfterItCheckTheKeptBytesAgainstWhatTheChipHeld)
{
    const LockCase& c = GetParam();
    for (const uint32_t at : {keptStart_, keptEnd_ - 1}) {
        changeBeforeTheVerifyReads(at);
        EXPECT_FALSE(batchOverOldContent()) << "kept byte changed at " << std::hex << at;
        programmer().setTraceConsumer({});
        EXPECT_EQ(programmer().chipContent(0)[at], old_[at] ^ 0x01) << "changed after the write-back";
        EXPECT_TRUE(anyRowContains(QStringLiteral("Error: Verify Failed.")));
        EXPECT_FALSE(anyRowContains(QStringLiteral("Verify OK.")));
    }

    ASSERT_NO_FATAL_FAILURE(passingBatch());
    EXPECT_TRUE(anyRowContains(QString::fromUtf8(c.updateLine)));
    EXPECT_TRUE(verify()) << "a Verify after the batch checks what the batch wrote and kept";
    for (const uint32_t at : c.checked) EXPECT_FALSE(verifyWithChanged(at)) << "changed at " << std::hex << at;
    for (const uint32_t at : c.notCompared) EXPECT_TRUE(verifyWithChanged(at)) << "changed at " << std::hex << at;

    toolbar(ID_ERASE);
    toolbar(ID_PROGRAM);
    ASSERT_TRUE(view().engine()->status().result);
    EXPECT_TRUE(verify()) << "after a Program the Verify checks the image in the lock range";
    EXPECT_FALSE(verifyWithChanged(keptStart_));
}

// What the batch kept belongs to the chip and image it wrote and to the settings
// that chose the range: after a detection, a chip choice, an image load or a change
// of the batch option or the lock range, a Verify compares the whole image, so it
// fails on the old bytes the batch kept and passes once the image is there too.
TEST_P(KeptLockRange, AfterADetectionAnImageLoadOrASettingChangeAVerifyComparesTheWholeImage)
{
    const LockCase& c = GetParam();
    struct Step {
        const char* name;
        std::function<void()> drop, undo;
    };
    const std::function<void()> nothing = [] {};
    std::vector<Step> steps = {
        {"a detection", [&] { detect(); }, nothing},
        {"a chip choice",
         [&] {
             const memory::memory_id chip = view().engine()->status().programmers.front().chip;
             ASSERT_TRUE(view().engine()->chooseChip(chip));
         },
         nothing},
        {"an image load (the same file)", [&] { loadImage(imagePath_); }, nothing},
    };
    for (const SettingChange& setting : settingChanges())
        steps.push_back({setting.name, [&, setting] { apply(setting.change); }, [&, setting] { apply(setting.back); }});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_NO_FATAL_FAILURE(passingBatch());
        ASSERT_TRUE(verify());
        step.drop();
        EXPECT_FALSE(verify()) << "the old bytes in the lock range are not the image";
        programmer().withChip(0, [&](emu::MemoryChip* chip) {
            std::copy(image_.begin() + (keptStart_ - c.start), image_.begin() + (keptEnd_ - c.start),
                      chip->content().begin() + keptStart_);
        });
        EXPECT_TRUE(verify()) << "the image everywhere";
        step.undo();
    }
}

// A Verify under other settings compares the whole image but leaves what the batch
// kept: with the settings set back, a Verify compares the kept bytes with the copy
// again, passes on the chip the batch wrote and fails with a kept byte changed.
TEST_P(KeptLockRange, AVerifyUnderOtherSettingsLeavesTheCopyForTheSettingsThatKeptIt)
{
    for (const SettingChange& setting : settingChanges()) {
        SCOPED_TRACE(setting.name);
        ASSERT_NO_FATAL_FAILURE(passingBatch());
        apply(setting.change);
        EXPECT_FALSE(verify()) << "the old bytes in the lock range are not the image";
        apply(setting.back);
        EXPECT_TRUE(verify()) << "the kept bytes compared with the copy again";
        EXPECT_FALSE(verifyWithChanged(keptStart_));
        EXPECT_FALSE(verifyWithChanged(keptEnd_ - 1));
    }
}

const LockCase kLockCases[] = {
    {"BySegments",
     "W25Q32JV-IQ",
     0x400000,
     0,
     0x400000,
     0x200000,
     0x10000,
     "segments(64KB each) in total need to be updated.",
     {0x200000, 0x20FFFF, 0, 0x1FFFFF, 0x210000, 0x3FFFFF},
     {}},
    // A serial number inside one erase segment, and one across two.
    {"ASerialNumberInsideASegment",
     "W25Q32JV-IQ",
     0x400000,
     0,
     0x400000,
     0x200010,
     0x20,
     "segments(64KB each) in total need to be updated.",
     {0x200010, 0x20002F, 0x20000F, 0x200030},
     {}},
    {"ASerialNumberAcrossASegmentBoundary",
     "W25Q32JV-IQ",
     0x400000,
     0,
     0x400000,
     0x20FFF0,
     0x20,
     "segments(64KB each) in total need to be updated.",
     {0x20FFF0, 0x20FFFF, 0x210000, 0x21000F, 0x20FFEF, 0x210010},
     {}},
    {"ThroughAWholeChipErase",
     "W25X05CL",
     0x10000,
     0,
     0x10000,
     0x8000,
     0x1000,
     "Chip Not blank, Erase first",
     {0x8000, 0x8FFF, 0, 0x7FFF, 0x9000, 0xFFFF},
     {}},
    {"ASerialNumberThroughAWholeChipErase",
     "W25X05CL",
     0x10000,
     0,
     0x10000,
     0x8010,
     0x20,
     "Chip Not blank, Erase first",
     {0x8010, 0x802F, 0x800F, 0x8030},
     {}},
    // The lock range begins before the batch's range: its part inside is kept.
    {"AcrossTheStartOfTheBatchRange",
     "W25Q32JV-IQ",
     0x400000,
     0x180000,
     0x100000,
     0x170000,
     0x20000,
     "segments(64KB each) in total need to be updated.",
     {0x180000, 0x18FFFF, 0x190000, 0x27FFFF},
     {0x17FFFF, 0x280000}},
};

INSTANTIATE_TEST_SUITE_P(Table, KeptLockRange, ::testing::ValuesIn(kLockCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// A batch that also updates application memory 2 with its own image keeps each
// memory's lock range with that memory's bytes, and verifies each; a Verify after
// it checks memory 1 with what the batch kept of memory 1.
TEST_F(CommandSettings, EachMemoryOfABatchKeepsItsOwnLockRangeForItsVerify)
{
    constexpr uint32_t kSize = 0x10000, kLockStart = 0x8010, kLockLength = 0x20;
    start("time_scale = 0\n[programmer]\nmodel = Zell\nfirmware = 7.2.8\n[chip app1]\ntype = W25X05CL\n"
          "[chip app2]\ntype = W25X05CL\n");
    detect();
    const std::vector<uint8_t> old1 = RandomBytes(kSize, 1), image1 = RandomBytes(kSize, 2);
    const std::vector<uint8_t> old2 = RandomBytes(kSize, 3), image2 = RandomBytes(kSize, 4);
    loadImage(writeFile("first.bin", image1));
    const std::u16string second = writeFile("second.bin", image2);
    ASSERT_TRUE(view().engine()->applySettings([&](Context::CKovaContext& ctx) {
        ctx.Batch_SelectedOption = 4;
        ctx.LockStartFrom = kLockStart;
        ctx.LockLength = kLockLength;
        ctx.Batch_EnableUpdateMemory2 = true;
        ctx.LastSecondFile = second;
        ctx.Batch_VerifyAfterCompletion = true;
        ctx.Batch_IdentifyBeforeOperation = false;
        ctx.Batch_ReloadFile = false;
    }));
    const std::pair<int, const std::vector<uint8_t>*> memories[] = {{0, &old1}, {2, &old2}};
    for (const auto& [slot, old] : memories)
        programmer().withChip(
            slot, [old](emu::MemoryChip* chip) { std::copy(old->begin(), old->end(), chip->content().begin()); });
    log().ResetLog();

    toolbar(ID_AUTO);
    EXPECT_TRUE(view().engine()->status().result);
    const std::vector<QString> lines = rows();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QString& l) { return l.contains(QStringLiteral("Verify OK.")); }),
              2);
    auto keeping = [&](std::vector<uint8_t> content, const std::vector<uint8_t>& old) {
        std::copy(old.begin() + kLockStart, old.begin() + kLockStart + kLockLength, content.begin() + kLockStart);
        return content;
    };
    EXPECT_TRUE(programmer().chipContent(0) == keeping(image1, old1));
    EXPECT_TRUE(programmer().chipContent(2) == keeping(image2, old2));

    toolbar(ID_VERIFY);
    EXPECT_TRUE(view().engine()->status().result) << "memory 1 against its image and its own kept bytes";
    programmer().withChip(0, [](emu::MemoryChip* chip) { chip->content()[kLockStart] ^= 0x01; });
    toolbar(ID_VERIFY);
    EXPECT_FALSE(view().engine()->status().result) << "a kept byte of memory 1 changed";
}

// A partition-table set on an MT29F1G01ABAFD (blocks 0-3, 4-10 and 12-15 of one
// image file). "Load File" and the hex viewer's "Open ..." are cancelled from each
// page, by its Cancel button, Escape or the close button, after edits: the loaded
// set and the file panel stay as they were, and the next Program writes every
// partition's blocks from the file.
TEST_F(CommandSettings, ACancelledNandImageDialogLeavesTheLoadedSet)
{
    LoadedSet set;
    ASSERT_NO_FATAL_FAILURE(loadPartitionSet(set));
    const uint32_t mainBlock = set.chip.BlockSizeInByte;
    const std::string otherCsv = "0;0;1\n";
    const QString otherTable = QString::fromStdU16String(writeFile("other.csv", {otherCsv.begin(), otherCsv.end()}));
    const QString otherImage = QString::fromStdU16String(writeFile("other.bin", Counting(2 * size_t(mainBlock), 9)));

    // The NAND image dialog in custom mode with another image chosen: Next leads to
    // the bad-block page.
    auto custom = [&](QDialog& page) {
        auto& dialog = dynamic_cast<ui::NandImageDialog&>(page);
        dialog.setPartitionMode(false);
        dialog.filePage()->chooseImageFile(otherImage);
    };
    // Partition mode with another table: Next leads to the partition-table page.
    auto partition = [&](QDialog& page) {
        auto& dialog = dynamic_cast<ui::NandImageDialog&>(page);
        dialog.setPartitionMode(true);
        dialog.partitionPathCombo()->setEditText(otherTable);
    };
    // Answers the pages: the first page set up by `setUp`, Next pressed, the page
    // `cancelledPage` (0 the dialog, 1 the page after it, 2 the bad-block page after
    // the partition page) cancelled by `cancel`; a page left by Cancel returns to
    // the dialog, which is then cancelled by `cancel` too.
    struct Scenario {
        const char* name;
        std::function<void(QDialog&)> setUp;
        int cancelledPage;
        Cancel cancel;
    };
    const Scenario scenarios[] = {
        {"the dialog's Cancel button after edits", custom, 0, CancelButton},
        {"Escape in the dialog", partition, 0, EscapeKey},
        {"the dialog's close button", custom, 0, CloseButton},
        {"Cancel on the partition-table page", partition, 1, CancelButton},
        {"Escape on the partition-table page", partition, 1, EscapeKey},
        {"Cancel on the bad-block page after the partition page", partition, 2, CancelButton},
        {"the close button of the bad-block page in custom mode", custom, 1, CloseButton},
    };
    auto answer = [&](const Scenario& s) {
        return [&, s](QDialog& page) -> int {
            if (auto* partitions = qobject_cast<ui::PartitionTablePage*>(&page)) {
                if (s.cancelledPage == 1) return s.cancel(page);
                partitions->imagePathCombo()->setEditText(otherImage);
                partitions->next();
                return partitions->result();
            }
            if (qobject_cast<ui::BadBlockPage*>(&page)) return s.cancel(page);
            if (auto* viewer = qobject_cast<ui::HexViewer*>(&page)) {
                viewer->openImage();
                return int(QDialog::Rejected);
            }
            s.setUp(page);
            if (s.cancelledPage > 0) {
                dynamic_cast<ui::NandImageDialog&>(page).nextPage();
                EXPECT_NE(page.result(), int(QDialog::Accepted)) << "a page after the dialog was cancelled";
            }
            return s.cancel(page);
        };
    };
    for (const int command : {ID_LOAD_FILE, ID_HEX_EDIT}) {
        for (const Scenario& s : scenarios) {
            SCOPED_TRACE(std::string(command == ID_LOAD_FILE ? "Load File: " : "hex viewer: ") + s.name);
            dialogsRun_.clear();
            onDialog_ = answer(s);
            view().OnCommand(command);
            onDialog_ = nullptr;
            EXPECT_GE(dialogsRun_.size(), size_t(s.cancelledPage + (command == ID_HEX_EDIT ? 2 : 1)));
            EXPECT_FALSE(view().commandTimerActive(ID_LOAD_FILE)) << "nothing is loaded";
            settle();
            expectLoadedSet(set);
        }
    }
    expectProgramWritesEveryPartition(set);
}

// A serial-flash image loaded with the dialog's usual options, then "Load File" and
// the hex viewer's "Open ..." with truncate, zero blank and Intel HEX chosen for a
// file that cannot be loaded: the loaded image keeps its options, path, size and
// checksums, the file panel stays, and the next Program writes the loaded image.
TEST_F(CommandSettings, AnImageLoadThatFailsAfterOkKeepsTheLoadedImagesOptions)
{
    start(ZellBench());
    detect();
    const std::vector<uint8_t> image = Counting(0x3000, 1);
    loadImage(writeFile("image.bin", image));
    ASSERT_TRUE(view().engine()->status().result);
    const Context::CKovaContext& ctx = view().engine()->contextForHandOver();
    const engine::ImageOptions options = engine::ImageOptions::Of(ctx);
    const Context::CFileContext loaded = ctx.file;
    ASSERT_FALSE(loaded.TruncateToFit);
    const std::vector<QString> shown = filePanel();

    const struct {
        const char* name;
        std::u16string path;
    } failures[] = {
        {"a file that is not there", (root_ / "work" / "gone.hex").u16string()},
        {"an empty file", writeFile("empty.hex", {})},
    };
    for (const int command : {ID_LOAD_FILE, ID_HEX_EDIT}) {
        for (const auto& f : failures) {
            SCOPED_TRACE(std::string(command == ID_LOAD_FILE ? "Load File: " : "hex viewer: ") + f.name);
            onDialog_ = [&](QDialog& page) -> int {
                if (auto* viewer = qobject_cast<ui::HexViewer*>(&page)) {
                    viewer->openImage();
                    settle();
                    viewer->onTimer(ui::HexViewer::kOpenTimer);
                    return int(QDialog::Rejected);
                }
                auto& loader = dynamic_cast<CImageFileLoader&>(page);
                loader.truncate()->setChecked(true);
                loader.fillZero()->setChecked(true);
                int followed = 0;
                return AnswerLoadFile(page, f.path, 1171, followed);
            };
            view().OnCommand(command);
            onDialog_ = nullptr;
            settle();
            if (command == ID_LOAD_FILE) view().OnCommandTimer(ID_LOAD_FILE);
            EXPECT_FALSE(view().engine()->status().result) << "the load failed";
            EXPECT_EQ(engine::ImageOptions::Of(ctx), options);
            EXPECT_EQ(ctx.file.size, loaded.size);
            EXPECT_EQ(ctx.file.checksum, loaded.checksum);
            EXPECT_EQ(ctx.file.crc32ChipSize, loaded.crc32ChipSize);
            EXPECT_EQ(ctx.file.CurrentFileInBuffer, loaded.CurrentFileInBuffer);
            EXPECT_EQ(filePanel(), shown);
        }
    }

    log().ResetLog();
    toolbar(ID_PROGRAM);
    EXPECT_TRUE(view().engine()->status().result);
    EXPECT_TRUE(Holds(programmer().chipContent(0), 0, image));
}

// "Load File" over a loaded serial-flash image, its dialog cancelled after another
// file was typed: the file panel goes on showing the loaded image, upright, and so
// after a Program, which writes that image.
TEST_F(CommandSettings, ACancelledImageDialogLeavesTheLoadedImageShown)
{
    start(ZellBench());
    detect();
    const std::vector<uint8_t> image = Counting(0x3000, 1);
    loadImage(writeFile("image.bin", image));
    const std::vector<QString> shown = filePanel();
    ASSERT_EQ(shown.front(), QStringLiteral("image.bin"));
    const QString other = QString::fromStdU16String(writeFile("other.bin", Counting(0x1000, 4)));
    onDialog_ = [&](QDialog& page) {
        auto& loader = dynamic_cast<CImageFileLoader&>(page);
        loader.pathCombo()->setEditText(other);
        loader.OnPathEdited(other);
        loader.reject();
        return loader.result();
    };
    dialogsRun_.clear();
    view().OnCommand(ID_LOAD_FILE);
    onDialog_ = nullptr;
    ASSERT_EQ(dialogsRun_.size(), 1u);
    EXPECT_FALSE(view().commandTimerActive(ID_LOAD_FILE)) << "nothing is loaded";
    EXPECT_EQ(filePanel(), shown);
    EXPECT_FALSE(view().fileNameLabel()->font().italic());

    toolbar(ID_PROGRAM);
    EXPECT_TRUE(view().engine()->status().result);
    EXPECT_TRUE(Holds(programmer().chipContent(0), 0, image));
    EXPECT_EQ(filePanel(), shown);
    EXPECT_FALSE(view().fileNameLabel()->font().italic());
}

// "Load File" and the hex viewer's "Open ..." over a loaded partition-table set, with
// OK on every page and a load that then fails: the log names the file and says why
// beneath it, the description, sizes, checksums and file panel stay the loaded
// set's, and the next Program writes every partition.
TEST_F(CommandSettings, ANandLoadThatFailsAfterOkLeavesTheLoadedSet)
{
    LoadedSet set;
    ASSERT_NO_FATAL_FAILURE(loadPartitionSet(set));
    const memory::memory_id& chip = set.chip;
    const uint64_t rawBlock =
        uint64_t(chip.BlockSizeInByte / chip.PageSizeInByte) * (chip.PageSizeInByte + chip.SpareSizeInByte);
    const uint64_t chipBlocks = chip.ChipSizeInByte / rawBlock;
    // A file of `length` bytes that the test need not write (a hole reads as zeros).
    auto sized = [&](const std::string& name, uint64_t length) {
        const std::u16string path = writeFile(name, {});
        std::filesystem::resize_file(std::filesystem::path(path), length);
        return QString::fromStdU16String(path);
    };
    const std::string csv = "0;1;2\n";
    const QString table = QString::fromStdU16String(writeFile("one.csv", {csv.begin(), csv.end()}));
    const QString empty = sized("empty.bin", 0);
    const QString larger = sized("larger.bin", (chipBlocks + 1) * rawBlock);
    const QString raw = sized("raw.bin", chipBlocks * rawBlock);
    const QString chipBlocksText = QString::number(chipBlocks);

    // What becomes of the image file between its choice and Finish.
    enum class BeforeFinish { Kept, Removed, ReplacedByAFolder };
    struct Failure {
        const char* name;
        bool partitionMode;
        QString file;        // the image file (partition mode: the one the table cuts)
        bool spare;          // the file carries the spare areas
        QString blockCount;  // typed over the count the file gives, when not empty
        BeforeFinish beforeFinish;
        QString reason;  // the line beneath "Error: Failed to open file: " and the file
    };
    const QString notThere = QStringLiteral("Cannot open the file: No such file or directory.");
    const QString notAFile = QStringLiteral("Cannot read the file.");
    const QString tooLarge = QStringLiteral("File size larger than chip size.");
    const Failure failures[] = {
        {"a file removed before Finish", false, {}, false, {}, BeforeFinish::Removed, notThere},
        {"the partitions' file removed before Finish", true, {}, false, {}, BeforeFinish::Removed, notThere},
        {"a file replaced by a folder before Finish", false, {}, false, {}, BeforeFinish::ReplacedByAFolder, notAFile},
        {"an empty file", false, empty, false, {}, BeforeFinish::Kept, QStringLiteral("The file is empty.")},
        {"a raw image larger than the chip", false, larger, true, chipBlocksText, BeforeFinish::Kept, tooLarge},
        {"a raw image of the chip with the spare area unticked", false, raw, false, chipBlocksText, BeforeFinish::Kept,
         tooLarge},
    };
    auto answer = [&](const Failure& f, const QString& file) {
        return [&, file](QDialog& page) -> int {
            if (auto* viewer = qobject_cast<ui::HexViewer*>(&page)) {
                viewer->openImage();
                settle();
                viewer->onTimer(ui::HexViewer::kOpenTimer);
                return int(QDialog::Rejected);
            }
            if (auto* partitions = qobject_cast<ui::PartitionTablePage*>(&page)) {
                partitions->imagePathCombo()->setEditText(file);
                partitions->next();
                return partitions->result();
            }
            if (auto* bbm = qobject_cast<ui::BadBlockPage*>(&page)) {
                const std::filesystem::path path(file.toStdU16String());
                if (f.beforeFinish != BeforeFinish::Kept) std::filesystem::remove(path);
                if (f.beforeFinish == BeforeFinish::ReplacedByAFolder) std::filesystem::create_directory(path);
                return bbm->finish() ? int(QDialog::Accepted) : 0;
            }
            auto& dialog = dynamic_cast<ui::NandImageDialog&>(page);
            dialog.setPartitionMode(f.partitionMode);
            if (f.partitionMode) {
                dialog.partitionPathCombo()->setEditText(table);
            } else {
                ui::NandFilePage& files = *dialog.filePage();
                if (files.spareCheck()->isChecked() != f.spare) files.spareCheck()->click();
                files.chooseImageFile(file);
                if (!f.blockCount.isEmpty()) {
                    files.blockCountEdit()->selectAll();
                    QTest::keyClicks(files.blockCountEdit(), f.blockCount);
                }
            }
            dialog.nextPage();
            return dialog.result();
        };
    };
    int copy = 0;
    for (const int command : {ID_LOAD_FILE, ID_HEX_EDIT}) {
        for (const Failure& f : failures) {
            SCOPED_TRACE(std::string(command == ID_LOAD_FILE ? "Load File: " : "hex viewer: ") + f.name);
            // A file that goes before Finish is a fresh copy each time.
            const std::string gone = "gone" + std::to_string(++copy) + ".bin";
            const QString file =
                f.beforeFinish != BeforeFinish::Kept
                    ? QString::fromStdU16String(writeFile(gone, Counting(2 * size_t(chip.BlockSizeInByte), 3)))
                    : f.file;
            log().ResetLog();
            // A result the failed load turns (a page that refused would leave it).
            ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) { c.runtime.setResult(true); }));
            onDialog_ = answer(f, file);
            view().OnCommand(command);
            onDialog_ = nullptr;
            settle();
            EXPECT_FALSE(view().engine()->status().result) << "the load failed";
            if (command == ID_LOAD_FILE) {
                // The viewer keeps the engine's messages to the diagnostic log.
                view().OnCommandTimer(ID_LOAD_FILE);
                log().AppendLogLines(engine::TakeMessageLines());
                expectFailureLoggedOnce(std::filesystem::path(file.toStdU16String()), f.reason);
            }
            expectLoadedSet(set);
        }
    }
    expectProgramWritesEveryPartition(set);
}

// A file the NAND image dialog cannot take, typed into its path field before
// "Next page >" or named on the partition page before its "Next >": the box names
// the file with the system's reason beneath, as a failed load gives it, and the
// dialog stays.
TEST_F(CommandSettings, AFileTheNandImageDialogCannotTakeIsNamedWithItsReason)
{
    start("time_scale = 0\n[programmer]\nmodel = Quor\nfirmware = 7.2.8\n[chip app1]\ntype = MT29F1G01ABAFD\n");
    detect();
    ASSERT_TRUE(view().engine()->contextForHandOver().is_NandChip);
    const std::filesystem::path work = root_ / "work";
    writeFile("afile", {1});
    std::filesystem::create_directory(work / "folder.bin");
    const std::string csv = "0;1;2\n";
    const QString table = QString::fromStdU16String(writeFile("one.csv", {csv.begin(), csv.end()}));
    const struct {
        std::filesystem::path file;
        std::u16string reason;
    } files[] = {
        {work / "missing.bin", u"Cannot open the file: No such file or directory."},
        {work / "afile" / "x.bin", u"Cannot open the file: Not a directory."},
        {work / "folder.bin", u"Cannot read the file."},
    };
    for (const bool partitionMode : {false, true}) {
        for (const auto& f : files) {
            SCOPED_TRACE(f.file.string() + (partitionMode ? " on the partition page" : " typed"));
            const QString path = QString::fromStdString(f.file.string());
            prompt_.clear();
            dialogsRun_.clear();
            onDialog_ = [&](QDialog& page) -> int {
                if (auto* partitions = qobject_cast<ui::PartitionTablePage*>(&page)) {
                    partitions->imagePathCombo()->setEditText(path);
                    partitions->next();
                    EXPECT_EQ(partitions->result(), 0) << "the page stays";
                    return int(QDialog::Rejected);
                }
                auto& dialog = dynamic_cast<ui::NandImageDialog&>(page);
                dialog.setPartitionMode(partitionMode);
                if (partitionMode) {
                    dialog.partitionPathCombo()->setEditText(table);
                } else {
                    QLineEdit* typed = dialog.filePage()->pathCombo()->lineEdit();
                    QTest::keyClicks(typed, path);
                    emit typed->editingFinished();  // the field is left for "Next page >"
                }
                dialog.nextPage();
                EXPECT_EQ(dialog.result(), 0) << "the dialog stays";
                return int(QDialog::Rejected);
            };
            view().OnCommand(ID_LOAD_FILE);
            onDialog_ = nullptr;
            ASSERT_FALSE(prompt_.texts().empty());
            EXPECT_EQ(prompt_.texts().front(), u"Error: Failed to open file: " + f.file.u16string() + u"\n" + f.reason);
            EXPECT_FALSE(view().commandTimerActive(ID_LOAD_FILE)) << "nothing is loaded";
        }
    }
}

// The settings sheet worked as a user works it: the supply chosen by hand, another
// voltage and another I/O width clicked on "Miscellaneous Settings" (a Quor's octal
// choice for in-circuit programming also forces the clock), and every page brought
// forward (the batch page clamps its end address as it starts). Cancel, by its
// button, Escape or the close button, leaves the context, the programmer panel and
// the supply the next Verify applies as they were; OK makes the choices take effect.
struct SheetCase {
    const char* name;
    const char* model;
    const char* chip;
    int voltageButton, ioButton;  // on the settings page
    int32_t vcc, chosenVcc;       // as bound, as clicked
    int32_t chosenIoMode, clockAfterOk;
    bool chosenOctalIcp;
    const char *vccText, *chosenVccText, *chosenIoText;
};
class SettingsSheetOnTheWindow : public CommandSettings, public ::testing::WithParamInterface<SheetCase> {};

TEST_P(SettingsSheetOnTheWindow, CancelLeavesTheSupplyAndIoModeAsTheyWereAndOkAppliesThem)
{
    const SheetCase& c = GetParam();
    constexpr uint32_t kFarEnd = 0xFFFFFFF0;
    start(std::string("time_scale = 0\n[programmer]\nmodel = ") + c.model +
          "\nfirmware = 7.2.8\n[chip app1]\ntype = " + c.chip + "\n");
    detect();
    loadImage(writeFile("image.bin", Counting(0x1000, 1)));
    const Context::CKovaContext& ctx = view().engine()->contextForHandOver();
    ASSERT_EQ(ctx.power.Misc_Vcc, c.vcc) << "bound from the chip's voltage";
    ASSERT_TRUE(view().engine()->applySettings([&](Context::CKovaContext& s) {
        s.chip.SPIClock = 5;
        s.Batch_CustomizedAddrEnd = kFarEnd;
    }));
    view().UpdateInfo();
    const QString vccPanel = view().panels()->label(1148)->text();
    const QString ioPanel = view().panels()->label(1235)->text();
    ASSERT_TRUE(vccPanel.startsWith(QString::fromLatin1(c.vccText))) << vccPanel.toStdString();
    ASSERT_EQ(ioPanel, QStringLiteral("Single IO"));

    // Every page brought forward; on the settings page manual selection, then the
    // voltage and the I/O width; then the sheet ended by `end`.
    auto work = [&](const Cancel& end) {
        return [&, end](QDialog& dialog) {
            auto& sheet = dynamic_cast<ui::OptionSheet&>(dialog);
            for (int i = 0; i < sheet.pageCount(); ++i) {
                sheet.showPage(i);
                if (sheet.page(i)->pageTitle() != QStringLiteral("Miscellaneous Settings")) continue;
                for (int id : {22001, c.voltageButton, c.ioButton}) {
                    auto* control = sheet.page(i)->findChild<QAbstractButton*>(QString::number(id));
                    EXPECT_TRUE(control && control->isEnabled()) << id;
                    if (control) control->click();
                }
            }
            return end(dialog);
        };
    };
    // The Vcc codes the next Verify switches the programmer to.
    auto vccOfNextVerify = [&] {
        const size_t seen = programmer().supplyHistory().size();
        toolbar(ID_VERIFY);
        std::vector<uint16_t> codes;
        const std::vector<emu::SupplyChange> history = programmer().supplyHistory();
        for (size_t i = seen; i < history.size(); ++i)
            if (history[i].supply == wire::kSetVcc && history[i].code != 0) codes.push_back(history[i].code);
        return codes;
    };

    const struct {
        const char* name;
        Cancel cancel;
    } cancels[] = {{"Cancel", CancelButton}, {"Escape", EscapeKey}, {"close button", CloseButton}};
    for (const auto& cancel : cancels) {
        SCOPED_TRACE(cancel.name);
        log().ResetLog();
        const uint16_t ioMode = programmer().ioMode(), clock = programmer().spiClock();
        onDialog_ = work(cancel.cancel);
        view().OnCommand(ID_ADVANCED_SETTINGS);
        onDialog_ = nullptr;
        EXPECT_TRUE(hasRow(QStringLiteral("Advanced Settings canceled.")));
        EXPECT_EQ(ctx.power.Misc_Vcc, c.vcc);
        EXPECT_EQ(ctx.power.currentVcc, c.vcc);
        EXPECT_EQ(ctx.chip.Program_IOMode, 0);
        EXPECT_EQ(ctx.chip.SPIClock, 5);
        EXPECT_FALSE(ctx.serialFlash.is_OctalICP);
        EXPECT_EQ(ctx.Batch_CustomizedAddrEnd, kFarEnd) << "the batch page's clamp is put back too";
        EXPECT_EQ(view().panels()->label(1148)->text(), vccPanel);
        EXPECT_EQ(view().panels()->label(1235)->text(), ioPanel);
        EXPECT_EQ(programmer().ioMode(), ioMode);
        EXPECT_EQ(programmer().spiClock(), clock);
        const std::vector<uint16_t> applied = vccOfNextVerify();
        EXPECT_FALSE(applied.empty());
        EXPECT_EQ(std::count(applied.begin(), applied.end(), c.vcc), std::ptrdiff_t(applied.size()));
    }

    onDialog_ = work([](QDialog& dialog) {
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        return dialog.result();
    });
    view().OnCommand(ID_ADVANCED_SETTINGS);
    onDialog_ = nullptr;
    EXPECT_EQ(ctx.power.Misc_Vcc, c.chosenVcc);
    EXPECT_EQ(ctx.power.currentVcc, c.chosenVcc);
    EXPECT_TRUE(ctx.power.Misc_ApplyManualSelectVcc);
    EXPECT_EQ(ctx.chip.Program_IOMode, c.chosenIoMode);
    EXPECT_EQ(ctx.chip.SPIClock, c.clockAfterOk);
    EXPECT_EQ(ctx.serialFlash.is_OctalICP, c.chosenOctalIcp);
    EXPECT_TRUE(view().panels()->label(1148)->text().startsWith(QString::fromLatin1(c.chosenVccText)));
    EXPECT_EQ(view().panels()->label(1235)->text(), QString::fromLatin1(c.chosenIoText));
    const std::vector<uint16_t> applied = vccOfNextVerify();
    EXPECT_FALSE(applied.empty());
    EXPECT_EQ(std::count(applied.begin(), applied.end(), c.chosenVcc), std::ptrdiff_t(applied.size()));
}

INSTANTIATE_TEST_SUITE_P(Models, SettingsSheetOnTheWindow,
                         ::testing::Values(SheetCase{"ZellQuadAt1V8On3V3Chip", "Zell", "W25Q128JV", 22007, 22017, 16,
                                                     18, 3, 5, false, "3.5V", "1.8V", "Quad IO"},
                                           SheetCase{"QuorOctalIcpAt3V5On1V8Chip", "Quor", "MX25UM51245G", 22020, 22028,
                                                     18, 16, 137, 2, true, "1.8V", "3.5V", "Octal IO"}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kova::test
