/*
 * Edits one image of a NAND set at a time: the widgets show entry index_ of the context's
 * per-image lists, and user edits go straight back to that entry, so there is no separate apply
 * step. A file picked from the list, typed or found through the file box ends in chooseImageFile,
 * which derives the block count from the file length and places the image at block 0. Filling the
 * widgets from code must not count as a user edit, so path_ is blocked while it is set and the
 * handlers listen to signals that user actions raise.
 */
#include "NandFilePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <algorithm>

#include "PartitionTable.h"
#include "PathCompletion.h"

namespace kova::ui {

NandFilePage::NandFilePage(Context::CKovaContext& ctx, const memory::memory_id& chip, const NandPageHooks& hooks,
                           QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      chip_(chip),
      hooks_(hooks),
      path_(new QComboBox(this)),
      find_(new QPushButton(tr("Find"), this)),
      blockIndex_(new QLineEdit(this)),
      blockCount_(new QLineEdit(this)),
      spare_(new QCheckBox(tr("Spare Area use file"), this))
{
    path_->setEditable(true);
    path_->setMinimumWidth(320);
    path_->setInsertPolicy(QComboBox::NoInsert);
    QValidator* digits = DigitsOnly(this);
    blockIndex_->setValidator(digits);
    blockCount_->setValidator(digits);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("File Path:"), this), 0, 0);
    grid->addWidget(path_, 0, 1, 1, 3);
    grid->addWidget(find_, 0, 4);
    grid->addWidget(new QLabel(tr("Block Index:"), this), 1, 0);
    grid->addWidget(blockIndex_, 1, 1);
    grid->addWidget(new QLabel(tr("Block Count:"), this), 1, 2);
    grid->addWidget(blockCount_, 1, 3);
    grid->addWidget(spare_, 2, 1, 1, 3);
    grid->setRowStretch(3, 1);

    // SavedPaths holds the paths in one text joined by "|", the latest first, which is the order
    // the combo shows.
    for (const QString& saved : FromU16(ctx_.SavedPaths).split(u'|', Qt::SkipEmptyParts))
        recent_.push_back(ToU16(saved));

    fillRecentPaths();
    if (!ListValue(ctx_.file.nand_imageNames, 0).empty()) {
        showImage(0);
    } else {
        AddPathCompletion(path_);  // without images the typed path is completed from the file system
        clearPage();
    }

    connect(find_, &QPushButton::clicked, this, &NandFilePage::findImageFile);
    connect(path_, &QComboBox::activated, this, [this](int entry) {
        const QString chosen = path_->itemText(entry);
        if (!chosen.isEmpty()) chooseImageFile(chosen);
    });
    // A path typed by hand counts as chosen when the user leaves the field.
    connect(path_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        // Leaving the field unchanged must not choose the same file again: that would put the
        // block index back to 0 and replace a count the user had edited.
        const QString typed = path_->currentText();
        if (!typed.isEmpty() && ToU16(typed) != ListValue(ctx_.file.nand_imageNames, size_t(index_)))
            chooseImageFile(typed);
    });
    connect(spare_, &QCheckBox::clicked, this, &NandFilePage::spareToggled);
    // textEdited comes from typing but not from setText, so showImage and setPlacement can fill
    // the edits without writing to the lists through these handlers.
    connect(blockIndex_, &QLineEdit::textEdited, this,
            [this](const QString& text) { SetListValue(ctx_.file.nand_startBlock, size_t(index_), TextNumber(text)); });
    connect(blockCount_, &QLineEdit::textEdited, this,
            [this](const QString& text) { SetListValue(ctx_.file.nand_blockCount, size_t(index_), TextNumber(text)); });
}

void NandFilePage::fillRecentPaths()
{
    const QSignalBlocker blocker(path_);
    path_->clear();
    // The blank first entry is the one clearPage selects for a new image.
    path_->addItem(QString());
    for (const auto& recent : recent_) path_->addItem(FromU16(recent));
}

void NandFilePage::showImage(int index)
{
    index_ = index;
    const auto& f = ctx_.file;
    const QSignalBlocker blocker(path_);
    path_->setEditText(FromU16(ListValue(f.nand_imageNames, size_t(index))));
    blockIndex_->setText(QString::number(ListValue(f.nand_startBlock, size_t(index))));
    blockCount_->setText(QString::number(ListValue(f.nand_blockCount, size_t(index))));
    spare_->setChecked(ListValue(f.nand_SpareAreaUseFile, size_t(index)));
    // clearPage may have left these edits disabled, so they are enabled again here, but only as
    // far as path_ is: in partition mode they stay off.
    blockIndex_->setEnabled(path_->isEnabled());
    blockCount_->setEnabled(path_->isEnabled());
}

