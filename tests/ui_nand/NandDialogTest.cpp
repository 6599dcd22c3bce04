// The NAND image dialog, the partition-table page and the bad-block-management
// page: what they write into the working context and what they refuse.
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

#include "BadBlockPage.h"
#include "FakeEditorServices.h"
#include "NandDialogFixture.h"
#include "NandFilePage.h"
#include "NandImageDialog.h"
#include "OpenNandImageSet.h"
#include "PartitionTablePage.h"
#include "kova/testsupport/FakeEngine.h"

namespace kova::test {
namespace {

using ui::BadBlockPage;
using ui::NandImageDialog;
using ui::PartitionTablePage;

// The trailing "+" tab is included, so a comparison also shows that it is still there and still
// last.
QStringList Tabs(const QTabBar* tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    return texts;
}

// Returns the entries in list order, empty ones included, whatever is selected.
QStringList Items(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
}

// Sends real key events, so validators and the handlers of user edits run, which setText would
// bypass in part. Selecting everything first makes the keys replace the old text. An empty text
// sends no key and leaves the field as it was.
void Type(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// Holds one dialog over the base fixture's context, chip and hooks. Tests prepare the context
// first, then call open, then place images tab by tab. What nextPage runs goes to the runPage
// hook, which answers Rejected unless the test sets onPage_.
class NandImageDialogTest : public NandDialogFixture {
protected:
    NandImageDialog& open()
    {
        // The dialog works on the fixture's own context, so f() shows its edits at once. Opening
        // it starts a new set and discards image names left in the context.
        dialog_ = std::make_unique<NandImageDialog>(*ctx_, chip_, nullptr, hooks_);
        return *dialog_;
    }
    // Chooses `path` for the selected tab, then types block index and count.
    void place(const QString& path, const QString& index = {}, const QString& count = {})
    {
        // Must come before the typing: choosing a file sets the index to 0 and the count from the
        // file's length, and would overwrite both.
        dialog_->filePage()->chooseImageFile(path);
        if (!index.isEmpty()) Type(dialog_->filePage()->blockIndexEdit(), index);
        if (!count.isEmpty()) Type(dialog_->filePage()->blockCountEdit(), count);
    }
    // The "+" tab sits right behind the file tabs, so its index equals their number. Selecting it
    // adds an image, so each call grows the set by one.
    void plus() { dialog_->tabs()->setCurrentIndex(dialog_->fileTabCount()); }

    // As a member of the derived class it is destroyed before the context, chip and hooks it was
    // built with.
    std::unique_ptr<NandImageDialog> dialog_;
};

TEST_F(NandImageDialogTest, OpensWithOneEmptyImageInCustomMode)
{
    // Leftovers of an earlier set. Two names and the partition flag are preset so that the checks
    // below see them being reset rather than merely absent.
    f().nand_UsePartitionFile = true;
    f().nand_imageNames = {u"stale.bin", u"stale2.bin"};
    NandImageDialog& dialog = open();
    EXPECT_EQ(Tabs(dialog.tabs()), (QStringList{"File1", "+"}));
    EXPECT_EQ(f().nand_imageNames, std::vector<std::u16string>{u""}) << "a new set starts empty";
    EXPECT_EQ(f().nand_startBlock.size(), 1u);
    EXPECT_FALSE(f().nand_UsePartitionFile);
    EXPECT_TRUE(dialog.customRadio()->isChecked());
    EXPECT_FALSE(dialog.formatCombo()->isEnabled());
    EXPECT_FALSE(dialog.filePage()->blockIndexEdit()->isEnabled());
    EXPECT_EQ(Items(dialog.formatCombo()), (QStringList{"CSV", "DEF", "MBN"}));
    const QCompleter* completer = dialog.filePage()->pathCombo()->completer();
    ASSERT_NE(completer, nullptr);
    EXPECT_NE(qobject_cast<QFileSystemModel*>(completer->model()), nullptr) << "completed from the file system";

    // Partition mode swaps the usable controls: the format becomes selectable while the tabs and
    // the image path are locked.
    dialog.partitionRadio()->click();
    EXPECT_TRUE(dialog.formatCombo()->isEnabled());
    EXPECT_FALSE(dialog.tabs()->isEnabled());
    EXPECT_FALSE(dialog.filePage()->pathCombo()->isEnabled());
}

TEST_F(NandImageDialogTest, PlusAddsATabBeforeItAndSelectsIt)
{
    NandImageDialog& dialog = open();
    plus();
    plus();
    EXPECT_EQ(Tabs(dialog.tabs()), (QStringList{"File1", "File2", "File3", "+"}));
    // Index 2 is the new File3. The "+" tab that was selected to add it has moved on to index 3.
    EXPECT_EQ(dialog.tabs()->currentIndex(), 2);
    EXPECT_EQ(dialog.filePage()->index(), 2);
    EXPECT_EQ(f().nand_imageCount, 3u);
    // The lists per image must grow together with the count, since one index addresses all of
    // them.
    EXPECT_EQ(f().nand_imageNames.size(), 3u);
    EXPECT_EQ(f().nand_SpareAreaUseFile.size(), 3u);
}

TEST_F(NandImageDialogTest, BlockCountFollowsTheFileLengthAndTheSpareCheck)
{
    NandImageDialog& dialog = open();
    ui::NandFilePage& page = *dialog.filePage();
    // 300 KiB of data bytes: three data blocks, so three raw blocks.
    place(file("a.bin", 300 * 1024));
    EXPECT_EQ(page.blockIndexEdit()->text(), "0");
    // 300 KiB is 307200 bytes. A data block holds 2048 * 64 = 131072 bytes, so the file fills 2.34
    // blocks, rounded up to 3.
    EXPECT_EQ(page.blockCountEdit()->text(), "3");
    EXPECT_EQ(f().nand_blockCount, std::vector<uint32_t>{3});
    EXPECT_EQ(f().nand_imageNames[0], (dir_ / "a.bin").u16string());

    // Two data blocks and a byte take three blocks, but fewer than two raw blocks
    // hold them as a file with spare areas.
    Type(page.blockIndexEdit(), "7");
    EXPECT_EQ(f().nand_startBlock, std::vector<uint32_t>{7}) << "an edit is stored at once";
    place(file("b.bin", 2 * kDataBlock + 1));
    EXPECT_EQ(f().nand_blockCount, std::vector<uint32_t>{3});
    // The new file has put the typed 7 back to 0.
    EXPECT_EQ(f().nand_startBlock, std::vector<uint32_t>{0});
    // The click alone recounts the blocks; the file need not be chosen again. A raw block holds
    // (2048 + 64) * 64 = 135168 bytes, so the 262145 bytes fill 1.94 blocks, rounded up to 2.
    page.spareCheck()->click();
    EXPECT_EQ(f().nand_SpareAreaUseFile, std::vector<bool>{true});
    EXPECT_EQ(f().nand_blockCount, std::vector<uint32_t>{2});
    EXPECT_EQ(page.blockCountEdit()->text(), "2");

    // A file larger than the chip is cut to the chip.
    place(file("big.bin", uint64_t(kBlocks + 3) * kRawBlock));
    // The file has 1027 raw blocks, and would count as still more if measured in data blocks.
    // Either way the limit of 1024 applies.
    EXPECT_EQ(f().nand_blockCount, std::vector<uint32_t>{kBlocks});

    // A file that cannot be read changes nothing.
    place(QString::fromStdString((dir_ / "missing.bin").string()));
    EXPECT_EQ(prompt_.texts().back(), u"Error: Failed to open file: " + (dir_ / "missing.bin").u16string() +
                                          u"\nCannot open the file: No such file or directory.");
    // The name of the last readable file stays, so a failed choice does not leave the set pointing
    // at a missing file.
    EXPECT_EQ(f().nand_imageNames[0], (dir_ / "big.bin").u16string());
}

TEST_F(NandImageDialogTest, OverlappingImagesAreRefusedWithBothNumbers)
{
    NandImageDialog& dialog = open();
    // Takes blocks 0 to 9. The second image is one block long and starts at 9, so the two share
    // exactly one block.
    place(file("a.bin", 10 * kDataBlock), "0", "10");
    plus();
    place(file("b.bin", kDataBlock), "9");
    dialog.nextPage();
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"File1: This  image method is covered with File 2"});
    EXPECT_EQ(pagesRun_, 0);

