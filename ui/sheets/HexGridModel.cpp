/*
 * Answers a Qt table view's questions about a two-sided hex page straight from two byte vectors. A
 * cell's row and column are turned into one index that is valid for both halves, so looking up a
 * byte and comparing it with its counterpart rest on the same calculation. Loading a page,
 * switching the text mode, moving the marked byte and typing a byte each change the state and then
 * refresh the whole grid with a single dataChanged. A typed byte is stored first and announced by
 * signal afterwards, which lets the owner carry it on to the real buffer.
 */
#include "HexGridModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include "HexText.h"

namespace kova::ui {

namespace {
const QColor kAddressText(0, 0, 255);
const QColor kCharacterBackground(245, 245, 220);
const QColor kDifferent(255, 0, 0);
const QColor kTarget(255, 165, 0);

// Fonts are looked up once: a lookup per cell and paint would cost more than the page.
const QFont& HeaderFont()
{
    static const QFont font = [] {
        QFont f(QStringLiteral("Arial"));
        f.setBold(true);
        return f;
    }();
    return font;
}
// Serves two weights: anything other than Thin gets the Black font.
const QFont& WeightFont(QFont::Weight weight)
{
    static const QFont thin = [] { QFont f; f.setWeight(QFont::Thin); return f; }();
    static const QFont black = [] { QFont f; f.setWeight(QFont::Black); return f; }();
    return weight == QFont::Thin ? thin : black;
}
}  // namespace

HexGridModel::HexGridModel(QObject* parent) : QAbstractTableModel(parent) {}

int HexGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : (loaded_ ? kDataRows + 1 : 1);
}

int HexGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

// Row 2, column 3 gives 16 + 2 = 18, and so does column 20 on the chip side (20 - 18 = 2). Equal
// indexes in the two halves therefore mean equal addresses, which differs() relies on.
int HexGridModel::pageIndex(int row, int column)
{
    if (row < 1 || row > kDataRows) return -1;
    if (isFileColumn(column)) return (row - 1) * 16 + (column - 1);
    if (isChipColumn(column)) return (row - 1) * 16 + (column - kChipFirst);
    return -1;
}

// An index that either page lacks counts as equal, so with one half loaded no cell is marked as
// different.
bool HexGridModel::differs(int index) const
{
    return size_t(index) < filePage_.size() && size_t(index) < chipPage_.size() &&
           filePage_[size_t(index)] != chipPage_[size_t(index)];
}

Qt::ItemFlags HexGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    const int i = pageIndex(index.row(), index.column());
    if (i < 0) return Qt::ItemIsEnabled;
    const auto& bytes = isFileColumn(index.column()) ? filePage_ : chipPage_;
    if (size_t(i) >= bytes.size() || ascii_) return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant HexGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const int r = index.row(), c = index.column();
    if (c == kSeparator) return {};
    if (r == 0 || c == 0) {
        switch (role) {
        case Qt::DisplayRole:
            if (r == 0 && c == 0) return QStringLiteral("  Address  ");
            if (r == 0) return QString::asprintf("+%X", c > 16 ? c - kChipFirst : c - 1);
            // With currentRow_ 0x10, grid row 2 shows (16 + 2 - 1) * 16 = 0x110. The sum is
            // widened to 64 bits so that it cannot wrap before the final cast.
            return QString::asprintf("0x%08X", unsigned((uint64_t(currentRow_) + uint64_t(r) - 1) * 16));
        case Qt::FontRole: return HeaderFont();
        case Qt::ForegroundRole: return QBrush(c == 0 ? kAddressText : QColor(Qt::black));
        case Qt::BackgroundRole: return QBrush(Qt::white);
        case Qt::TextAlignmentRole: return int(Qt::AlignCenter);
        default: return {};
        }
    }
    const int i = pageIndex(r, c);
    const bool fileHalf = isFileColumn(c);
    const auto& bytes = fileHalf ? filePage_ : chipPage_;
    if (i < 0 || size_t(i) >= bytes.size()) return {};
    const uint8_t value = bytes[size_t(i)];
    const bool target = r == targetRow_ && ((fileHalf && c == targetColumn_ + 1 && !filePage_.empty()) ||
                                            (!fileHalf && c == targetColumn_ + kChipFirst && !chipPage_.empty()));
    const bool different = differs(i);
    switch (role) {
    case Qt::DisplayRole:
        if (ascii_) return QString(QChar(char16_t(value)));
        return QString::asprintf("%02X", unsigned(value));
    case Qt::EditRole: return QString::asprintf("%02X", unsigned(value));
    case Qt::BackgroundRole:
        // The target colour is tested first, so a marked byte that also differs is shown as the
        // target.
        if (target) return QBrush(kTarget);
        if (different) return QBrush(kDifferent);
        if (ascii_) return QBrush(kCharacterBackground);
        return {};
    case Qt::ForegroundRole:
        if (target || different) return QBrush(Qt::white);
        return {};
    case Qt::FontRole:
        if (target) return WeightFont(QFont::Black);
        if (different) return WeightFont(QFont::Thin);
        return {};
    case Qt::TextAlignmentRole: return int(Qt::AlignCenter);
    default: return {};
    }
}

// Asking flags() first also proves the index lies inside the page, so the store below needs no
// bounds check of its own.
bool HexGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const int i = pageIndex(index.row(), index.column());
    auto& bytes = isFileColumn(index.column()) ? filePage_ : chipPage_;
    const uint8_t byte = uint8_t(ParseHexText(value.toString().toStdU16String()) & 0xFF);
    bytes[size_t(i)] = byte;
    redraw();
    emit byteEdited(index.row(), index.column(), byte);
    return true;
}

void HexGridModel::setPage(Half half, uint32_t firstRow, std::vector<uint8_t> bytes)
{
    if (!loaded_) {
        // Qt needs the insertion announced before rowCount() changes, so loaded_ flips between the
        // two calls. This happens with the first page; later pages reuse the same 16 rows.
        beginInsertRows({}, 1, kDataRows);
        loaded_ = true;
        endInsertRows();
    }
    (half == Half::File ? filePage_ : chipPage_) = std::move(bytes);
    currentRow_ = firstRow;
    redraw();
}

void HexGridModel::setAsciiMode(bool ascii)
{
    ascii_ = ascii;
    redraw();
}

void HexGridModel::setTargetCell(int row, int byteColumn)
{
    targetRow_ = row;
    targetColumn_ = byteColumn;
    redraw();
}

void HexGridModel::redraw()
{
    emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

}  // namespace kova::ui
