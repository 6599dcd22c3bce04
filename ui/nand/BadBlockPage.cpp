#include "BadBlockPage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "PartitionTable.h"
#include "UserPrompt.h"

namespace kova::ui {
namespace {

constexpr uint32_t kMaxErrorBits = 255;
constexpr int kMaxGuardedAreas = 4;

const QString kDisabled = QStringLiteral("Disale");

// Inserts the columns (heading, editor kind, width) and sets the list up for
// `capacity` in-cell editors; the list is as wide as its columns.
void SetupList(EditableList* list, const std::vector<std::tuple<QString, EditableList::EditorKind, int>>& columns,
               int capacity)
{
    int width = 2 * list->frameWidth() + 20;  // room for a scroll bar
    for (const auto& [heading, kind, columnWidth] : columns) {
        list->insertColumn(list->columnCount(), heading, kind, columnWidth);
        width += columnWidth;
    }
    list->setMinimumWidth(width);
    list->initEditors(capacity);
}

// The spare-area layout beside "BBM Layout:": a page's main area in data units,
// each unit's ECC bytes in the spare area after the bad-block mark.
QPixmap LayoutPicture()
{
    QPixmap picture(300, 72);
    picture.fill(Qt::white);
    QPainter p(&picture);
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    const QColor mainColour(0xC8, 0xDC, 0xF0), spareColour(0xF0, 0xDC, 0xB4), markColour(0xE0, 0x60, 0x60);
    for (int i = 0; i < 4; ++i) {
        const QRect unit(4 + i * 52, 8, 52, 28);
        p.fillRect(unit, mainColour);
        p.drawRect(unit);
        p.drawText(unit, Qt::AlignCenter, QStringLiteral("Data %1").arg(i));
    }
    const QRect mark(212, 8, 16, 28);
    p.fillRect(mark, markColour);
    p.drawRect(mark);
    p.drawText(mark, Qt::AlignCenter, QStringLiteral("B"));
    for (int i = 0; i < 4; ++i) {
        const QRect ecc(228 + i * 17, 8, 17, 28);
        p.fillRect(ecc, spareColour);
        p.drawRect(ecc);
        p.drawText(ecc, Qt::AlignCenter, QStringLiteral("E%1").arg(i));
    }
    p.drawText(QRect(4, 40, 208, 28), Qt::AlignCenter, QStringLiteral("Main area"));
    p.drawText(QRect(212, 40, 84, 28), Qt::AlignCenter, QStringLiteral("Spare area"));
    return picture;
}

}  // namespace

const std::vector<std::pair<std::u16string_view, uint32_t>>& BadBlockManagementNames()
{
    static const std::vector<std::pair<std::u16string_view, uint32_t>> names{{u"NoManagement", 0},
                                                                             {u"Skip Bad Block", 1}};
    return names;
}

const std::vector<std::pair<std::u16string_view, uint32_t>>& EccDataLayoutNames()
{
    static const std::vector<std::pair<std::u16string_view, uint32_t>> names{
        {u"Mode0", 0}, {u"Mode1", 1}, {u"Mode2", 2}, {u"Mode3", 3}};
    return names;
}

BadBlockPage::BadBlockPage(Context::CKovaContext& ctx, const memory::memory_id& chip, const NandPageHooks& hooks,
                           QWidget* parent)
    : QDialog(parent),
      ctx_(ctx),
      chip_(chip),
      hooks_(hooks),
      images_(new EditableList(this)),
      areas_(new EditableList(this)),
      areaCount_(new QComboBox(this))
{
    setWindowTitle(tr("Load File (BBM)"));
    using Kind = EditableList::EditorKind;
    const uint32_t n = imageCount();
    // Each image row holds up to four editors (bad blocks, layout, unit size, error
    // bits): room for all of them, so that no row of a long list goes without.
    SetupList(images_,
              {{QStringLiteral("Image Index"), Kind::None, 90},
               {QStringLiteral("Block Index"), Kind::None, 90},
               {QStringLiteral("Block Count"), Kind::None, 90},
               {QStringLiteral("EccAlgorithm"), Kind::Combo, 90},
               {QStringLiteral("BBM"), Kind::Combo, 120},
               {QStringLiteral("ECC DataLayout"), Kind::Combo, 110},
               {QStringLiteral("DataUnitSize"), Kind::Combo, 90},
               {QStringLiteral("MaxErrorBit(0-255)"), Kind::Digits, 130}},
              int(4 * n + 50));
    SetupList(areas_,
              {{QStringLiteral("Guarded Area Index"), Kind::None, 140},
               {QStringLiteral("Start"), Kind::Digits, 90},
               {QStringLiteral("End"), Kind::Digits, 90},
               {QStringLiteral("Bad Block Allowed"), Kind::Digits, 140}},
              50);
    for (int i = 0; i <= kMaxGuardedAreas; ++i) areaCount_->addItem(QString::number(i));
    areaCount_->setCurrentIndex(0);

    const auto& f = ctx_.file;
    const uint32_t page = chip_.PageSizeInByte;
    images_->setRowCount(int(n));
    for (uint32_t i = 0; i < n; ++i) {
        const int row = int(i);
        images_->setItemText(row, kImage, QStringLiteral("IMG%1").arg(i));
        images_->setItemText(row, kBlockIndex, QString::number(ListValue(f.nand_startBlock, i)));
        images_->setItemText(row, kBlockCount, QString::number(ListValue(f.nand_blockCount, i)));
        images_->setItemText(row, kEccAlgorithm,
                             ListValue(f.nand_SpareAreaUseFile, i) ? QStringLiteral("Use File")
                                                                   : QStringLiteral("Not Use"));
        images_->setItemText(row, kBbm, QString(), true);
        for (const auto& name : BadBlockManagementNames())
            images_->addComboItem(kBbm, row, FromU16(std::u16string(name.first)));
        images_->selectSecondItemInColumn4(row);
        if (ctx_.BatchNand_InternalECC) {
            for (int c : {kLayout, kUnitSize, kMaxErrorBit}) images_->setItemText(row, c, kDisabled);
            continue;
        }
        images_->setItemText(row, kLayout, QString(), true);
        for (const auto& name : EccDataLayoutNames())
            images_->addComboItem(kLayout, row, FromU16(std::u16string(name.first)));
        images_->selectComboItem(kLayout, row, QStringLiteral("Mode3"));
        images_->setItemText(row, kUnitSize, QString(), true);
        if (QComboBox* units = comboAt(row, kUnitSize))
            fillUnitSizes(units, page, 1, 16, 256, page >> ((chip_.DefaultErrorBits >> 4) & 0xF));
        // The error bits are checked while they are typed (at most 255).
        images_->setItemText(row, kMaxErrorBit, QString::number(chip_.DefaultErrorBits), true);
        images_->limitEditInColumn7(row);
    }
    // Only a layout name refills the row's data-unit sizes; other picks change nothing else.
    images_->setComboChanged([this](int row, int column) {
        if (column == kLayout) layoutChosen(row);
        return 0;
    });

    auto* savePartitions = new QPushButton(tr("Save Partition Table"), this);
    auto* previous = new QPushButton(tr("< Previous"), this);
    auto* finishButton = new QPushButton(tr("Finish"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    finishButton->setDefault(true);

    auto* areaRow = new QHBoxLayout;
    areaRow->addWidget(new QLabel(tr("Guarded Area Count:"), this));
    areaRow->addWidget(areaCount_);
    areaRow->addStretch(1);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("1360"));
    picture->setPixmap(LayoutPicture());
    auto* pictureColumn = new QVBoxLayout;
    pictureColumn->addWidget(new QLabel(tr("BBM Layout:"), this));
    pictureColumn->addWidget(picture);
    pictureColumn->addStretch(1);
    auto* areaPart = new QHBoxLayout;
    areaPart->addWidget(areas_, 1);
    areaPart->addLayout(pictureColumn);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(savePartitions);
    buttons->addStretch(1);
    buttons->addWidget(previous);
    buttons->addWidget(finishButton);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(images_, 3);
    layout->addLayout(areaRow);
    layout->addLayout(areaPart, 2);
    layout->addLayout(buttons);
    resize(850, 480);

    connect(areaCount_, &QComboBox::activated, this, &BadBlockPage::guardedAreaCountChosen);
    connect(savePartitions, &QPushButton::clicked, this, &BadBlockPage::savePartitionTable);
    connect(previous, &QPushButton::clicked, this, &QDialog::reject);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(finishButton, &QPushButton::clicked, this, [this] {
        if (finish()) accept();
    });
}

uint32_t BadBlockPage::imageCount() const
{
    return ctx_.file.nand_UsePartitionFile ? ctx_.file.nand_partitionCount : ctx_.file.nand_imageCount;
}

QComboBox* BadBlockPage::comboAt(int row, int column) const
{
    return qobject_cast<QComboBox*>(images_->editorAt(row, column));
}

QLineEdit* BadBlockPage::editAt(EditableList* table, int row, int column) const
{
    return qobject_cast<QLineEdit*>(table->editorAt(row, column));
}

QString BadBlockPage::cellText(EditableList* table, int row, int column) const
{
    return table->itemText(row, column);
}

void BadBlockPage::fillUnitSizes(QComboBox* combo, uint32_t base, uint32_t firstDivisor, int most, uint32_t least,
                                 uint64_t selected)
{
    combo->clear();
    uint64_t divisor = firstDivisor;
    for (int i = 0; i < most && base / divisor >= least; ++i, divisor *= 2)
        combo->addItem(QString::number(base / divisor));
    const int entry = combo->findText(QString::number(selected));
    combo->setCurrentIndex(entry >= 0 ? entry : (combo->count() > 0 ? 0 : -1));
}

void BadBlockPage::layoutChosen(int row)
{
    QComboBox* layout = comboAt(row, kLayout);
    QComboBox* units = comboAt(row, kUnitSize);
    if (!layout || !units) return;
    const QString text = layout->currentText();
    const auto& names = EccDataLayoutNames();
    const auto found = std::find_if(names.begin(), names.end(),
                                    [&](const auto& name) { return text == FromU16(std::u16string(name.first)); });
    if (found == names.end()) return;
    const uint32_t page = chip_.PageSizeInByte;
    const uint32_t raw = page + chip_.SpareSizeInByte;
    const uint32_t k = (chip_.DefaultErrorBits >> 4) & 0x1F;
    switch (found->second) {
    case 0: fillUnitSizes(units, page, 1, 1, 0, page); break;
    case 1:
    case 2: fillUnitSizes(units, page, 2, 15, 256, uint64_t(page) >> k); break;
    default: fillUnitSizes(units, raw, 1, 16, 256, uint64_t(raw) >> k); break;
    }
}

void BadBlockPage::guardedAreaCountChosen(int count)
{
    areas_->deleteAllItems();
    areas_->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        areas_->setItemText(row, 0, QString::number(row));
        for (int c = 1; c <= 3; ++c) areas_->setItemText(row, c, QStringLiteral("0"), true);
    }
}

void BadBlockPage::savePartitionTable()
{
    ShowMessageBox(u"This function is not supported");
    hooks_.chooseFile(this, true, QStringLiteral("*.csv"),
                      QStringLiteral("BIN File (*.bin)|*.bin|CSV File (*.csv)|*.csv|DEF File (*.def)|*.def|MBN File "
                                     "(*.mbn)|*.mbn|All Files (*.*)|*.*||"));
}

bool BadBlockPage::storeImages()
{
    auto& f = ctx_.file;
    const uint32_t n = imageCount();
    f.nand_imageOverBadBlocks.resize(n);
    f.nand_partitionA.resize(n);  // ECC data layout
    f.nand_partitionB.resize(n);  // ECC data unit size
    f.nand_partitionC.resize(n);  // most error bits of a unit
    for (uint32_t i = 0; i < n; ++i) {
        const int row = int(i);
        f.nand_imageOverBadBlocks[i] = cellText(images_, row, kBbm).contains(QStringLiteral("Skip Bad Block"));
        if (ctx_.BatchNand_InternalECC) {
            f.nand_partitionA[i] = 4;
            f.nand_partitionB[i] = 0;
            f.nand_partitionC[i] = 0;
            continue;
        }
        const QString layout = cellText(images_, row, kLayout);
        for (const auto& name : EccDataLayoutNames())
            if (layout.contains(FromU16(std::u16string(name.first)))) {
                f.nand_partitionA[i] = name.second;
                break;
            }
        f.nand_partitionB[i] = TextNumber(cellText(images_, row, kUnitSize));
        f.nand_partitionC[i] = TextNumber(cellText(images_, row, kMaxErrorBit));
        // A unit of no bytes would make the ECC layout meaningless, and the error
        // bits are one byte in the programmer's information block.
        if (f.nand_partitionB[i] == 0) {
            ShowMessageBox(FormatNumbers(u"Error: DataUnitSize of IMG%d is 0.", {i}));
            return false;
        }
        if (f.nand_partitionC[i] > kMaxErrorBits) {
            ShowMessageBox(FormatNumbers(u"Input value must be less thran %d !", {kMaxErrorBits}), u"Warning!");
            return false;
        }
    }
    return true;
}

bool BadBlockPage::storeGuardedAreas()
{
    auto& f = ctx_.file;
    const uint32_t count = uint32_t(std::max(areaCount_->currentIndex(), 0));
    f.nand_guardValue = count;
    f.nand_guardA.resize(count);
    f.nand_guardB.resize(count);
    f.nand_guardC.resize(count);
    const uint64_t chipBlocks = nand::ChipBlockCount(chip_);
    for (uint32_t j = 0; j < count; ++j) {
        const int row = int(j);
        const uint32_t start = TextNumber(cellText(areas_, row, 1));
        const uint32_t end = TextNumber(cellText(areas_, row, 2));
        const uint32_t allowed = TextNumber(cellText(areas_, row, 3));
        f.nand_guardA[j] = start;
        f.nand_guardB[j] = end;
        f.nand_guardC[j] = allowed;
        if (end < start || end >= chipBlocks || uint64_t(allowed) > uint64_t(end) - start + 1) {
            ShowMessageBox(u"Error: Guarded Area setting failed!");
            return false;
        }
    }
    for (uint32_t j = 1; j < count; ++j)
        if (f.nand_guardA[j] <= f.nand_guardB[j - 1]) {
            ShowMessageBox(FormatNumbers(u"File%d: This Index method is covered with Index %d", {j, j - 1}));
            return false;
        }
    return true;
}

bool BadBlockPage::finish() { return storeImages() && storeGuardedAreas(); }

}  // namespace kova::ui