    // The second tab is still selected after the refusal, so this moves b.bin to block 10, the
    // first one free.
    Type(dialog.filePage()->blockIndexEdit(), "10");
    dialog.nextPage();
    EXPECT_EQ(pagesRun_, 1) << "adjacent images pass";
}

TEST_F(NandImageDialogTest, EmptyTabsAreRemovedAndTheRestRenumbered)
{
    NandImageDialog& dialog = open();
    // Leaves File1 empty. With the two further calls File3 stays empty too, so there is a gap at
    // the front and one in the middle.
    plus();
    place(file("a.bin", kDataBlock), "2");
    plus();
    plus();
    place(file("c.bin", kDataBlock), "5");
    ASSERT_EQ(Tabs(dialog.tabs()), (QStringList{"File1", "File2", "File3", "File4", "+"}));
    dialog.nextPage();
    EXPECT_EQ(Tabs(dialog.tabs()), (QStringList{"File1", "File2", "+"}));
    EXPECT_EQ(f().nand_imageCount, 2u);
    // The remaining images keep their order, and their start blocks move along with the names.
    EXPECT_EQ(f().nand_imageNames, (std::vector<std::u16string>{(dir_ / "a.bin").u16string(),
                                                                (dir_ / "c.bin").u16string()}));
    EXPECT_EQ(f().nand_startBlock, (std::vector<uint32_t>{2, 5}));
    // The bad-block page ran and was rejected, because onPage_ is not set. The dialog therefore
    // stays unaccepted, although the empty tabs are already gone.
    EXPECT_EQ(pagesRun_, 1);
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "the page was not finished";
}

TEST_F(NandImageDialogTest, XRemovesTheSelectedImage)
{
    NandImageDialog& dialog = open();
    dialog.removeImage();
    EXPECT_EQ(Tabs(dialog.tabs()), (QStringList{"File1", "+"})) << "the last image stays";

    place(file("a.bin", kDataBlock), "1");
    plus();
    place(file("b.bin", kDataBlock), "2");
    plus();
    place(file("c.bin", kDataBlock), "3");
    // Selects b.bin, the middle image, so the removal has to close a gap in every list rather than
    // just drop the last entry.
    dialog.tabs()->setCurrentIndex(1);
    dialog.removeImage();
    EXPECT_EQ(Tabs(dialog.tabs()), (QStringList{"File1", "File2", "+"}));
    EXPECT_EQ(f().nand_startBlock, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(f().nand_imageCount, 2u);
    // The selection moves to the tab before the removed one.
    EXPECT_EQ(dialog.tabs()->currentIndex(), 0);
    EXPECT_EQ(dialog.filePage()->blockIndexEdit()->text(), "1") << "the page shows the now selected image";
}

TEST_F(NandImageDialogTest, RefusesAnImageOutsideTheChipAndASetWithoutFiles)
{
    NandImageDialog& dialog = open();
    dialog.nextPage();
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"Please select a file!"});
    // The empty tab is not removed when it is the only one, so the dialog always has an image to
    // edit.
    EXPECT_EQ(Tabs(dialog.tabs()), (QStringList{"File1", "+"}));

