/*
 * Draws a progress bar as a child of a status bar and keeps it fitted beside the text shown there.
 * CreateInStatusBar must come first: until then SetProgress, Reposition and RestorePane do
 * nothing, as each asks isCreated. After that a new position goes through filledWidth to a
 * repaint, while a resize of the status bar, seen by the event filter, leads to Reposition.
 * setMessage only stores its text; Reposition writes it into the pane and makes room for it.
 */
#include "ProgressBar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStatusBar>
#include <algorithm>

CProgressBar::CProgressBar(QWidget* parent) : QWidget(parent)
{
    hide();
}

CProgressBar::~CProgressBar()
{
    RestorePane();
}

bool CProgressBar::CreateInStatusBar(QStatusBar* statusBar)
{
    if (!statusBar) return false;
    previousPaneText_ = statusBar->currentMessage();
    statusBar_ = statusBar;
    setParent(statusBar);
    statusBar->installEventFilter(this);
    // A menu's hover clears the pane's message (its status tips): the bar's message
    // comes back once the tip has gone, so a running operation still says so.
    connect(statusBar, &QStatusBar::messageChanged, this, [this](const QString& shown) {
        QStatusBar* status = this->statusBar();
        // showMessage raises messageChanged again, but with text, so this does not loop. A hidden
        // bar stays silent, so its message does not return after RestorePane.
        if (status && shown.isEmpty() && !isHidden() && !message_.isEmpty()) status->showMessage(message_);
    });
    ResetRange();
    // setParent has hidden the widget, and Reposition writes the message only for a bar that is
    // not hidden, so the bar is shown first.
    ShowBar();
    message_ = QStringLiteral("No operation on-going.");
    sizePercent_ = 80;
    return Reposition();
}

QStatusBar* CProgressBar::statusBar() const
{
    // Once the status bar's own destructor has run, the object deleting its children is a plain
    // QWidget, so the cast gives null and the bar's destructor leaves it alone.
    return qobject_cast<QStatusBar*>(statusBar_.data());
}

bool CProgressBar::ResetRange()
{
    lower_ = 0;
    upper_ = 100;
    position_ = 0;
    filled_ = 0;
    return true;
}

void CProgressBar::ShowBar()
{
    show();
}

int CProgressBar::filledWidth(int pos) const
{
    if (upper_ <= lower_) return 0;
    return int(double(pos - lower_) / double(upper_ - lower_) * double(width()));
}

int CProgressBar::SetProgress(int pos)
{
    if (!isCreated()) return 0;
    const int previous = position_;
    position_ = pos;
    show();
    const int filled = filledWidth(pos);
    if (filled != filled_) {
        filled_ = filled;
        ++redraws_;
        repaint();
    }
    return previous;
}

// A 400 x 20 pane at 0,0 with a message 100 wide, blanks of 4 and 80 percent: left becomes 116, 56
// of the remaining 284 come off the right, and the bar is 228 x 16 at 116,2. A message too wide
// for the pane leaves a width of 0.
QRect CProgressBar::BarGeometry(QRect pane, int messageWidth, int blankWidth, int sizePercent, bool hasMessage)
{
    int left = pane.left();
    int right = pane.left() + pane.width();
    int top = pane.top();
    int bottom = pane.top() + pane.height();
    const int pad = 2 * blankWidth;
    if (hasMessage) left += messageWidth + 2 * pad;
    right += ((100 - sizePercent) * (right - left)) / -100;
    if (right < left) right = left;
    const int margin = (bottom - top) / 10;
    top += margin;
    bottom -= margin;
    return QRect(left, top, right - left, bottom - top);
}

bool CProgressBar::Reposition()
{
    if (!isCreated()) return false;
    QStatusBar* status = statusBar();
    if (!isHidden()) status->showMessage(message_);
    const QFontMetrics metrics(status->font());
    // The message pane ends where the status bar's indicator panes begin.
    int right = status->width();
    // The bar itself is passed over, or its own left edge would shrink the pane.
    for (QWidget* child : status->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != this && child->isVisibleTo(status) && child->x() > 0) right = std::min(right, child->x());
    const QRect pane(0, 0, right, status->height());
    const QRect bar = BarGeometry(pane, metrics.horizontalAdvance(message_), metrics.horizontalAdvance(QLatin1Char(' ')),
                                  sizePercent_, !message_.isEmpty());
    if (bar != lastRect_) {
        setGeometry(bar);
        lastRect_ = bar;
    }
    return true;
}

void CProgressBar::RestorePane()
{
    if (!isCreated()) return;
    hide();
    statusBar()->showMessage(QStringLiteral("Ready"));
}

QString CProgressBar::percentText() const
{
    if (upper_ <= lower_) return {};
    const double fraction = double(position_ - lower_) / double(upper_ - lower_);
    return QStringLiteral("%1%").arg(int(fraction * 100.0));
}

void CProgressBar::paintEvent(QPaintEvent*)
{
    if (lower_ >= upper_) return;
    QPainter painter(this);
    const QRect area = rect();
    const int split = area.left() + filledWidth(position_);
    const QRect filled(area.left(), area.top(), split - area.left(), area.height());
    // QRect::right() is the last pixel inside, so the added 1 lets this part reach the edge.
    const QRect empty(split, area.top(), area.right() + 1 - split, area.height());
    painter.fillRect(filled, QColor(0x22, 0x8B, 0x22));
    painter.fillRect(empty, QColor(0xDC, 0xDC, 0xDC));
    const QString text = percentText();
    // The text changes colour where the bar's edge crosses it.
    painter.setClipRect(filled);
    painter.setPen(QColor(0xDC, 0xDC, 0xDC));
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.setClipRect(empty);
    painter.setPen(QColor(0xFF, 0x00, 0x00));
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, text);
}

bool CProgressBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == statusBar_.data() && event->type() == QEvent::Resize) Reposition();
    return QWidget::eventFilter(watched, event);
}
