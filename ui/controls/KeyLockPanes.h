// The status bar's three key indicators, CAP, NUM and SCRL (panes 59137 to 59139):
// each drawn in full while its lock key is on and greyed while it is off, checked
// every kRefreshMs. Both programs' frames show them.
#pragma once
#include <QObject>
#include <array>
#include <functional>

#include "kova/platform/KeyLocks.h"

class QLabel;
class QStatusBar;
class QTimer;

namespace kova::ui {

class KeyLockPanes : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 250;
    using Reader = std::function<platform::KeyLocks()>;

    // Adds the panes to the status bar's right end and shows the keys' state now.
    explicit KeyLockPanes(
        QStatusBar* bar, Reader reader = [] { return platform::ReadKeyLocks(); });

    // The timer's handler: reads the keys and redraws the panes.
    void refresh();
    QLabel* pane(int index) const { return panes_[size_t(index)]; }

private:
    Reader reader_;
    std::array<QLabel*, 3> panes_{};
    QTimer* timer_;
};

}  // namespace kova::ui
