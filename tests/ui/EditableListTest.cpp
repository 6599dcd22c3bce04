// The editable list: editors only after set-up and up to the capacity, editors
// that follow their rows, the text each editor kind gives, combo changes reported,
// and the digits field's filter and maximum.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>

#include "EditableList.h"
#include "UserPrompt.h"

namespace kova::test {
namespace {

using ui::EditableList;
using Kind = EditableList::EditorKind;

// The fixture leaves initEditors to the tests, because what happens before that call and the
// capacity it sets are themselves under test.
class EditableListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list.insertColumn(0, "Name", Kind::None);
        list.insertColumn(1, "Mode", Kind::Combo);
        list.insertColumn(2, "On", Kind::Check);
        list.insertColumn(3, "Blocks", Kind::Digits);
        list.setRowCount(3);
    }
    // Sends one key press per character straight to the widget, so no focus or event loop is
    // needed. A backspace goes out as its key code with empty text; other characters carry an
    // unknown key code, so the receiver can tell them only by the event's text.
    static void type(QWidget* w, const QString& keys)
    {
        for (QChar c : keys) {
            QKeyEvent press(QEvent::KeyPress, c == QLatin1Char('\b') ? Qt::Key_Backspace : Qt::Key_unknown,
                            Qt::NoModifier, c == QLatin1Char('\b') ? QString() : QString(c));
            QApplication::sendEvent(w, &press);
        }
    }
    EditableList list;
    RecordingPrompt prompt;
    // Declared after the prompt it points to, so it is destroyed first and never outlives it.
    ScopedUserPrompt scoped{&prompt};
};

TEST_F(EditableListTest, EditorsNeedSetUpAndStopAtTheCapacity)
{
    // The row and the column exist here; the refusal comes from the missing set-up alone.
    EXPECT_FALSE(list.setItemText(0, 3, "1", true));
    list.initEditors(10);
    // Twelve rows are one more than the eleven editors that initEditors(10) allows, so row 11 is
    // the one left without.
    list.setRowCount(12);
    int made = 0;
    for (int row = 0; row < 12; ++row) made += list.setItemText(row, 3, QString::number(row), true) ? 1 : 0;
    EXPECT_EQ(made, 11);  // ids 50 to 60
    EXPECT_EQ(list.editorCount(), 11);
    EXPECT_EQ(list.editorAt(11, 3), nullptr);
    list.initEditors(100);  // only the first set-up counts
    EXPECT_FALSE(list.setItemText(11, 3, "x", true));
    list.deleteAllItems();
    // Clearing the list also starts the ids again at 50, so the full capacity is available once
    // more.
    EXPECT_EQ(list.nextEditorId(), 50);
    EXPECT_EQ(list.editorCount(), 0);
}

TEST_F(EditableListTest, DeletingARowMovesTheLaterEditorsUp)
{
    list.initEditors(10);
    for (int row = 0; row < 3; ++row) {
        list.setItemText(row, 0, QStringLiteral("row %1").arg(row));
        ASSERT_TRUE(list.setItemText(row, 3, QString::number(row * 10), true));
    }
    // The pointer is kept to check identity: the same widget must move from row 1 to row 0, not a
    // new one holding equal text.
    QWidget* second = list.editorAt(1, 3);
    ASSERT_TRUE(list.deleteItem(0));
    EXPECT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.editorAt(0, 3), second);
    EXPECT_EQ(list.cellWidget(0, 3), second);
    EXPECT_EQ(list.itemText(0, 3), "10");
    EXPECT_EQ(list.itemText(1, 3), "20");
    EXPECT_EQ(list.itemText(1, 0), "row 2");
    // Row 2 went away with the deletion, so a lookup there must give null and not the editor that
    // has moved to row 1.
    EXPECT_EQ(list.editorAt(2, 3), nullptr);
}

TEST_F(EditableListTest, EachKindGivesItsText)
{
    list.initEditors(10);
    list.setItemText(0, 1, "plain");
    EXPECT_EQ(list.itemText(0, 1), "plain");  // no combo yet: the cell text
    ASSERT_TRUE(list.setItemText(0, 1, "", true));
    // The combo calls take the column first and then the row, the reverse of setItemText. "Skip"
    // is entered twice, at index 0 and index 2, and selecting it by text must land on the later
    // one.
    for (const char* entry : {"Skip", "Keep", "Skip"}) list.addComboItem(1, 0, entry);
    list.selectComboItem(1, 0, "Skip");
    EXPECT_EQ(qobject_cast<QComboBox*>(list.editorAt(0, 1))->currentIndex(), 2);
    EXPECT_EQ(list.itemText(0, 1), "Skip");
    ASSERT_TRUE(list.setItemText(0, 2, "Erase", true));
    // A check box reports its state as "0" or "1", not the text it was made with.
    EXPECT_EQ(list.itemText(0, 2), "0");
    qobject_cast<QCheckBox*>(list.editorAt(0, 2))->setChecked(true);
    EXPECT_EQ(list.itemText(0, 2), "1");
    EXPECT_TRUE(list.setItemText(0, 0, "x", true));  // a column without editor kind: nothing made
    EXPECT_EQ(list.editorAt(0, 0), nullptr);
}

TEST_F(EditableListTest, ComboChangeReachesTheCallback)
{
    list.initEditors(10);
    ASSERT_TRUE(list.setItemText(2, 1, "", true));
    list.addComboItem(1, 2, "A");
    list.addComboItem(1, 2, "B");
    std::vector<std::pair<int, int>> changed;
    list.setComboChanged([&](int row, int column) {
        changed.emplace_back(row, column);
        return 0;
    });
    auto* combo = qobject_cast<QComboBox*>(list.editorAt(2, 1));
    combo->setCurrentIndex(1);  // a change by the program is not the user's
    EXPECT_TRUE(changed.empty());
    // Qt emits activated for a choice by the user and not for setCurrentIndex, so the test raises
    // it by hand. The callback gets the row first, then the column.
    emit combo->activated(0);
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{2, 1}}));
}

TEST_F(EditableListTest, DigitsFieldFiltersAndRefusesAboveItsMaximum)
{
    // Three filler columns bring the digits column to index 7, the one limitEditInColumn7 works
    // on; that call takes just a row.
    list.insertColumn(4, "c4", Kind::None);
    list.insertColumn(5, "c5", Kind::None);
    list.insertColumn(6, "c6", Kind::None);
    list.insertColumn(7, "Limit", Kind::Digits);
    list.initEditors(10);
    ASSERT_TRUE(list.setItemText(0, 7, "", true));
    list.limitEditInColumn7(0);
    auto* edit = qobject_cast<ui::DigitsEdit*>(list.editorAt(0, 7));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->maximum(), 255u);
    // "2" and "5" are taken, while "a" and "-" are dropped without a message. The "6" would make
    // 256, which is above 255, so it is refused and raises the single prompt.
    type(edit, "2a5-6");
    EXPECT_EQ(edit->text(), "25");
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{u"Input value must be less thran 255 !"});
    EXPECT_EQ(prompt.shown()[0].caption, u"Warning!");
    edit->clear();
    type(edit, "255");
    EXPECT_EQ(edit->text(), "255");
    // The maximum itself is allowed: the count is still the one prompt from the refused 256.
    EXPECT_EQ(prompt.texts().size(), 1u);
    edit->clear();
    edit->insert("9x9");  // pasted text is not filtered; its consumer validates it
    EXPECT_EQ(edit->text(), "9x9");
}

}  // namespace
}  // namespace kova::test
