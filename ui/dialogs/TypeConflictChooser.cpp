#include "TypeConflictChooser.h"

#include <QThread>
#include <QWidget>

#include "TypeConflict.h"

TypeConflictChooser::TypeConflictChooser(QWidget* parent) : m_parent(parent) {}

std::optional<memory::memory_id> TypeConflictChooser::choose(const std::vector<memory::memory_id>& candidates)
{
    if (QThread::currentThread() == thread()) return runDialog(candidates);
    memory::memory_id chosen;
    QMetaObject::invokeMethod(
        this, [&] { chosen = runDialog(candidates); }, Qt::BlockingQueuedConnection);
    return chosen;
}

memory::memory_id TypeConflictChooser::runDialog(const std::vector<memory::memory_id>& candidates)
{
    CTypeConflict dialog(&candidates, m_parent);
    dialog.exec();
    return dialog.selected();
}
