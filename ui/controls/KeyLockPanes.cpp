/*
 * Adds three labels to a status bar and lets a timer enable or disable them from what the reader
 * reports. The bar is the parent of this object and of the labels, and the timer belongs to this
 * object, so all of them go when the bar does.
 */
#include "KeyLockPanes.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

namespace kova::ui {

KeyLockPanes::KeyLockPanes(QStatusBar* bar, Reader reader) : QObject(bar), reader_(std::move(reader))
{
    // The order must match the `on` array in refresh, which pairs with the panes by index.
    constexpr std::pair<int, const char*> kPanes[] = {{59137, "CAP"}, {59138, "NUM"}, {59139, "SCRL"}};
    for (size_t i = 0; i < panes_.size(); ++i) {
        auto* pane = new QLabel(QString::fromLatin1(kPanes[i].second), bar);
        pane->setObjectName(QString::number(kPanes[i].first));
        pane->setAlignment(Qt::AlignCenter);
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(pane->text()) + 12);
        bar->addPermanentWidget(pane);
        panes_[i] = pane;
    }
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &KeyLockPanes::refresh);
    timer_->start(kRefreshMs);
    // Without this call the panes would look enabled until the first timeout.
    refresh();
}

void KeyLockPanes::refresh()
{
    const platform::KeyLocks locks = reader_();
    const bool on[] = {locks.caps, locks.num, locks.scroll};
    for (size_t i = 0; i < panes_.size(); ++i) panes_[i]->setEnabled(on[i]);
}

}  // namespace kova::ui