void NandFilePage::clearPage()
{
    // Only the widgets change here. The lists and index_ keep their values, so a caller that adds
    // an image has to set the new index itself.
    const QSignalBlocker blocker(path_);
    if (path_->count() == 0) path_->addItem(QString());
    path_->setCurrentIndex(0);
    path_->setEditText(QString());
    blockIndex_->clear();
    blockCount_->clear();
    blockIndex_->setEnabled(false);
    blockCount_->setEnabled(false);
    spare_->setChecked(false);
}

void NandFilePage::setControlsEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{path_, find_, blockIndex_, blockCount_, spare_})
        w->setEnabled(enabled);
}

void NandFilePage::findImageFile()
{
    const std::u16string last = ctx_.file.LastLoadedFile;
    const size_t dot = last.rfind(u'.');
    const size_t slash = last.find_last_of(u"/\\");
    // A dot counts only after the last separator: "a/v1.2/flash" has its dot at 4 and its slash at
    // 6, so the proposed name is "*.*", while "a/flash.bin" gives "*.bin".
    const bool hasExtension = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
    const QString name = QStringLiteral("*") + (hasExtension ? FromU16(last.substr(dot)) : QStringLiteral(".*"));
    const QString chosen = hooks_.chooseFile(
        this, false, name, QStringLiteral("Binary File (*.bin)|*.bin|All Files (*.*)|*.*||"));
    if (!chosen.isEmpty()) chooseImageFile(chosen);
}

bool NandFilePage::blocksOfFile(const QString& path, bool withSpare, uint32_t& blocks) const
{
    uint64_t length = 0;
    if (!FileLengthOrMessage(path, length)) return false;
    // The block count is computed in 64 bits and capped, so that a huge file cannot wrap to a
    // small count.
    blocks = uint32_t(std::min<uint64_t>(nand::ImageBlockCount(chip_, length, withSpare), UINT32_MAX));
    return true;
}

void NandFilePage::setPlacement(uint32_t blocks)
{
    blockIndex_->setEnabled(true);
    blockCount_->setEnabled(true);
    blockIndex_->setText(QStringLiteral("0"));
    blockCount_->setText(QString::number(blocks));
    // setText above does not raise textEdited, so the lists must be written here as well.
    SetListValue(ctx_.file.nand_startBlock, size_t(index_), 0u);
    SetListValue(ctx_.file.nand_blockCount, size_t(index_), blocks);
}

void NandFilePage::chooseImageFile(const QString& path)
{
    uint32_t blocks = 0;
    // A file whose length cannot be read ends the choice before the stored name, placement or
    // spare flag is touched.
    if (!blocksOfFile(path, spare_->isChecked(), blocks)) return;
    {
        const QSignalBlocker blocker(path_);
        path_->setEditText(path);
    }
    setPlacement(blocks);
    SetListValue(ctx_.file.nand_imageNames, size_t(index_), ToU16(path));
    SetListValue(ctx_.file.nand_SpareAreaUseFile, size_t(index_), spare_->isChecked());
}

void NandFilePage::spareToggled(bool checked)
{
    // The flag is stored even without a file. With one, the block count depends on whether the
    // file carries spare areas, so it is computed anew, which also returns the block index to 0.
    SetListValue(ctx_.file.nand_SpareAreaUseFile, size_t(index_), checked);
    const QString path = path_->currentText();
    if (path.isEmpty()) return;
    uint32_t blocks = 0;
    if (blocksOfFile(path, checked, blocks)) setPlacement(blocks);
}

void NandFilePage::rememberPaths(const std::vector<std::u16string>& paths)
{
    for (const auto& path : paths) {
        // Erasing first keeps each path once in the list. The last path given ends up in front:
        // "a", "b" with new paths "c", "b" becomes "b", "c", "a".
        recent_.erase(std::remove(recent_.begin(), recent_.end(), path), recent_.end());
        recent_.push_front(path);
    }
    std::u16string joined;
    for (const auto& recent : recent_) joined += (joined.empty() ? u"" : u"|") + recent;
    ctx_.SavedPaths = joined;
}

}  // namespace kova::ui