    prompt_.clear();
    // The typed count overrides the one block the file needs. Blocks 1020 to 1024 would be used,
    // one past the last block 1023; starting at 1019 the five blocks fit exactly.
    place(file("a.bin", kDataBlock), "1020", "5");
    dialog.nextPage();
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"File1: The image lies beyond the last block of the chip."});
    Type(dialog.filePage()->blockIndexEdit(), "1019");
    dialog.nextPage();
    EXPECT_EQ(pagesRun_, 1) << "blocks 1019 to 1023 are the chip's last";
}

TEST_F(NandImageDialogTest, APassingSetIsRecordedAndEndsWithThePage)
{
    // The recent paths are one string separated by "|", newest first. b.bin is already in it, so
    // that the test can see what happens to a repeated path.
    ctx_->SavedPaths = u"old.bin|" + (dir_ / "b.bin").u16string();
    f().TruncateToFit = true;
    NandImageDialog& dialog = open();
    EXPECT_EQ(Items(dialog.filePage()->pathCombo()).size(), 3) << "an empty entry and the recent paths";
    place(file("a.bin", kDataBlock));
    plus();
    place(file("b.bin", kDataBlock), "4");
    // Accepts only the bad-block page; for another page the 0 means Rejected, and the result check
    // below would fail.
    onPage_ = [](QDialog& page) { return qobject_cast<BadBlockPage*>(&page) ? int(QDialog::Accepted) : 0; };
    dialog.nextPage();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(f().TruncateToFit);
    EXPECT_EQ(f().LastLoadedFileFormat, u"RawBin");
    // The images are recorded in tab order, each going to the front. First a.bin is added, then
    // b.bin moves up from its old place and is not listed twice.
    EXPECT_EQ(ctx_->SavedPaths, (dir_ / "b.bin").u16string() + u"|" + (dir_ / "a.bin").u16string() + u"|old.bin");
}

