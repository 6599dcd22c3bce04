/*
 * Keeps a table whose cells may hold live editor widgets, and finds those widgets again by row and
 * column. insertColumn records each column's editor kind, initEditors opens the id range, and
 * setItemText then creates editors and enters them in editors_, which the combo helpers, itemText
 * and deleteItem all search. The calls are needed in that order: without a kind or an id range, no
 * editor is made.
 */
#include "EditableList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <string>

#include "UserPrompt.h"

namespace kova::ui {

namespace {
constexpr int kFirstEditorId = 50;
}

// Lets the base class insert the digit first and then checks the whole number, because the result
// depends on where the cursor stood. With a maximum of 255 and "25" in the field, typing 6 makes
// 256, which brings the warning and goes back to "25".
void DigitsEdit::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    if (event->key() == Qt::Key_Backspace || text.isEmpty() || !text.at(0).isPrint()) {
        QLineEdit::keyPressEvent(event);  // backspace, movement and shortcuts (paste stays unfiltered)
        return;
    }
    const QChar c = text.at(0);
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return;
    QLineEdit::keyPressEvent(event);
    const uint32_t value = uint32_t(int64_t(this->text().toDouble()));
    if (maximum_ != 0 && value > maximum_) {
        const std::string warning = "Input value must be less thran " + std::to_string(maximum_) + " !";
        ShowMessageBox(std::u16string(warning.begin(), warning.end()), u"Warning!", UserPrompt::Buttons::Ok,
                       UserPrompt::Icon::Warning);
        backspace();  // takes back the digit just typed
    }
}

EditableList::EditableList(QWidget* parent) : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    // Column widths are fixed so that the editors stay over their cells.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

int EditableList::insertColumn(int column, const QString& heading, EditorKind kind, int width)
{
    // An index equal to columnCount() is allowed and appends the column.
    if (column < 0 || column > columnCount()) return -1;
    QTableWidget::insertColumn(column);
    setHorizontalHeaderItem(column, new QTableWidgetItem(heading));
    setColumnWidth(column, width);
    columnKinds_.emplace_back(column, kind);
    return column;
}

EditableList::EditorKind EditableList::columnEditorKind(int column) const
{
    const auto it = std::find_if(columnKinds_.begin(), columnKinds_.end(),
                                 [column](const auto& entry) { return entry.first == column; });
    return it == columnKinds_.end() ? EditorKind::None : it->second;
}

void EditableList::initEditors(int capacity)
{
    // Only the first call counts; a later one with another capacity changes nothing.
    if (setUp_) return;
    setUp_ = true;
    firstId_ = nextId_ = kFirstEditorId;
    capacity_ = capacity;
    // Rows 1.4 times the font's height give the editors room. The text keeps the
    // list's font, so that headings and entries fit the fixed column widths.
    verticalHeader()->setDefaultSectionSize(int(fontMetrics().height() * 1.4) + 8);
}

bool EditableList::setItemText(int row, int column, const QString& text, bool createEditor)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return false;
    if (!createEditor) {
        QTableWidgetItem* cell = item(row, column);
        if (!cell) setItem(row, column, cell = new QTableWidgetItem);
        cell->setText(text);
        return true;
    }
    // nextId_ is 0 until initEditors has run. With a capacity of 10 the ids run from 50 to 60, so
    // eleven editors fit and the twelfth request, at 61, is refused.
    if (nextId_ == 0 || nextId_ < firstId_ || nextId_ > firstId_ + capacity_) return false;
    const int id = nextId_++;
    QWidget* editor = nullptr;
    switch (columnEditorKind(column)) {
    case EditorKind::None: return true;
    case EditorKind::Combo: {
        auto* combo = new QComboBox;
        // `activated` fires for the user's picks only, so selections made in code don't reach the
        // callback. The cell is looked up at that moment because deleteItem may have moved the row
        // since; a row captured here would go stale.
        connect(combo, &QComboBox::activated, this, [this, combo] {
            if (!comboChanged_) return;
            for (const Editor& e : editors_)
                if (e.widget == combo) comboChanged_(e.row, e.column);
        });
        editor = combo;
        break;
    }
    case EditorKind::Check: editor = new QCheckBox(text); break;
    case EditorKind::Digits: {
        auto* edit = new DigitsEdit;
        edit->setText(text);
        editor = edit;
        break;
    }
    }
    // The table takes ownership of the widget; editors_ only points to it.
    setCellWidget(row, column, editor);
    editors_.push_back({editor, id, row, column});
    return true;
}

