// The read-only "Steps"/"Actions" list of the batch pages: rows numbered from 1,
// renumbered after every insertion and removal.
#pragma once
#include <QStringList>
#include <QTreeWidget>

namespace kova::cfgpage {

class SequenceList : public QTreeWidget {
public:
    SequenceList(QWidget* parent, int id);
    void clearRows() { clear(); }
    // Appends at index -1 (or past the end), otherwise inserts at index.
    void addRow(const QString& action, int index = -1);
    // Removes the row at index; nothing when there is none.
    void removeRow(int index);
    int rowCount() const { return topLevelItemCount(); }
    QStringList actions() const;
    QStringList steps() const;

private:
    void renumber();
};

// The one-row "Types"/"Pathes" list: the file in the buffer.
QTreeWidget* NewFileList(QWidget* parent, int id, const std::u16string& currentFile);

}  // namespace kova::cfgpage