TEST_F(NandImageDialogTest, PartitionModeReadsTheTableThenRunsItsPage)
{
    NandImageDialog& dialog = open();
    dialog.partitionRadio()->click();
    dialog.nextPage();
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"Please select a partition table file!"});

    const QString csv = file("table.csv", 0);
    // The temporary stream closes at the end of the statement, so the table is on disk before the
    // dialog reads it.
    std::ofstream(csv.toStdString()) << "0;9;10\n10;19;10\n";
    prompt_.clear();
    // The selected format decides how the table is read, not the file's suffix, so the same file
    // fails here and passes as CSV below.
    dialog.formatCombo()->setCurrentIndex(1);  // DEF for a .csv path
    dialog.partitionPathCombo()->setEditText(csv);
    dialog.nextPage();
    EXPECT_EQ(prompt_.texts(), (std::vector<std::u16string>{u"Analysis partition table file failed.",
                                                            u"Partition file failed. Please check the file."}));

    prompt_.clear();
    dialog.formatCombo()->setCurrentIndex(0);
    // A value no table can have; it remains if the page never runs.
    int rows = -1;
    onPage_ = [&rows](QDialog& page) {
        // The cast to a reference throws if the dialog runs some other page, so a wrong page fails
        // the test instead of being misread.
        rows = dynamic_cast<PartitionTablePage&>(page).table()->rowCount();
        return int(QDialog::Accepted);
    };
    dialog.nextPage();
    EXPECT_TRUE(prompt_.texts().empty());
    EXPECT_EQ(rows, 2);
    EXPECT_TRUE(f().nand_UsePartitionFile);
    EXPECT_EQ(f().nand_endBlock, (std::vector<uint32_t>{9, 19}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // Find proposes the format's file name and takes the chosen path.
    dialog.formatCombo()->setCurrentIndex(2);
    // Queued as the answer of the next file dialog. With an empty queue the fixture's hook returns
    // an empty path, as a cancelled dialog would.
    files_.push_back(csv);
    dialog.findPartitionFile();
    EXPECT_EQ(asked_.back(), "*.mbn");
    EXPECT_EQ(dialog.partitionPathCombo()->currentText(), csv);
}

// Describes two partitions directly in the context, without reading a table. The second spans ten
// blocks, 10 to 19, but counts only 6, so a mix-up of span and count would show.
class PartitionPageTest : public NandDialogFixture {
protected:
    PartitionPageTest()
    {
        f().nand_UsePartitionFile = true;
        f().nand_partitionCount = 2;
        f().nand_startBlock = {0, 10};
        f().nand_endBlock = {9, 19};
        f().nand_blockCount = {10, 6};
    }
};

TEST_F(PartitionPageTest, ShowsThePartitionsCentred)
{
    PartitionTablePage page(*ctx_, chip_, hooks_);
    ASSERT_EQ(page.table()->rowCount(), 2);
    EXPECT_EQ(page.table()->horizontalHeaderItem(2)->text(), "Blcok Count");
    // Rows are named from 0, so the second partition is IMG1. The columns after the name are
    // start, count and end.
    EXPECT_EQ(page.table()->item(1, 0)->text(), "IMG1");
    EXPECT_EQ(page.table()->item(1, 1)->text(), "10");
    EXPECT_EQ(page.table()->item(1, 2)->text(), "6");
    EXPECT_EQ(page.table()->item(1, 3)->text(), "19");
    EXPECT_EQ(page.table()->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
}

TEST_F(PartitionPageTest, TheImageMustHoldEveryPartition)
{
    // The needed size is the sum of the block counts, 10 + 6 = 16, not the 20 blocks the
    // partitions span. That is 16 * 131072 = 2097152 bytes without spare areas and 16 * 135168 =
    // 2162688 with them, and one byte less is refused.
    struct Case {
        bool withSpare;
        uint64_t length;
        bool ok;
    } const cases[] = {
        {false, 16ull * kDataBlock, true},
        {false, 16ull * kDataBlock - 1, false},
        {true, 16ull * kRawBlock, true},
        {true, 16ull * kRawBlock - 1, false},
    };
    for (const Case& c : cases) {
        prompt_.clear();
        pagesRun_ = 0;
        PartitionTablePage page(*ctx_, chip_, hooks_);
        const QString image = file("image.bin", c.length);
        page.imagePathCombo()->setEditText(image);
        page.spareCheck()->setChecked(c.withSpare);
        onPage_ = [](QDialog&) { return int(QDialog::Accepted); };
        page.next();
        EXPECT_EQ(pagesRun_, c.ok ? 1 : 0) << c.length;
        EXPECT_EQ(page.result(), c.ok ? QDialog::Accepted : QDialog::Rejected) << c.length;
        EXPECT_EQ(prompt_.texts(), c.ok ? std::vector<std::u16string>{}
                                        : std::vector<std::u16string>{u"Error: file size is less then total block count."});
        // The spare choice, one flag for each partition, and the image path are stored even when
        // the size check refuses the file.
        EXPECT_EQ(f().nand_SpareAreaUseFile, std::vector<bool>(2, c.withSpare));
        EXPECT_EQ(f().nand_partitionFile, image.toStdU16String());
    }
}

TEST_F(PartitionPageTest, RefusesAMissingImage)
{
    PartitionTablePage page(*ctx_, chip_, hooks_);
    // No path has been entered yet, so this is refused before a further page runs.
    page.next();
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"File has not be found."});
    // One byte is far too small for the partitions, but Find only picks a path. The size matters
    // no earlier than next.
    files_.push_back(file("image.bin", 1));
    page.findImageFile();
    // The chosen path becomes the first entry of the list and is selected.
    EXPECT_EQ(page.imagePathCombo()->currentIndex(), 0);
    EXPECT_EQ(page.imagePathCombo()->currentText(), QString::fromStdString((dir_ / "image.bin").string()));
    EXPECT_EQ(pagesRun_, 0);
}

