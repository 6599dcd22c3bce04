/*
 * Lists the chip's partitions from the working context, takes the path of the image file they are
 * cut from, and hands over to the bad-block page. The constructor fills the table, findImageFile
 * puts a chosen file into the path box, and next writes the path and spare-area choice back to the
 * same context, checks the file's length and runs BadBlockPage. That page's result decides how
 * this dialog ends.
 */
#include "PartitionTablePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "BadBlockPage.h"
#include "PartitionTable.h"
#include "UserPrompt.h"

namespace kova::ui {

// The context, chip and hooks are held by reference, so the caller must keep all three alive for
// as long as the dialog exists.
PartitionTablePage::PartitionTablePage(Context::CKovaContext& ctx, const memory::memory_id& chip,
                                       const NandPageHooks& hooks, QWidget* parent)
    : QDialog(parent),
      ctx_(ctx),
      chip_(chip),
      hooks_(hooks),
      table_(new QTableWidget(this)),
      path_(new QComboBox(this)),
      spare_(new QCheckBox(tr("SpareArea UseFile"), this))
{
    setWindowTitle(tr("Load File-PartiotionTable File"));
    const auto& f = ctx_.file;
    table_->setColumnCount(4);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("#"), QStringLiteral("Start Block"), QStringLiteral("Blcok Count"), QStringLiteral("End Block")});
    const int widths[] = {50, 100, 100, 100};
    for (int c = 0; c < 4; ++c) table_->setColumnWidth(c, widths[c]);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The rows must exist before the loop below, since QTableWidget drops an item set outside its
    // current size.
    table_->setRowCount(int(f.nand_partitionCount));
    for (uint32_t i = 0; i < f.nand_partitionCount; ++i) {
        const QString cells[] = {QStringLiteral("IMG%1").arg(i), QString::number(ListValue(f.nand_startBlock, i)),
                                 QString::number(ListValue(f.nand_blockCount, i)),
                                 QString::number(ListValue(f.nand_endBlock, i))};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignCenter);
            table_->setItem(int(i), c, item);
        }
    }
    // Editable, so a path can also be typed; next() reads the current text and doesn't need it to
    // be a list entry.
    path_->setEditable(true);
    path_->setMinimumWidth(320);

    auto* find = new QPushButton(tr("Find"), this);
    auto* previous = new QPushButton(tr("< Previous"), this);
    auto* nextButton = new QPushButton(tr("Next >"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    nextButton->setDefault(true);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel(tr("Image File:"), this));
    pathRow->addWidget(path_, 1);
    pathRow->addWidget(find);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(previous);
    buttons->addWidget(nextButton);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(pathRow);
    layout->addWidget(spare_);
    layout->addLayout(buttons);
    resize(440, 360);

    connect(find, &QPushButton::clicked, this, &PartitionTablePage::findImageFile);
    connect(nextButton, &QPushButton::clicked, this, &PartitionTablePage::next);
    // Previous and Cancel both reject, so the dialog's result doesn't tell them apart.
    connect(previous, &QPushButton::clicked, this, &QDialog::reject);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void PartitionTablePage::findImageFile()
{
    const QString chosen = hooks_.chooseFile(this, false, QStringLiteral("*.bin"),
                                             QStringLiteral("BIN File (*.bin)|*.bin|All Files (*.*)|*.*||"));
    uint64_t length = 0;
    // A cancelled choice, or a file for which FileLengthOrMessage fails, leaves the path box as it
    // was. The length itself isn't used here; next() reads it again.
    if (chosen.isEmpty() || !FileLengthOrMessage(chosen, length)) return;
    path_->insertItem(0, chosen);
    path_->setCurrentIndex(0);
}

// Stores the input before checking it, so a failed check leaves the flags and path in the context
// while the dialog stays open for another try.
void PartitionTablePage::next()
{
    auto& f = ctx_.file;
    // One check box answers for the whole image: with three partitions and the box ticked, three
    // set entries are stored.
    f.nand_SpareAreaUseFile.assign(f.nand_partitionCount, spare_->isChecked());
    const QString path = path_->currentText();
    f.nand_partitionFile = ToU16(path);
    if (path.isEmpty()) {
        ShowMessageBox(u"File has not be found.");
        return;
    }
    uint64_t length = 0;
    if (!FileLengthOrMessage(path, length)) return;
    uint64_t blocks = 0;
    for (uint32_t i = 0; i < f.nand_partitionCount; ++i) blocks += ListValue(f.nand_blockCount, i);
    // Entry 0 stands for the rest, as the assign above gave them all the same value.
    const bool withSpare = ListValue(f.nand_SpareAreaUseFile, 0);
    // Without spare areas, partitions of 10 and 20 blocks at 131072 bytes a block need 30 * 131072
    // = 3932160 bytes. A file of exactly that length passes, and a longer one does too.
    const uint64_t needed = blocks * (withSpare ? nand::RealBlockSize(chip_) : uint64_t(chip_.BlockSizeInByte));
    if (length < needed) {
        ShowMessageBox(u"Error: file size is less then total block count.");
        return;
    }
    BadBlockPage page(ctx_, chip_, hooks_, this);
    // Anything but Accepted from the bad-block page closes this dialog as rejected as well.
    done(hooks_.runPage(page) == QDialog::Accepted ? QDialog::Accepted : QDialog::Rejected);
}

}  // namespace kova::ui