QWidget* EditableList::editorAt(int row, int column) const
{
    for (const Editor& e : editors_)
        if (e.row == row && e.column == column) return e.widget;
    return nullptr;
}

QString EditableList::itemText(int row, int column) const
{
    const QTableWidgetItem* cell = item(row, column);
    // The fallback for a combo or digits cell that has no editor, or a combo with nothing
    // selected. A check column ignores it and gives "0" without an editor.
    const QString plain = cell ? cell->text() : QString();
    switch (columnEditorKind(column)) {
    case EditorKind::Combo:
        if (auto* combo = editorOf<QComboBox>(row, column); combo && combo->currentIndex() >= 0)
            return combo->currentText();
        return plain;
    case EditorKind::Check: {
        // 0 unchecked, 1 checked, 2 undetermined (Qt counts checked as 2).
        auto* check = editorOf<QCheckBox>(row, column);
        const Qt::CheckState state = check ? check->checkState() : Qt::Unchecked;
        return QString::number(state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0);
    }
    case EditorKind::Digits: {
        auto* edit = editorOf<DigitsEdit>(row, column);
        return edit ? edit->text() : plain;
    }
    case EditorKind::None: break;
    }
    return plain;
}

bool EditableList::deleteItem(int row)
{
    if (row < 0 || row >= rowCount()) return false;
    // The bookkeeping changes before removeRow destroys the widgets, so no entry is left pointing
    // to a dead one. Deleting row 2 drops its entries and turns row 3 into row 2. The ids used are
    // not given back; only deleteAllItems does that.
    std::erase_if(editors_, [row](const Editor& e) { return e.row == row; });
    for (Editor& e : editors_)
        if (e.row > row) --e.row;
    removeRow(row);  // destroys the row's cell widgets and moves the later ones with their rows
    return true;
}

void EditableList::deleteAllItems()
{
    editors_.clear();
    setRowCount(0);
    // Before initEditors both are 0, so editors are still refused afterwards.
    nextId_ = firstId_;
}

// Takes the column before the row, the reverse of editorAt. Each call selects the first entry
// again, so after adding A, B and C the combo shows A.
void EditableList::addComboItem(int column, int row, const QString& text)
{
    if (auto* combo = editorOf<QComboBox>(row, column)) {
        combo->addItem(text);
        combo->setCurrentIndex(0);
    }
}

void EditableList::selectComboItem(int column, int row, const QString& text)
{
    auto* combo = editorOf<QComboBox>(row, column);
    if (!combo) return;
    // For the entries x, y, x the search for x stops at index 2. Without a match the selection
    // stays as it is.
    for (int i = combo->count() - 1; i >= 0; --i)  // with equal entries the last one wins
        if (combo->itemText(i) == text) {
            combo->setCurrentIndex(i);
            return;
        }
}

void EditableList::clearComboInColumn6(int row)
{
    if (auto* combo = editorOf<QComboBox>(row, 6)) combo->clear();
}

void EditableList::selectSecondItemInColumn4(int row)
{
    // Index 1 has to exist by now, so the combo needs at least two entries first.
    if (auto* combo = editorOf<QComboBox>(row, 4)) combo->setCurrentIndex(1);
}

void EditableList::limitEditInColumn7(int row)
{
    if (columnEditorKind(7) != EditorKind::Digits) return;
    // 255 is still accepted and 256 is not. The limit acts on typed digits only; text already in
    // the field isn't checked.
    if (auto* edit = editorOf<DigitsEdit>(row, 7)) edit->setMaximum(255);
}

}  // namespace kova::ui