// Builds the page straight from context values, without the image dialog. The context must be
// filled before the page is built, because the page makes its rows in the constructor.
class BadBlockPageTest : public NandDialogFixture {
protected:
    void images(uint32_t count)
    {
        // The count and the lists per image are set together, so that each row of the page has its
        // entries.
        f().nand_imageCount = count;
        f().nand_startBlock.assign(count, 0);
        f().nand_blockCount.assign(count, 1);
        f().nand_SpareAreaUseFile.assign(count, false);
    }
    void areas(BadBlockPage& page, const std::vector<std::array<const char*, 3>>& rows)
    {
        // The index equals the number of areas, so index 0 stands for none.
        page.guardedAreaCountCombo()->setCurrentIndex(int(rows.size()));
        // Setting the index from code does not emit the combo's activated signal, so the handler
        // that makes the rows is called directly. The cells can only be filled after that.
        page.guardedAreaCountChosen(int(rows.size()));
        // The three values go into columns 1 to 3; column 0 is not filled here.
        for (int r = 0; r < int(rows.size()); ++r)
            for (int c = 0; c < 3; ++c) page.editAt(page.guardedAreaTable(), r, c + 1)->setText(rows[size_t(r)][size_t(c)]);
    }
};

TEST_F(BadBlockPageTest, DataUnitSizesFollowTheLayout)
{
    images(1);
    BadBlockPage page(*ctx_, chip_, hooks_);
    QComboBox* layout = page.comboAt(0, BadBlockPage::kLayout);
    QComboBox* units = page.comboAt(0, BadBlockPage::kUnitSize);
    ASSERT_TRUE(layout && units);
    EXPECT_EQ(layout->currentText(), "Mode3");
    EXPECT_EQ(Items(units), (QStringList{"2048", "1024", "512", "256"}));
    EXPECT_EQ(units->currentText(), "2048");
    EXPECT_EQ(page.comboAt(0, BadBlockPage::kBbm)->currentText(), "Skip Bad Block");
    EXPECT_EQ(page.editAt(page.imageTable(), 0, BadBlockPage::kMaxErrorBit)->text(), "8");
    EXPECT_EQ(page.cellText(page.imageTable(), 0, BadBlockPage::kEccAlgorithm), "Not Use");

    // Each list starts with the largest unit and halves it down to 256 or just above. Choosing
    // mode 3 starts from page plus spare, 2048 + 64 = 2112, down to 264. Mode 0 has the whole page
    // only, and mode 1 starts at half a page. The first entry is selected each time.
    struct Case {
        int mode;
        QStringList entries;
        QString selected;
    } const cases[] = {
        {3, {"2112", "1056", "528", "264"}, "2112"},
        {0, {"2048"}, "2048"},
        {1, {"1024", "512", "256"}, "1024"},
    };
    for (const Case& c : cases) {
        layout->setCurrentIndex(c.mode);
        // Changing the index from code is silent for activated, so the signal is sent by hand as a
        // user's choice would send it.
        emit layout->activated(c.mode);
        EXPECT_EQ(Items(units), c.entries) << c.mode;
        EXPECT_EQ(units->currentText(), c.selected) << c.mode;
    }
    // Mode 1 is still set from the last case, so index 1 of 1024, 512 and 256 is 512, the value
    // expected in nand_partitionB.
    units->setCurrentIndex(1);
    ASSERT_TRUE(page.finish());
    // What finish stores per image: the layout's index in nand_partitionA, the unit size in bytes
    // in nand_partitionB and the error bits in nand_partitionC. The 8 comes from the chip's
    // DefaultErrorBits.
    EXPECT_EQ(f().nand_partitionA, std::vector<uint32_t>{1});
    EXPECT_EQ(f().nand_partitionB, std::vector<uint32_t>{512});
    EXPECT_EQ(f().nand_partitionC, std::vector<uint32_t>{8});
    EXPECT_EQ(f().nand_imageOverBadBlocks, std::vector<bool>{true});
}

