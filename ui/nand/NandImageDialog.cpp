/*
 * Keeps the tabs, the four per-image lists in the context and the file page in step while the user
 * adds, removes and edits images. Tab i stands for list entry i, and the "+" tab sits at index
 * fileTabs_, so choosing it adds an image. Going on to the next page either reads a partition
 * table or drops the unnamed images and checks the placement of the rest, then runs the matching
 * page; the dialog is accepted only when that page is. Tab changes made by code are done with the
 * tab bar's signals blocked, and the page is updated explicitly.
 */
#include "NandImageDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

#include "BadBlockPage.h"
#include "NandFilePage.h"
#include "PartitionTable.h"
#include "PartitionTablePage.h"
#include "UserPrompt.h"

namespace kova::ui {
namespace {

// Removes element i of a per-image list when it has one.
template <class T>
void EraseAt(std::vector<T>& list, size_t i)
{
    if (i < list.size()) list.erase(list.begin() + std::ptrdiff_t(i));
}

}  // namespace

NandImageDialog::NandImageDialog(Context::CKovaContext& ctx, const memory::memory_id& chip, QWidget* parent,
                                 NandPageHooks hooks)
    : QDialog(parent),
      ctx_(ctx),
      chip_(chip),
      hooks_(std::move(hooks)),
      tabs_(new QTabBar(this)),
      page_(nullptr),
      custom_(new QRadioButton(tr("Custom"), this)),
      partition_(new QRadioButton(tr("Use Partiotion File"), this)),
      format_(new QComboBox(this)),
      partitionPath_(new QComboBox(this)),
      findPartition_(new QPushButton(tr("Find"), this)),
      remove_(new QPushButton(tr("X"), this))
{
    setWindowTitle(tr("Load File (Image)"));
    auto& f = ctx_.file;
    // One entry per image in each per-image list; a new set starts with one empty image.
    if (f.nand_imageCount == 0) {
        // Leftover entries would otherwise survive the resize below and appear as the first image.
        f.nand_imageNames.clear();
        f.nand_startBlock.clear();
        f.nand_blockCount.clear();
        f.nand_SpareAreaUseFile.clear();
    }
    const size_t images = std::max<size_t>(f.nand_imageCount, 1);
    // The count follows the tabs.
    f.nand_imageCount = uint32_t(images);
    // All four lists get the same length, padded with defaults or cut. addImage appends to them
    // and removeImage erases by a shared index, so unequal lengths would mix up the data of
    // different images.
    f.nand_imageNames.resize(images);
    f.nand_startBlock.resize(images);
    f.nand_blockCount.resize(images);
    f.nand_SpareAreaUseFile.resize(images);
    // Created only now because the page's constructor reads the first image from these lists.
    page_ = new NandFilePage(ctx_, chip_, hooks_, this);

    format_->addItems({QStringLiteral("CSV"), QStringLiteral("DEF"), QStringLiteral("MBN")});
    // The dialog opens in custom mode, whatever mode the context came with.
    f.nand_UsePartitionFile = false;
    custom_->setChecked(true);
    partitionPath_->setEditable(true);
    partitionPath_->setMinimumWidth(320);

    {
        const QSignalBlocker blocker(tabs_);
        // Set before the tabs are added, since it is also the index of the "+" tab.
        fileTabs_ = int(images);
        for (int i = 0; i < fileTabs_; ++i) tabs_->addTab(QStringLiteral("File%1").arg(i + 1));
        tabs_->addTab(QStringLiteral("+"));
        tabs_->setCurrentIndex(0);
    }
    format_->setCurrentIndex(0);
    format_->setEnabled(false);
    partitionPath_->setEnabled(false);
    findPartition_->setEnabled(false);

    auto* next = new QPushButton(tr("Next page >"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    next->setDefault(true);

    auto* tabRow = new QHBoxLayout;
    tabRow->addWidget(tabs_, 1);
    tabRow->addWidget(remove_);
    auto* modes = new QGridLayout;
    modes->addWidget(custom_, 0, 0);
    modes->addWidget(partition_, 1, 0);
    modes->addWidget(new QLabel(tr("FileFormat:"), this), 1, 1);
    modes->addWidget(format_, 1, 2);
    modes->addWidget(new QLabel(tr("FilePath:"), this), 2, 1);
    modes->addWidget(partitionPath_, 2, 2);
    modes->addWidget(findPartition_, 2, 3);
    modes->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(next);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tabRow);
    layout->addWidget(page_);
    layout->addLayout(modes);
    layout->addLayout(buttons);

    connect(tabs_, &QTabBar::currentChanged, this, &NandImageDialog::tabChosen);
    connect(remove_, &QPushButton::clicked, this, &NandImageDialog::removeImage);
    connect(custom_, &QRadioButton::clicked, this, [this] { setPartitionMode(false); });
    connect(partition_, &QRadioButton::clicked, this, [this] { setPartitionMode(true); });
    connect(findPartition_, &QPushButton::clicked, this, &NandImageDialog::findPartitionFile);
    connect(next, &QPushButton::clicked, this, &NandImageDialog::nextPage);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void NandImageDialog::selectTab(int tab)
{
    {
        const QSignalBlocker blocker(tabs_);
        tabs_->setCurrentIndex(tab);
    }
    // Called even when the tab index stays the same: after the first image is removed, tab 0 is
    // still current but stands for another image.
    page_->showImage(tab);
}

void NandImageDialog::tabChosen(int tab)
{
    if (tab == fileTabs_) {
        addImage();
    } else if (tab >= 0 && tab < fileTabs_) {
        page_->showImage(tab);
    }
}

void NandImageDialog::addImage()
{
    auto& f = ctx_.file;
    // With two files the "+" tab is at index 2. The count becomes 3, "File3" is inserted at 2 and
    // "+" moves to 3, where tabChosen expects it.
    ++fileTabs_;
    f.nand_imageCount = uint32_t(fileTabs_);
    f.nand_imageNames.emplace_back();
    f.nand_startBlock.push_back(0);
    f.nand_blockCount.push_back(0);
    f.nand_SpareAreaUseFile.push_back(false);
    const QSignalBlocker blocker(tabs_);
    tabs_->insertTab(fileTabs_ - 1, QStringLiteral("File%1").arg(fileTabs_));
    tabs_->setCurrentIndex(fileTabs_ - 1);
    // The page is cleared before it gets the new index; the signals are blocked, so tabChosen does
    // not do this.
    page_->clearPage();
    page_->setIndex(fileTabs_ - 1);
}

void NandImageDialog::removeLastFileTab()
{
    // Removing the current tab makes the bar select a neighbour, which unblocked would reach
    // tabChosen while fileTabs_ still holds the old count.
    const QSignalBlocker blocker(tabs_);
    tabs_->removeTab(fileTabs_ - 1);
    --fileTabs_;
}

void NandImageDialog::removeImage()
{
    // The button stays enabled in partition mode, so the mode is checked here. The last remaining
    // image cannot be removed.
    if (partition_->isChecked() || fileTabs_ <= 1) return;
    auto& f = ctx_.file;
    const int removed = page_->index();
    f.nand_imageCount = uint32_t(fileTabs_ - 1);
    EraseAt(f.nand_startBlock, size_t(removed));
    EraseAt(f.nand_blockCount, size_t(removed));
    EraseAt(f.nand_imageNames, size_t(removed));
    EraseAt(f.nand_SpareAreaUseFile, size_t(removed));
    // Tab titles are only numbers, so the last tab goes whichever image was removed. Removing
    // entry 1 of 3 shifts entry 2 down to 1, drops "File3" and shows tab 0.
    removeLastFileTab();
    selectTab(removed > 0 ? removed - 1 : 0);
}

void NandImageDialog::setPartitionMode(bool on)
{
    format_->setEnabled(on);
    partitionPath_->setEnabled(on);
    findPartition_->setEnabled(on);
    tabs_->setEnabled(!on);
    page_->setControlsEnabled(!on);
    // setChecked does not raise clicked, so this does not call back into the method; it keeps the
    // radio buttons right when code switches the mode.
    custom_->setChecked(!on);
    partition_->setChecked(on);
}

void NandImageDialog::findPartitionFile()
{
    static const QString kNames[] = {QStringLiteral("*.csv"), QStringLiteral("*.def"), QStringLiteral("*.mbn")};
    // The names follow the order of the combo's entries. nextInPartitionMode casts the same index
    // to nand::PartitionFormat, so a change of order concerns all three places.
    const int format = format_->currentIndex();
    const QString name = format >= 0 && format < 3 ? kNames[format] : QStringLiteral("*.bin");
    const QString chosen = hooks_.chooseFile(this, false, name,
                                             QStringLiteral("BIN File (*.bin)|*.bin|CSV File (*.csv)|*.csv|DEF File "
                                                            "(*.def)|*.def|MBN File (*.mbn)|*.mbn|All Files (*.*)|*.*||"));
    // The length itself is not used; the call makes an unreadable file show its message before the
    // path is taken over.
    uint64_t length = 0;
    if (chosen.isEmpty() || !FileLengthOrMessage(chosen, length)) return;
    partitionPath_->setEditText(chosen);
}

bool NandImageDialog::customCheck()
{
    auto& f = ctx_.file;
    f.nand_imageCount = uint32_t(f.nand_imageNames.size());
    // Runs from the end so that erasing does not shift entries still to be visited. Names "a", "",
    // "b" lose entry 1 and one tab, leaving two images. The caller must have made sure that at
    // least one name is set, or no file tab would remain. The removal stays in effect even if a
    // check below fails.
    for (size_t i = f.nand_imageNames.size(); i-- > 0;) {
        if (!f.nand_imageNames[i].empty()) continue;
        EraseAt(f.nand_imageNames, i);
        EraseAt(f.nand_startBlock, i);
        EraseAt(f.nand_blockCount, i);
        EraseAt(f.nand_SpareAreaUseFile, i);
        --f.nand_imageCount;
        removeLastFileTab();
    }
    fileTabs_ = int(f.nand_imageCount);
    // The entry shown may have moved or gone, so the page is pointed at a valid one again.
    selectTab(std::min(page_->index(), fileTabs_ - 1));

    const uint64_t chipBlocks = nand::ChipBlockCount(chip_);
    uint64_t end = 0;
    for (uint32_t i = 0; i < f.nand_imageCount; ++i) {
        const uint64_t first = ListValue(f.nand_startBlock, i);
        const uint64_t last = first + ListValue(f.nand_blockCount, i);
        // Each image covers the blocks from first up to but not including last, and must start at
        // or after the end of the one before it, so the list has to be in ascending block order.
        // After an image of blocks 0 to 9, end is 10: a start of 10 passes, 9 fails. As i counts
        // from 0, the message's i and i + 1 are the tab numbers of the previous and the current
        // image.
        if (first < end) {
            ShowMessageBox(FormatNumbers(u"File%d: This  image method is covered with File %d", {i, i + 1}));
            return false;
        }
        // An image may end exactly at the chip's block count, because last is one past its final
        // block.
        if (last > chipBlocks) {
            ShowMessageBox(FormatNumbers(u"File%d: The image lies beyond the last block of the chip.", {i + 1}));
            return false;
        }
        end = last;
    }
    f.TruncateToFit = false;
    f.LastLoadedFileFormat = u"RawBin";
    page_->rememberPaths(f.nand_imageNames);
    return true;
}

bool NandImageDialog::nextInPartitionMode()
{
    // Stays set if a step below fails; nextPage clears it again when the user goes on in custom
    // mode.
    ctx_.file.nand_UsePartitionFile = true;
    const QString path = partitionPath_->currentText();
    if (path.isEmpty()) {
        ShowMessageBox(u"Please select a partition table file!");
        return false;
    }
    if (!nand::ReadPartitionTableFile(ctx_, chip_, nand::PartitionFormat(format_->currentIndex()), ToU16(path))) {
        ShowMessageBox(u"Partition file failed. Please check the file.");
        return false;
    }
    PartitionTablePage page(ctx_, chip_, hooks_, this);
    return hooks_.runPage(page) == QDialog::Accepted;
}

void NandImageDialog::nextPage()
{
    if (partition_->isChecked()) {
        if (nextInPartitionMode()) accept();
        return;
    }
    auto& f = ctx_.file;
    f.nand_UsePartitionFile = false;
    f.nand_imageCount = uint32_t(fileTabs_);
    const bool anyFile =
        std::any_of(f.nand_imageNames.begin(), f.nand_imageNames.end(), [](const auto& p) { return !p.empty(); });
    // customCheck relies on this: it removes every unnamed image and needs one to be left.
    if (!anyFile) {
        ShowMessageBox(u"Please select a file!");
        return;
    }
    if (!customCheck()) return;
    BadBlockPage page(ctx_, chip_, hooks_, this);
    // When the bad-block page is cancelled, this dialog stays open for further edits.
    if (hooks_.runPage(page) == QDialog::Accepted) accept();
}

}  // namespace kova::ui
