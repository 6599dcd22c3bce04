// A report list whose cells can carry live editors: a drop-down combo box, a check
// box or a digits-only field, chosen per column when the column is inserted. The
// editors follow their rows when rows are deleted and scroll with the list; a
// combo's selection change is reported to a callback. Editors take control ids
// from 50 up to 50 + the capacity set once by initEditors; none before it.
#pragma once
#include <QLineEdit>
#include <QTableWidget>
#include <cstdint>
#include <functional>
#include <vector>

namespace kova::ui {

// A digits-only field: other typed characters are dropped, and a value above the
// maximum (0: none) is refused with a warning. Pasted text is not filtered.
class DigitsEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DigitsEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
    void setMaximum(uint32_t maximum) { maximum_ = maximum; }
    uint32_t maximum() const { return maximum_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    uint32_t maximum_ = 0;
};

class EditableList : public QTableWidget {
    Q_OBJECT
public:
    enum class EditorKind { None = 0, Combo = 1, Check = 2, Digits = 3 };
    // Called with (row, column) when the user picks an entry in a cell's combo.
    using ComboChanged = std::function<int(int row, int column)>;

    explicit EditableList(QWidget* parent = nullptr);

    // Inserts a column with its editor kind; the column's index, -1 when refused.
    int insertColumn(int column, const QString& heading, EditorKind kind, int width = 80);
    EditorKind columnEditorKind(int column) const;
    // One-time set-up: ids from 50, room for `capacity` + 1 editors, taller rows.
    void initEditors(int capacity);

    // Without createEditor the plain cell text; with it an editor of the column's
    // kind (false when no id is left or before initEditors).
    bool setItemText(int row, int column, const QString& text, bool createEditor = false);
    // By kind: the cell text, the combo's selected entry, "0"/"1"/"2" of the check
    // state, the digits field's text.
    QString itemText(int row, int column) const;
    // Removes a row with its editors; the editors of later rows move up with theirs.
    bool deleteItem(int row);
    // Removes every row and editor; ids start again from the first.
    void deleteAllItems();

    void addComboItem(int column, int row, const QString& text);
    void selectComboItem(int column, int row, const QString& text);
    void clearComboInColumn6(int row);
    void selectSecondItemInColumn4(int row);
    void limitEditInColumn7(int row);
    void setComboChanged(ComboChanged callback) { comboChanged_ = std::move(callback); }

    int editorCount() const { return int(editors_.size()); }
    QWidget* editorAt(int row, int column) const;
    int nextEditorId() const { return nextId_; }

private:
    struct Editor {
        QWidget* widget;
        int id, row, column;
    };
    template <class T>
    T* editorOf(int row, int column) const { return qobject_cast<T*>(editorAt(row, column)); }

    std::vector<Editor> editors_;
    std::vector<std::pair<int, EditorKind>> columnKinds_;
    int firstId_ = 0, nextId_ = 0, capacity_ = 0;
    bool setUp_ = false;
    ComboChanged comboChanged_;
};

}  // namespace kova::ui