TEST_F(BadBlockPageTest, InternalEccLeavesNoEccSettings)
{
    images(2);
    // Must be set before the page is built, since it decides whether the cells get editors or
    // plain text.
    ctx_->BatchNand_InternalECC = true;
    BadBlockPage page(*ctx_, chip_, hooks_);
    for (int row = 0; row < 2; ++row)
        for (int c : {BadBlockPage::kLayout, BadBlockPage::kUnitSize, BadBlockPage::kMaxErrorBit}) {
            EXPECT_EQ(page.imageTable()->cellWidget(row, c), nullptr);
            EXPECT_EQ(page.cellText(page.imageTable(), row, c), "Disale");
        }
    // Moves the second row away from the default "Skip Bad Block", which is why its flag alone is
    // false below.
    page.comboAt(1, BadBlockPage::kBbm)->setCurrentIndex(0);
    ASSERT_TRUE(page.finish());
    // With internal ECC every row stores 4 as the layout and zero for unit size and error bits, as
    // there are no editors to read.
    EXPECT_EQ(f().nand_partitionA, (std::vector<uint32_t>{4, 4}));
    EXPECT_EQ(f().nand_partitionB, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(f().nand_partitionC, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(f().nand_imageOverBadBlocks, (std::vector<bool>{true, false}));
}

TEST_F(BadBlockPageTest, EveryPartitionRowGetsItsEditors)
{
    f().nand_UsePartitionFile = true;
    // Larger than nand_imageCount, which is 1 here: in partition mode the number of rows comes
    // from the partitions. All twenty must have working editors, as finish reads each row back.
    f().nand_partitionCount = 20;
    f().nand_startBlock.assign(20, 0);
    f().nand_blockCount.assign(20, 1);
    f().nand_imageCount = 1;
    BadBlockPage page(*ctx_, chip_, hooks_);
    ASSERT_EQ(page.imageTable()->rowCount(), 20);
    ASSERT_TRUE(page.finish());
    EXPECT_EQ(f().nand_imageOverBadBlocks, std::vector<bool>(20, true));
    EXPECT_EQ(f().nand_partitionA, std::vector<uint32_t>(20, 3));
    EXPECT_EQ(f().nand_partitionB, std::vector<uint32_t>(20, 2048));
    EXPECT_EQ(f().nand_partitionC, std::vector<uint32_t>(20, 8));
}

TEST_F(BadBlockPageTest, MaxErrorBitWarnsWhileTyping)
{
    struct Case {
        const char* typed;
        // The limit is checked with each key. Typing 256 passes 2 and 25, then the 6 would exceed
        // 255 and is dropped with one warning. The letter in 2a9 is dropped without one.
        const char* kept;
        size_t warnings;
    } cases[] = {{"256", "25", 1}, {"255", "255", 0}, {"2a9", "29", 0}};
    images(1);
    BadBlockPage page(*ctx_, chip_, hooks_);
    QLineEdit* edit = page.editAt(page.imageTable(), 0, BadBlockPage::kMaxErrorBit);
    ASSERT_NE(edit, nullptr);
    for (const Case& c : cases) {
        prompt_.clear();
        edit->clear();
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.kept)) << c.typed;
        ASSERT_EQ(prompt_.texts().size(), c.warnings) << c.typed;
        if (c.warnings) {
            EXPECT_EQ(prompt_.texts().front(), u"Input value must be less thran 255 !");
        }
    }
    // The spare-area picture beside its label.
    const auto* picture = page.findChild<QLabel*>(QStringLiteral("1360"));
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->pixmap().isNull());
    bool labelled = false;
    for (const QLabel* label : page.findChildren<QLabel*>()) labelled |= label->text() == "BBM Layout:";
    EXPECT_TRUE(labelled);
}

