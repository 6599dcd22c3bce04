// "Memory Type Ambiguity": lists the type names of the chip records that answered
// with the same ID and takes the one the user picks. The only way out is a choice:
// OK or a double click; Escape and the close box do nothing.
#pragma once
#include <QDialog>
#include <string>
#include <vector>

#include "kova/ChipRecord.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

class CTypeConflict : public QDialog {
    Q_OBJECT
public:
    // The caller keeps the candidates alive while the dialog runs. The line of the
    // `preferred` type (the current or saved chip type) is preselected when it is
    // listed, else the first line.
    explicit CTypeConflict(const std::vector<memory::memory_id>* candidates, const std::u16string& preferred = {},
                           QWidget* parent = nullptr);

    // The chosen record; a default record until OK picks one.
    const memory::memory_id& selected() const { return m_selected; }
    QListWidget* list() const { return m_list; }
    QPushButton* okButton() const { return m_ok; }

public slots:
    void accept() override;  // OK: takes the candidate of the selected line
    void reject() override;  // Escape, the close box: the dialog stays

private:
    void FillCandidateList();
    void OnLbnDblclkList(QListWidgetItem* item);

    const std::vector<memory::memory_id>* m_candidates;
    std::u16string m_preferred;
    memory::memory_id m_selected;
    QListWidget* m_list;
    QPushButton* m_ok;
};
