// A command's settings in the main program never outlive it, against the emulated
// programmer: a batch writes where the batch settings say however it is started and
// whatever command ran before, and a cancelled NAND image dialog leaves the loaded
// set, the file panel and what the next Program writes as they were.
#include <QAction>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>

#include "BadBlockPage.h"
#include "DeskFixture.h"
#include "HexViewer.h"
#include "InfoPanels.h"
#include "Label.h"
#include "NandAnswers.h"
#include "NandFilePage.h"
#include "NandImageDialog.h"
#include "PartitionTablePage.h"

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

// A partition-table set on an MT29F1G01ABAFD (blocks 0-3, 4-10 and 12-15 of one
// image file). "Load File" and the hex viewer's "Open ..." are cancelled from each
// page, by its Cancel button, Escape or the close button, after edits: the loaded
// set and the file panel stay as they were, and the next Program writes every
// partition's blocks from the file.
TEST_F(CommandSettings, ACancelledNandImageDialogLeavesTheLoadedSet)
{
    start("time_scale = 0\n[programmer]\nmodel = Quor\nfirmware = 7.2.8\n[chip app1]\ntype = MT29F1G01ABAFD\n");
    detect();
    ASSERT_TRUE(view().engine()->contextForHandOver().is_NandChip);
    const memory::memory_id chip = view().engine()->status().programmers.front().chip;
    ASSERT_EQ(chip.TypeName, u"MT29F1G01ABAFD");
    ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) { c.chip.ApplyUnProtectBlock = true; }));
    const uint32_t mainBlock = chip.BlockSizeInByte, pages = chip.BlockSizeInByte / chip.PageSizeInByte;
    const uint32_t rawPage = chip.PageSizeInByte + chip.SpareSizeInByte;
    const std::vector<uint8_t> image = Counting(16 * size_t(mainBlock), 5);
    const QString imagePath = QString::fromStdU16String(writeFile("production.bin", image));
    const std::string csv = "0;3;4\n4;10;7\n12;15;4\n";
    const QString table = QString::fromStdU16String(writeFile("table.csv", {csv.begin(), csv.end()}));
    const std::string otherCsv = "0;0;1\n";
    const QString otherTable = QString::fromStdU16String(writeFile("other.csv", {otherCsv.begin(), otherCsv.end()}));
    const QString otherImage = QString::fromStdU16String(writeFile("other.bin", Counting(2 * size_t(mainBlock), 9)));

    // The set loaded through the dialog with OK.
    onDialog_ = [&](QDialog& page) { return AnswerPartitionSet(page, table, imagePath); };
    view().OnCommand(ID_LOAD_FILE);
    onDialog_ = nullptr;
    ASSERT_TRUE(view().commandTimerActive(ID_LOAD_FILE));
    settle();
    view().OnCommandTimer(ID_LOAD_FILE);
    ASSERT_TRUE(view().engine()->status().result);
    const Context::CFileContext loaded = view().engine()->contextForHandOver().file;
    ASSERT_TRUE(loaded.nand_UsePartitionFile);
    ASSERT_EQ(loaded.nand_startBlock, (std::vector<uint32_t>{0, 4, 12}));
    const std::vector<int> panelLabels = {1055, 1121, 1056, 1057, 1135, 1145};
    auto panel = [&] {
        std::vector<QString> texts;
        for (int id : panelLabels) texts.push_back(view().panels()->label(id)->text());
        return texts;
    };
    const std::vector<QString> shown = panel();
    ASSERT_EQ(shown.front(), QStringLiteral("production.bin"));

    // How a page is cancelled (Escape and the close button from an accepted state,
    // so that only they make it a Cancel).
    using Cancel = std::function<int(QDialog&)>;
    const Cancel button = [](QDialog& page) {
        for (QPushButton* b : page.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Cancel")) b->click();
        return page.result();
    };
    const Cancel escape = [](QDialog& page) {
        page.setResult(QDialog::Accepted);
        QTest::keyClick(&page, Qt::Key_Escape);
        return page.result();
    };
    const Cancel closeButton = [](QDialog& page) {
        page.setResult(QDialog::Accepted);
        page.show();
        page.close();
        return page.result();
    };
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
        {"the dialog's Cancel button after edits", custom, 0, button},
        {"Escape in the dialog", partition, 0, escape},
        {"the dialog's close button", custom, 0, closeButton},
        {"Cancel on the partition-table page", partition, 1, button},
        {"Escape on the partition-table page", partition, 1, escape},
        {"Cancel on the bad-block page after the partition page", partition, 2, button},
        {"the close button of the bad-block page in custom mode", custom, 1, closeButton},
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
            const Context::CFileContext& now = view().engine()->contextForHandOver().file;
            EXPECT_TRUE(now.nand_UsePartitionFile);
            EXPECT_EQ(now.nand_partitionFile, loaded.nand_partitionFile);
            EXPECT_EQ(now.nand_partitionCount, loaded.nand_partitionCount);
            EXPECT_EQ(now.nand_imageCount, loaded.nand_imageCount);
            EXPECT_EQ(now.nand_imageNames, loaded.nand_imageNames);
            EXPECT_EQ(now.nand_startBlock, loaded.nand_startBlock);
            EXPECT_EQ(now.nand_blockCount, loaded.nand_blockCount);
            EXPECT_EQ(now.nand_endBlock, loaded.nand_endBlock);
            EXPECT_EQ(now.nand_SpareAreaUseFile, loaded.nand_SpareAreaUseFile);
            EXPECT_EQ(panel(), shown);
        }
    }

    // The next Program writes all three partitions from the file.
    log().ResetLog();
    toolbar(ID_PROGRAM);
    EXPECT_TRUE(view().engine()->status().result);
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(anyRowContains(QStringLiteral("Image %1 Programming OK.").arg(n))) << n;
    const std::vector<uint8_t> content = programmer().chipContent(0);
    for (uint32_t block = 0; block < 16; ++block) {
        const bool partitioned = block != 11;
        for (uint32_t p = 0; p < pages; ++p) {
            const size_t at = size_t(block * pages + p) * rawPage;
            ASSERT_LE(at + chip.PageSizeInByte, content.size());
            const auto main = content.begin() + std::ptrdiff_t(at);
            const bool holdsFile =
                std::equal(main, main + chip.PageSizeInByte,
                           image.begin() + std::ptrdiff_t(size_t(block) * mainBlock + size_t(p) * chip.PageSizeInByte));
            const bool erased = std::all_of(main, main + chip.PageSizeInByte, [](uint8_t b) { return b == 0xFF; });
            ASSERT_TRUE(partitioned ? holdsFile : erased) << "block " << block << " page " << p;
        }
    }
}

}  // namespace
}  // namespace kova::test