TEST_F(BadBlockPageTest, RefusesAUnitOfNoBytesAndTooManyErrorBits)
{
    images(1);
    {
        BadBlockPage page(*ctx_, chip_, hooks_);
        // Text set from code skips the check made for each key, so finish has to test the value
        // again.
        page.editAt(page.imageTable(), 0, BadBlockPage::kMaxErrorBit)->setText("256");  // pasted
        EXPECT_FALSE(page.finish());
        EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"Input value must be less thran 255 !"});
        // The same page is finished again: a refusal leaves it usable, and 255 itself is allowed.
        page.editAt(page.imageTable(), 0, BadBlockPage::kMaxErrorBit)->setText("255");
        EXPECT_TRUE(page.finish());
    }
    prompt_.clear();
    // Changed only after the first page is gone. The unit list is then empty, and finish treats
    // the missing size as 0 and names the row, counted from 0.
    chip_.PageSizeInByte = 128;  // no unit size of 256 bytes or more
    BadBlockPage page(*ctx_, chip_, hooks_);
    EXPECT_EQ(page.comboAt(0, BadBlockPage::kUnitSize)->count(), 0);
    EXPECT_FALSE(page.finish());
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"Error: DataUnitSize of IMG0 is 0."});
}

TEST_F(BadBlockPageTest, GuardedAreasAreChecked)
{
    const std::u16string failed = u"Error: Guarded Area setting failed!";
    // Each row is start block, end block and a third value that may not exceed the area's length.
    // From 10 to 19 are 10 blocks, so 10 passes and 11 fails. Both ends count, so areas sharing
    // just block 99 collide. An area placed below the one before it gets the same message, as 0 to
    // 0 after 1000 to 1023 does.
    struct Case {
        std::vector<std::array<const char*, 3>> rows;
        std::vector<std::u16string> messages;
    } const cases[] = {
        {{{"10", "19", "11"}}, {failed}},
        {{{"10", "19", "10"}}, {}},
        {{{"0", "99", "0"}, {"99", "200", "0"}}, {u"File1: This Index method is covered with Index 0"}},
        {{{"0", "99", "0"}, {"100", "200", "0"}}, {}},
        {{{"20", "10", "0"}}, {failed}},                          // end before start
        {{{"1000", "1024", "0"}}, {failed}},                      // past the last block, 1023
        {{{"1000", "1023", "24"}, {"0", "0", "0"}}, {u"File1: This Index method is covered with Index 0"}},
        {{}, {}},
    };
    images(1);
    for (const Case& c : cases) {
        prompt_.clear();
        BadBlockPage page(*ctx_, chip_, hooks_);
        areas(page, c.rows);
        EXPECT_EQ(page.finish(), c.messages.empty()) << c.rows.size();
        EXPECT_EQ(prompt_.texts(), c.messages) << c.rows.size();
        // The entries are stored before they are judged, so the count and lists match the table
        // after a refusal too.
        EXPECT_EQ(f().nand_guardValue, c.rows.size());
        ASSERT_EQ(f().nand_guardA.size(), c.rows.size());
        // With no rows there is no last element, and calling back on an empty vector is undefined.
        if (!c.rows.empty()) {
            EXPECT_EQ(f().nand_guardC.back(), uint32_t(std::stoul(c.rows.back()[2])));
        }
    }
}

TEST_F(BadBlockPageTest, SavePartitionTableWritesNothing)
{
    images(1);
    BadBlockPage page(*ctx_, chip_, hooks_);
    // Even with a path chosen, no file may appear: the page asks for a name and then reports that
    // saving is not supported.
    files_.push_back(QString::fromStdString((dir_ / "out.csv").string()));
    page.savePartitionTable();
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"This function is not supported"});
    EXPECT_EQ(asked_, std::vector<QString>{"*.csv save"});
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.csv"));
}

// Goes through the functions that open the dialog for a caller. The context to watch is therefore
// the engine's or the services' own, not the fixture's ctx_.
class OpenNandImageSetTest : public NandDialogFixture {
protected:
    FakeEngine engine_;
};

