/*
 * Runs the type-conflict dialog on the chooser's own thread and returns the choice to whichever
 * thread asked. choose() calls runDialog() directly when already there, since a blocking queued
 * call to the same thread would deadlock.
 */
#include "TypeConflictChooser.h"

#include <QThread>
#include <QWidget>

#include "ModalRunner.h"
#include "TypeConflict.h"

TypeConflictChooser::TypeConflictChooser(QWidget* parent) : m_parent(parent) {}

std::optional<memory::memory_id> TypeConflictChooser::choose(const std::vector<memory::memory_id>& candidates,
                                                             const std::u16string& preferred)
{
    if (QThread::currentThread() == thread()) return runDialog(candidates, preferred);
    std::optional<memory::memory_id> chosen;
    // The caller is held until the lambda ends, so the captured references stay valid.
    QMetaObject::invokeMethod(
        this, [&] { chosen = runDialog(candidates, preferred); }, Qt::BlockingQueuedConnection);
    return chosen;
}

std::optional<memory::memory_id> TypeConflictChooser::runDialog(const std::vector<memory::memory_id>& candidates,
                                                                const std::u16string& preferred)
{
    CTypeConflict dialog(&candidates, preferred, m_parent);
    if (kova::desk::RunModal(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.selected();
}
