/*
 * Keeps a two-column tree in use as a flat numbered list, and builds the separate one-row list
 * that shows the buffer's file. The rows live only in the tree items: step number in column 0,
 * action text in column 1. Changes go through addRow and removeRow, which rewrite the numbers so
 * that they match the positions.
 */
#include "SequenceList.h"

#include "PageKit.h"

namespace kova::cfgpage {

SequenceList::SequenceList(QWidget* parent, int id) : QTreeWidget(parent)
{
    setObjectName(IdName(id));
    setRootIsDecorated(false);
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Steps"), QStringLiteral("Actions")});
    setColumnWidth(0, 60);
    setSelectionMode(QAbstractItemView::NoSelection);
    setMinimumHeight(140);
}

void SequenceList::addRow(const QString& action, int index)
{
    auto* item = new QTreeWidgetItem(QStringList{QString(), action});
    // With three rows, index 3 appends and index 2 inserts before the last. The step cell stays
    // empty until renumber fills it.
    if (index < 0 || index >= topLevelItemCount()) addTopLevelItem(item);
    else insertTopLevelItem(index, item);
    renumber();
}

void SequenceList::removeRow(int index)
{
    if (index < 0 || index >= topLevelItemCount()) return;
    // takeTopLevelItem only detaches the item and hands over ownership, so it has to be deleted
    // here.
    delete takeTopLevelItem(index);
    renumber();
}

QStringList SequenceList::actions() const
{
    QStringList out;
    for (int i = 0; i < topLevelItemCount(); ++i) out << topLevelItem(i)->text(1);
    return out;
}

QStringList SequenceList::steps() const
{
    QStringList out;
    for (int i = 0; i < topLevelItemCount(); ++i) out << topLevelItem(i)->text(0);
    return out;
}

void SequenceList::renumber()
{
    for (int i = 0; i < topLevelItemCount(); ++i) topLevelItem(i)->setText(0, QString::number(i + 1));
}

// The file name is copied into the row at creation, so a later change of the buffer's file does
// not show in this list.
QTreeWidget* NewFileList(QWidget* parent, int id, const std::u16string& currentFile)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(IdName(id));
    list->setRootIsDecorated(false);
    list->setColumnCount(2);
    list->setHeaderHidden(true);
    list->setColumnWidth(0, 160);
    list->setFixedHeight(28);
    list->addTopLevelItem(new QTreeWidgetItem(
        QStringList{QStringLiteral("Current File in Buffer:"),
                    currentFile.empty() ? QStringLiteral("No file in buffer currently")
                                        : QString::fromStdU16String(currentFile)}));
    return list;
}

}  // namespace kova::cfgpage