TEST_F(OpenNandImageSetTest, HandsTheEditsOverAndLoadsOnlyAfterOk)
{
    // A mark outside the image description. It must survive the handover, which would fail if the
    // whole file context were replaced.
    engine_.context->file.fillCharacter = 0x5A;
    const QString image = file("a.bin", 2 * kDataBlock);
    // Cancel: neither the edits nor what the dialog sets as it opens reach the
    // engine, and nothing is loaded.
    const Context::CFileContext before = engine_.context->file;
    hooks_.runPage = [&](QDialog& page) {
        auto& dialog = dynamic_cast<NandImageDialog&>(page);
        dialog.filePage()->chooseImageFile(image);
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(ui::OpenNandImageSet(nullptr, engine_, chip_, hooks_));
    EXPECT_EQ(engine_.nandLoads, 0);
    EXPECT_EQ(engine_.context->file.nand_imageNames, before.nand_imageNames);
    EXPECT_EQ(engine_.context->file.nand_imageCount, before.nand_imageCount);
    EXPECT_EQ(engine_.context->file.nand_blockCount, before.nand_blockCount);

    // OK after the bad-block page: the set is described and loading starts.
    hooks_.runPage = [&](QDialog& page) {
        if (auto* bbm = qobject_cast<BadBlockPage*>(&page)) return bbm->finish() ? int(QDialog::Accepted) : 0;
        auto& dialog = dynamic_cast<NandImageDialog&>(page);
        dialog.filePage()->chooseImageFile(image);
        dialog.nextPage();
        return dialog.result();
    };
    EXPECT_TRUE(ui::OpenNandImageSet(nullptr, engine_, chip_, hooks_));
    EXPECT_EQ(engine_.nandLoads, 1);
    EXPECT_EQ(engine_.context->file.nand_imageNames, std::vector<std::u16string>{image.toStdU16String()});
    EXPECT_EQ(engine_.context->file.nand_blockCount, std::vector<uint32_t>{2});
    EXPECT_EQ(engine_.context->file.LastLoadedFileFormat, u"RawBin");
    EXPECT_EQ(engine_.context->file.nand_imageOverBadBlocks, std::vector<bool>{true});
    EXPECT_EQ(engine_.context->file.fillCharacter, 0x5A) << "only the image description is handed over";

    // A busy engine refuses at once, and the load count stays at 1.
    engine_.busy = true;
    EXPECT_FALSE(ui::OpenNandImageSet(nullptr, engine_, chip_, hooks_));
    EXPECT_EQ(engine_.nandLoads, 1);
}

TEST_F(OpenNandImageSetTest, TheHexViewersOpenLoadsTheSetItDescribes)
{
    FakeEditorServices services;
    // The services keep a chip record of their own, so the fixture's NAND geometry is copied in
    // for the dialog to count blocks with.
    services.chip() = chip_;
    const QString image = file("a.bin", kDataBlock);
    hooks_.runPage = [&](QDialog& page) {
        if (auto* bbm = qobject_cast<BadBlockPage*>(&page)) return bbm->finish() ? int(QDialog::Accepted) : 0;
        auto& dialog = dynamic_cast<NandImageDialog&>(page);
        dialog.filePage()->chooseImageFile(image);
        dialog.nextPage();
        return dialog.result();
    };
    // OK: the set the dialog describes goes to the load, the context stays the
    // loaded set's until the load has it.
    const Context::CFileContext before = services.context().file;
    ASSERT_TRUE(ui::ChooseNandImages(nullptr, services, hooks_));
    EXPECT_EQ(services.calls, std::vector<std::string>{"load nand"});
    // The description reaches the load as an argument. The shared context still names the previous
    // images at this point, so views of the loaded data stay consistent with it.
    EXPECT_EQ(services.lastNandDescription.nand_imageNames, std::vector<std::u16string>{image.toStdU16String()});
    EXPECT_EQ(services.lastNandDescription.nand_blockCount, std::vector<uint32_t>{1});
    EXPECT_EQ(services.context().file.nand_imageNames, before.nand_imageNames);
    // Cleared so that the refusal below comes from the Cancel and not from a busy programmer.
    services.busyFlag = false;

    // Cancel after edits starts nothing.
    services.calls.clear();
    hooks_.runPage = [&](QDialog& page) {
        auto& dialog = dynamic_cast<NandImageDialog&>(page);
        // A different file of three blocks, so edits that leaked out of the cancelled dialog would
        // be visible in the names.
        dialog.filePage()->chooseImageFile(file("b.bin", 3 * kDataBlock));
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(ui::ChooseNandImages(nullptr, services, hooks_));
    EXPECT_TRUE(services.calls.empty());
    EXPECT_EQ(services.context().file.nand_imageNames, before.nand_imageNames);

    services.busyFlag = true;
    EXPECT_FALSE(ui::ChooseNandImages(nullptr, services, hooks_));
}

}  // namespace
}  // namespace kova::test
