#include "BadBlockPage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "PartitionTable.h"
#include "UserPrompt.h"

namespace kova::ui {
namespace {

constexpr uint32_t kMaxErrorBits = 255;
constexpr int kMaxGuardedAreas = 4;

const QString kDisabled = QStringLiteral("Disale");

void SetupTable(QTableWidget* table, const std::vector<std::pair<QString, int>>& columns)
{
    table->setColumnCount(int(columns.size()));
    QStringList headings;
    for (const auto& column : columns) headings << column.first;
    table->setHorizontalHeaderLabels(headings);
    int width = 2 * table->frameWidth() + 20;  // room for a scroll bar
    for (int c = 0; c < int(columns.size()); ++c) {
        table->setColumnWidth(c, columns[size_t(c)].second);
        width += columns[size_t(c)].second;
    }
    table->setMinimumWidth(width);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void SetText(QTableWidget* table, int row, int column, const QString& text)
{
    table->setItem(row, column, new QTableWidgetItem(text));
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
      images_(new QTableWidget(this)),
      areas_(new QTableWidget(this)),
      areaCount_(new QComboBox(this))
{
    setWindowTitle(tr("Load File (BBM)"));
    SetupTable(images_, {{QStringLiteral("Image Index"), 90},
                         {QStringLiteral("Block Index"), 90},
                         {QStringLiteral("Block Count"), 90},
                         {QStringLiteral("EccAlgorithm"), 90},
                         {QStringLiteral("BBM"), 120},
                         {QStringLiteral("ECC DataLayout"), 110},
                         {QStringLiteral("DataUnitSize"), 90},
                         {QStringLiteral("MaxErrorBit(0-255)"), 130}});
    SetupTable(areas_, {{QStringLiteral("Guarded Area Index"), 140},
                        {QStringLiteral("Start"), 90},
                        {QStringLiteral("End"), 90},
                        {QStringLiteral("Bad Block Allowed"), 140}});
    for (int i = 0; i <= kMaxGuardedAreas; ++i) areaCount_->addItem(QString::number(i));
    areaCount_->setCurrentIndex(0);

    const auto& f = ctx_.file;
    const uint32_t n = imageCount();
    const uint32_t page = chip_.PageSizeInByte;
    images_->setRowCount(int(n));
    for (uint32_t i = 0; i < n; ++i) {
        const int row = int(i);
        SetText(images_, row, kImage, QStringLiteral("IMG%1").arg(i));
        SetText(images_, row, kBlockIndex, QString::number(ListValue(f.nand_startBlock, i)));
        SetText(images_, row, kBlockCount, QString::number(ListValue(f.nand_blockCount, i)));
        SetText(images_, row, kEccAlgorithm,
                ListValue(f.nand_SpareAreaUseFile, i) ? QStringLiteral("Use File") : QStringLiteral("Not Use"));
        auto* bbm = new QComboBox;
        for (const auto& name : BadBlockManagementNames()) bbm->addItem(FromU16(std::u16string(name.first)));
        bbm->setCurrentIndex(1);
        images_->setCellWidget(row, kBbm, bbm);
        if (ctx_.BatchNand_InternalECC) {
            for (int c : {kLayout, kUnitSize, kMaxErrorBit}) SetText(images_, row, c, kDisabled);
            continue;
        }
        auto* layout = new QComboBox;
        for (const auto& name : EccDataLayoutNames()) layout->addItem(FromU16(std::u16string(name.first)));
        layout->setCurrentIndex(3);
        images_->setCellWidget(row, kLayout, layout);
        auto* units = new QComboBox;
        images_->setCellWidget(row, kUnitSize, units);
        fillUnitSizes(units, page, 1, 16, 256, page >> ((chip_.DefaultErrorBits >> 4) & 0xF));
        addNumberEdit(images_, row, kMaxErrorBit, QString::number(chip_.DefaultErrorBits));
        connect(layout, &QComboBox::activated, this, [this, layout] {
            for (int r = 0; r < images_->rowCount(); ++r)
                if (images_->cellWidget(r, kLayout) == layout) layoutChosen(r);
        });
    }

    auto* savePartitions = new QPushButton(tr("Save Partition Table"), this);
    auto* previous = new QPushButton(tr("< Previous"), this);
    auto* finishButton = new QPushButton(tr("Finish"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    finishButton->setDefault(true);

    auto* areaRow = new QHBoxLayout;
    areaRow->addWidget(new QLabel(tr("Guarded Area Count:"), this));
    areaRow->addWidget(areaCount_);
    areaRow->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(savePartitions);
    buttons->addStretch(1);
    buttons->addWidget(previous);
    buttons->addWidget(finishButton);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(images_, 3);
    layout->addLayout(areaRow);
    layout->addWidget(areas_, 2);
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
    return qobject_cast<QComboBox*>(images_->cellWidget(row, column));
}

QLineEdit* BadBlockPage::editAt(QTableWidget* table, int row, int column) const
{
    return qobject_cast<QLineEdit*>(table->cellWidget(row, column));
}

QString BadBlockPage::cellText(QTableWidget* table, int row, int column) const
{
    if (auto* combo = qobject_cast<QComboBox*>(table->cellWidget(row, column))) return combo->currentText();
    if (auto* edit = editAt(table, row, column)) return edit->text();
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

QLineEdit* BadBlockPage::addNumberEdit(QTableWidget* table, int row, int column, const QString& text)
{
    auto* edit = new QLineEdit(text);
    edit->setValidator(DigitsOnly(edit));
    table->setCellWidget(row, column, edit);
    return edit;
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
    areas_->setRowCount(0);
    areas_->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        SetText(areas_, row, 0, QString::number(row));
        for (int c = 1; c <= 3; ++c) addNumberEdit(areas_, row, c, QStringLiteral("0"));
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
