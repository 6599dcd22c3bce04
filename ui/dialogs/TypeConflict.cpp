/*
 * Lists the candidate names, preselects one and, when the dialog ends, turns the current line's
 * text back into a record. The constructor builds the widgets and fills the list once. accept()
 * stores its find in m_selected before the dialog closes, so selected() has a choice to give only
 * after that. The candidates are held by pointer and read again in accept().
 */
#include "TypeConflict.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ChipChooser.h"

namespace {

QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

CTypeConflict::CTypeConflict(const std::vector<memory::memory_id>* candidates, const std::u16string& preferred,
                             QWidget* parent)
    : QDialog(parent),
      m_candidates(candidates),
      m_preferred(preferred),
      m_list(new QListWidget(this)),
      m_ok(new QPushButton(QStringLiteral("OK"), this))
{
    setWindowTitle(QStringLiteral("Memory Type Ambiguity"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("By reading the chip ID, the chip applies to:"), this));
    layout->addWidget(m_list);
    m_ok->setDefault(true);
    layout->addWidget(m_ok, 0, Qt::AlignHCenter);
    resize(327, 231);  // 218 x 142 dialog units

    connect(m_ok, &QPushButton::clicked, this, &CTypeConflict::accept);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CTypeConflict::OnLbnDblclkList);
    FillCandidateList();
}

void CTypeConflict::FillCandidateList()
{
    // A null pointer leaves the list empty; accept() then closes with m_selected still a default
    // record.
    if (!m_candidates) return;
    // A sorted list box: names in order without regard to letter case.
    const std::vector<std::u16string> names = kova::CandidateNamesInListOrder(*m_candidates);
    for (const std::u16string& name : names) m_list->addItem(ToQString(name));
    if (const int line = kova::PreselectedLine(names, m_preferred); line >= 0) m_list->setCurrentRow(line);
}

void CTypeConflict::accept()
{
    // The record is looked up by the line's text, because the sorted lines do not follow the order
    // of the candidates.
    if (QListWidgetItem* line = m_list->currentItem(); line && m_candidates) {
        if (auto chosen = kova::CandidateForLine(*m_candidates, line->text().toStdU16String()))
            m_selected = *chosen;
    }
    QDialog::accept();
}

// QDialog's own reject() would end the modal run, so it is not called.
void CTypeConflict::reject() {}

void CTypeConflict::OnLbnDblclkList(QListWidgetItem* item)
{
    // accept() reads the current line, not this argument.
    m_list->setCurrentItem(item);
    accept();
}
