// The GUI's chip chooser: shows the type-conflict dialog modally on the thread the
// chooser lives on (the GUI thread). A call from another thread waits until the
// user has chosen; the GUI thread's event loop must be running.
#pragma once
#include <QObject>
#include <QPointer>

#include "ChipChooser.h"

class QWidget;

class TypeConflictChooser : public QObject, public kova::ChipChooser {
    Q_OBJECT
public:
    // Create it on the GUI thread; the dialogs get `parent` as their parent.
    explicit TypeConflictChooser(QWidget* parent = nullptr);

    std::optional<memory::memory_id> choose(const std::vector<memory::memory_id>& candidates,
                                            const std::u16string& preferred) override;

private:
    // The dialog runs as the program's own dialogs do (RunModal); only OK chooses.
    std::optional<memory::memory_id> runDialog(const std::vector<memory::memory_id>& candidates,
                                               const std::u16string& preferred);

    QPointer<QWidget> m_parent;
};
