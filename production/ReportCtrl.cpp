/*
 * Keeps two parallel stores in step: the table's cells, owned by Qt, and records_, which holds one
 * colour record per row at the same index. Inserting, clearing and sorting change both together,
 * and the delegate looks up a row's record by its number while painting. A header click leads
 * through OnColumnClick and SortItems to sortRange, which orders the rows with CompareReportTexts.
 * Changing the contents forgets the remembered sort. Mouse clicks go through one handler that
 * reports a changed check box.
 */
#include "ReportCtrl.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPalette>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>
#include <cwchar>
#include <numeric>
#include <optional>

namespace kova::production {

namespace {

// The whole text has to be a number in base 16, with or without "0x": "12" is 18, and "1G" is
// refused because parsing stops at the G. A value too large for unsigned long becomes ULONG_MAX.
std::optional<unsigned long> HexNumber(const QString& text)
{
    if (text.isEmpty()) return std::nullopt;
    const std::wstring wide = text.toStdWString();
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(wide.c_str(), &end, 16);
    if (end == wide.c_str() || *end != L'\0') return std::nullopt;
    return value;
}

// Accepts one "%" directly after the number, so "45%" is 45 while "45 %" and "45%%" are refused.
std::optional<double> DecimalNumber(const QString& text)
{
    if (text.isEmpty()) return std::nullopt;
    const std::wstring wide = text.toStdWString();
    wchar_t* end = nullptr;
    const double value = std::wcstod(wide.c_str(), &end);
    // Nothing was parsed. Without this test a lone "%" would pass as 0.
    if (end == wide.c_str()) return std::nullopt;
    if (*end == L'%') ++end;
    if (*end != L'\0') return std::nullopt;
    return value;
}

// A date and time as the user's locale writes it (or in ISO form), in seconds on
// one time line.
std::optional<qint64> DateValue(const QString& text)
{
    const QLocale locale = QLocale::system();
    for (QLocale::FormatType format : {QLocale::ShortFormat, QLocale::LongFormat}) {
        // The form with a time is tried first; a date alone counts as midnight of its day.
        const QDateTime when = locale.toDateTime(text, format);
        if (when.isValid()) return when.toSecsSinceEpoch();
        const QDate day = locale.toDate(text, format);
        if (day.isValid()) return QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
    }
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODate);
    if (iso.isValid()) return iso.toSecsSinceEpoch();
    return std::nullopt;
}

template <typename T>
int Sign(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Paints each cell in its row record's colours.
class RecordDelegate : public QStyledItemDelegate {
public:
    explicit RecordDelegate(CReportCtrl* list) : QStyledItemDelegate(list), list_(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base class fills the option from the item first; the record's colours then replace
        // its choice.
        QStyledItemDelegate::initStyleOption(option, index);
        const ReportRowData* record = list_->rowData(index.row());
        const size_t column = size_t(index.column());
        // A row without a record, or a column that the record has no colour for, keeps the default
        // look.
        if (!record || column >= record->textColors.size()) return;
        option->palette.setColor(QPalette::Text, record->textColors[column]);
        option->backgroundBrush = record->backgroundColors[column];
    }

private:
    CReportCtrl* list_;
};

}  // namespace

// The kind is chosen per pair, and both texts must parse as it. Hexadecimal comes first, so "1E3"
// against "500" is 483 against 1280 and sorts lower, although 1E3 read as a decimal would be 1000.
// "12.5" against "9" falls through to decimal because the point is no hex digit.
int CompareReportTexts(const QString& a, const QString& b)
{
    if (auto x = HexNumber(a), y = HexNumber(b); x && y) return Sign(*x, *y);
    if (auto x = DecimalNumber(a), y = DecimalNumber(b); x && y) return Sign(*x, *y);
    if (auto x = DateValue(a), y = DateValue(b); x && y) return Sign(*x, *y);
    const int order = a.compare(b, Qt::CaseSensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

CReportCtrl::CReportCtrl(QWidget* parent) : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setShowGrid(false);
    verticalHeader()->hide();
    setItemDelegate(new RecordDelegate(this));
    // Qt's own sorting stays off: it would move the cells but not the entries of records_, and
    // rows would be painted in other rows' colours.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CReportCtrl::OnColumnClick);
}

// The bits replace the earlier setting as a whole: a call without GridLines turns the grid off.
void CReportCtrl::SetExtendedStyle(uint32_t bits)
{
    setShowGrid((bits & GridLines) != 0);
}

// A negative position is refused with -1, and one past the end is appended; the result is the
// place really used.
int CReportCtrl::InsertColumn(int position, const QString& heading)
{
    if (position < 0) return -1;
    position = std::min(position, columnCount());
    insertColumn(position);
    auto* header = new QTableWidgetItem(heading);
    header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHorizontalHeaderItem(position, header);
    const QPalette colours = QApplication::palette();
    // Rows already there get a default colour at the same index, so that the colours to the right
    // of the new column stay with their cells.
    for (auto& record : records_) {
        record->textColors.insert(record->textColors.begin() + position, colours.color(QPalette::WindowText));
        record->backgroundColors.insert(record->backgroundColors.begin() + position, colours.color(QPalette::Base));
    }
    return position;
}

// The position is cut to the row count: 10 in a list of 3 rows inserts at 3 and returns 3. The
// table row and its record must go in at the same index.
int CReportCtrl::InsertItem(int position, const QString& text)
{
    forgetSort();
    if (position < 0) return -1;
    position = std::min(position, rowCount());
    insertRow(position);
    setItem(position, 0, new QTableWidgetItem(text));
    auto record = std::make_unique<ReportRowData>();
    const QPalette colours = QApplication::palette();
    record->textColors.assign(size_t(columnCount()), colours.color(QPalette::WindowText));
    record->backgroundColors.assign(size_t(columnCount()), colours.color(QPalette::Base));
    records_.insert(records_.begin() + position, std::move(record));
    return position;
}

// Places outside the table are ignored. A cell that has no item yet gets one, which the table then
// owns.
void CReportCtrl::SetItemText(int row, int column, const QString& text)
{
    forgetSort();
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
    if (QTableWidgetItem* cell = item(row, column))
        cell->setText(text);
    else
        setItem(row, column, new QTableWidgetItem(text));
}

// Removes the rows but keeps the columns and their headings, and returns how many rows there were.
// Painting is held back while the records are gone and the rows are not.
int CReportCtrl::DeleteAllItems()
{
    const int rows = rowCount();
    setUpdatesEnabled(false);
    records_.clear();
    setRowCount(0);
    setUpdatesEnabled(true);
    return rows;
}

// Records are held by pointer, so the address stays good when rows are inserted or sorted, until
// DeleteAllItems. After a sort it still belongs to the same row contents, which may have a new row
// number.
ReportRowData* CReportCtrl::rowData(int row)
{
    return row >= 0 && size_t(row) < records_.size() ? records_[size_t(row)].get() : nullptr;
}

// New contents may break the order. Since no column is -1, the next header click sorts ascending,
// even on the column sorted last.
void CReportCtrl::forgetSort()
{
    sortColumn_ = -1;
    ascending_ = true;
}

void CReportCtrl::OnColumnClick(int column)
{
    // A second click on the same column turns the order round; another column starts ascending.
    SortItems(column, column == sortColumn_ ? !ascending_ : true);
}

void CReportCtrl::SortItems(int column, bool ascending)
{
    QHeaderView* header = horizontalHeader();
    if (column < 0 || column >= columnCount() || !header || header->isHidden() || !header->sectionsClickable())
        return;
    // Stored before sortRange, which reads the column and the direction from these members.
    sortColumn_ = column;
    ascending_ = ascending;
    sortRange(0, rowCount() - 1);
    emit reportSorted(column, ascending);
}

// Sorts the rows first to last, both included, in three steps: work out the order from the texts,
// take every row out, then put them back. Texts "b", "a", "c" in rows 0 to 2 give the order 1, 0,
// 2.
void CReportCtrl::sortRange(int first, int last)
{
    if (last - first < 1) return;
    std::vector<int> order(size_t(last - first + 1));
    std::iota(order.begin(), order.end(), first);
    auto text = [this](int row) {
        const QTableWidgetItem* cell = item(row, sortColumn_);
        return cell ? cell->text() : QString();
    };
    // Rows with equal texts keep their present order in both directions, since descending tests
    // for greater instead of reversing the result.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = CompareReportTexts(text(a), text(b));
        return ascending_ ? c < 0 : c > 0;
    });
    // Every row's state, record and cells move together to their sorted place.
    struct Row {
        bool selected, current;
        std::unique_ptr<ReportRowData> record;
        std::vector<QTableWidgetItem*> cells;
    };
    std::vector<Row> moved;
    const int focusRow = currentRow();
    // All rows are taken out before one is put back, because setItem deletes an item it finds in
    // the cell. takeItem hands over ownership, and gives nullptr for an empty cell, which stays
    // empty later.
    for (int row : order) {
        Row r{selectionModel()->isRowSelected(row, QModelIndex()), row == focusRow,
              std::move(records_[size_t(row)]), {}};
        for (int c = 0; c < columnCount(); ++c) r.cells.push_back(takeItem(row, c));
        moved.push_back(std::move(r));
    }
    // The selection belongs to row numbers, not to items, so it is cleared here and set again at
    // the new places.
    clearSelection();
    for (size_t i = 0; i < moved.size(); ++i) {
        const int row = first + int(i);
        records_[size_t(row)] = std::move(moved[i].record);
        for (int c = 0; c < columnCount(); ++c) setItem(row, c, moved[i].cells[size_t(c)]);
        // NoUpdate moves the focus without touching the selection being rebuilt.
        if (moved[i].current) setCurrentCell(row, std::max(0, currentColumn()), QItemSelectionModel::NoUpdate);
        if (moved[i].selected) selectionModel()->select(model()->index(row, 0),
                                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Only a checkable item in column 0 counts; anything else reads as not checked.
bool CReportCtrl::rowChecked(int row) const
{
    const QTableWidgetItem* cell = row >= 0 ? item(row, 0) : nullptr;
    return cell && (cell->flags() & Qt::ItemIsUserCheckable) && cell->checkState() == Qt::Checked;
}

// The base class does the toggling, so the check state is compared before and after it. If it has
// not changed, nothing is selected or reported.
void CReportCtrl::handleClick(QMouseEvent* event, bool doubleClick)
{
    const int row = rowAt(event->position().toPoint().y());
    const bool before = rowChecked(row);
    if (doubleClick)
        QTableWidget::mouseDoubleClickEvent(event);
    else
        QTableWidget::mouseReleaseEvent(event);  // a check box changes as the click ends
    if (row < 0 || row >= rowCount() || rowChecked(row) == before) return;
    clearSelection();
    selectRow(row);
    setCurrentCell(row, 0);
    // The button's value gets 0x100 added for a double click: the left button reports 1 for a
    // click and 257 for a double click.
    emit reportCheckChanged(row, int(event->button()) | (doubleClick ? 0x100 : 0));
}

void CReportCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    handleClick(event, false);
}

void CReportCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    handleClick(event, true);
}

void CReportCtrl::keyPressEvent(QKeyEvent* event)
{
    // The space bar neither selects nor checks a row.
    if (event->key() == Qt::Key_Space) {
        // Accepting the key also keeps it from being passed on to the parent widget.
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

}  // namespace kova::production
