/*
 * Draws a text label entirely from its own stored settings. The chained setters store a value and
 * in most cases call Redraw, which leads to paintEvent and from there to paintInto, where
 * background, text and highlight are laid down in that order. One timer drives the flashing by
 * flipping a state that the text colour depends on. A click is either reported by signal or turned
 * into a link to open, depending on the notify flag.
 */
#include "Label.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QUrl>
#include <algorithm>

namespace {

constexpr int kFlashPeriodMs = 500;

}  // namespace

CLabel::CLabel(QWidget* parent) : CLabel(QString(), parent) {}

// Text colour and font are copied from the widget here. Later palette changes do not alter
// textColour_; use the setters.
CLabel::CLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent), textColour_(palette().color(QPalette::WindowText)), font_(font())
{
}

// repaint() paints before it returns, while the parent's update() only queues its repaint.
void CLabel::Redraw()
{
    // Repaint at once; a transparent label also has its parent repaint the area it covers.
    repaint();
    if (transparent_ && parentWidget()) parentWidget()->update(geometry());
}

// The font goes to QLabel as well, so that its size hints match the font_ that paintInto draws
// with.
void CLabel::applyFont()
{
    setFont(font_);
    Redraw();
}

// Only fill mode 0 sets ownBrush_. Until this has been called, a label in mode 0 is filled with
// the palette's button colour.
CLabel& CLabel::SetBackground(QColor colour, QColor secondColour, int fillMode)
{
    backgroundColour_ = colour;
    secondColour_ = secondColour;
    fillMode_ = fillMode;
    ownBrush_ = fillMode == 0;  // gradient mode keeps no brush
    Redraw();
    return *this;
}

CLabel& CLabel::SetTextColor(QColor colour)
{
    textColour_ = colour;
    Redraw();
    return *this;
}

CLabel& CLabel::SetText(const QString& text)
{
    setText(text);
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontBold(bool bold)
{
    font_.setWeight(bold ? QFont::Bold : QFont::Normal);
    applyFont();
    return *this;
}

CLabel& CLabel::SetFontFace(const QString& face)
{
    // A face name holds at most 31 characters; a longer one is cut.
    font_.setFamily(face.left(31));
    applyFont();
    return *this;
}

CLabel& CLabel::SetFontUnderline(bool underline)
{
    font_.setUnderline(underline);
    applyFont();
    return *this;
}

CLabel& CLabel::SetFontItalic(bool italic)
{
    font_.setItalic(italic);
    applyFont();
    return *this;
}

CLabel& CLabel::SetFontPointSize(int points)
{
    // Zero or a negative size keeps the current one, since Qt accepts only sizes above zero.
    if (points > 0) font_.setPointSize(points);
    applyFont();
    return *this;
}

// Shares the one frame style with SetBorder: the later call wins, and switching either off removes
// the frame.
CLabel& CLabel::SetSunken(bool sunken)
{
    setFrameStyle(sunken ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
    Redraw();
    return *this;
}

CLabel& CLabel::SetBorder(bool border)
{
    setFrameStyle(border ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
    Redraw();
    return *this;
}

CLabel& CLabel::SetTransparent(bool transparent)
{
    transparent_ = transparent;
    setAttribute(Qt::WA_TranslucentBackground, true);
    Redraw();
    return *this;
}

// Zero stands for no timer, which is what isFlashing tests.
void CLabel::stopFlash()
{
    if (flashTimer_) killTimer(flashTimer_);
    flashTimer_ = 0;
}

// The old timer is stopped first, so there is never more than one. The state starts as false, so
// the text is hidden at once and appears after the first 500 ms. Switching off resets the kind,
// which brings the text back even if it was hidden at that moment.
CLabel& CLabel::FlashText(bool on)
{
    stopFlash();
    if (on) {
        flashState_ = false;
        flashTimer_ = startTimer(kFlashPeriodMs);
        flashKind_ = FlashKind::Text;
    } else {
        flashKind_ = FlashKind::None;
    }
    Redraw();
    return *this;
}

CLabel& CLabel::FlashBackground(bool on)
{
    stopFlash();
    if (on) {
        flashState_ = false;
        flashTimer_ = startTimer(kFlashPeriodMs);
        flashKind_ = FlashKind::Background;
    }
    Redraw();
    return *this;
}

// Web and mail links share linkKind_ and notifyParent_, so the last call of SetLink or SetMailLink
// decides both.
CLabel& CLabel::SetLink(bool on, bool notifyParent)
{
    linkKind_ = on ? LinkKind::Web : LinkKind::None;
    notifyParent_ = notifyParent;
    return *this;
}

CLabel& CLabel::SetMailLink(bool on, bool notifyParent)
{
    linkKind_ = on ? LinkKind::Mail : LinkKind::None;
    notifyParent_ = notifyParent;
    return *this;
}

CLabel& CLabel::SetLinkCursor(const QCursor& cursor)
{
    setCursor(cursor);
    return *this;
}

CLabel& CLabel::Set3DText(bool on, int kind)
{
    text3d_ = on;
    kind3d_ = kind;
    Redraw();
    return *this;
}

// Positive degrees turn the text anticlockwise, because paintInto negates the angle for Qt. With
// `on` false the angle is stored but not used.
CLabel& CLabel::SetRotation(int degrees, bool on)
{
    rotation_ = degrees;
    rotated_ = on;
    applyFont();
    return *this;
}

CLabel& CLabel::Set3DHighlightColor(QColor colour)
{
    highlightColour_ = colour;
    Redraw();
    return *this;
}

CLabel& CLabel::SetLogFont(const QFont& font)
{
    font_ = font;
    applyFont();
    return *this;
}

CLabel& CLabel::SetLinkTarget(const QString& target)
{
    linkTarget_ = target;
    return *this;
}

CLabel& CLabel::SetLayout(Layout layout, bool centerImage)
{
    layout_ = layout;
    centerImage_ = centerImage;
    Redraw();
    return *this;
}

// A web link opens linkTarget_ when one is set and the label's text otherwise; a mail link always
// uses the text.
QString CLabel::clickTarget() const
{
    if (notifyParent_) return {};
    switch (linkKind_) {
    case LinkKind::Web:
        return linkTarget_.isEmpty() ? text() : linkTarget_;
    case LinkKind::Mail:
        return QStringLiteral("mailto:") + text();
    case LinkKind::None:
        break;
    }
    return {};
}

QColor CLabel::paintedTextColor() const
{
    // Flashing text is hidden on the background's colour while the state is off.
    if (flashKind_ == FlashKind::Text && !flashState_) return ownBrush_ ? backgroundColour_ : QColor(0, 0, 0);
    return textColour_;
}

// With centerImage_ set, layout_ is ignored. The flags depend on the text as well as the layout,
// so they are worked out again for each paint.
int CLabel::textFlags() const
{
    if (centerImage_) {
        // Vertically centred on one line only when the text has no line break.
        if (text().contains(QStringLiteral("\r\n"))) return Qt::AlignHCenter | Qt::AlignTop;
        return Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine;
    }
    int flags = Qt::AlignTop;
    switch (layout_) {
    case Layout::Center:
        flags |= Qt::AlignHCenter | Qt::TextWordWrap;
        break;
    case Layout::Right:
        flags |= Qt::AlignRight | Qt::TextWordWrap;
        break;
    case Layout::LeftNoWrap:
        flags |= Qt::AlignLeft;
        break;
    case Layout::LeftWrap:
        flags |= Qt::AlignLeft | Qt::TextWordWrap;
        break;
    }
    if (text().contains(QLatin1Char('\t'))) flags |= Qt::TextExpandTabs;
    return flags;
}

// Fixed-point stepping with the step cut towards zero, so a channel never overshoots its target.
// From 0 to 255 at width 200 there are 100 strips with step 65280 / 100 = 652; the last strip has
// 99 * 652 >> 8 = 252, just short of 255. A width of zero still gives one strip, which keeps the
// divisions here and in paintInto valid.
std::vector<QColor> CLabel::GradientStrips(QColor from, QColor to, int width)
{
    const int n = std::max(1, std::min(width, 100));
    const int channels[3][2] = {{from.red(), to.red()}, {from.green(), to.green()}, {from.blue(), to.blue()}};
    int value[3], step[3];
    for (int c = 0; c < 3; ++c) {
        value[c] = channels[c][0] << 8;  // 8 fraction bits
        step[c] = (channels[c][1] - channels[c][0]) * 256 / n;
    }
    std::vector<QColor> strips;
    for (int i = 0; i < n; ++i) {
        strips.emplace_back(value[0] >> 8, value[1] >> 8, value[2] >> 8);
        for (int c = 0; c < 3; ++c) value[c] += step[c];
    }
    return strips;
}

void CLabel::paintInto(QPainter& painter)
{
    const QRect area = contentsRect();
    if (!transparent_) {
        if (fillMode_ == 0) {
            painter.fillRect(rect(), ownBrush_ ? backgroundColour_ : palette().color(QPalette::Button));
        } else {
            const std::vector<QColor> strips = GradientStrips(backgroundColour_, secondColour_, width());
            const int n = int(strips.size());
            // At width 250 this is 2 pixels for each of 100 strips, and the last strip runs from
            // 198 to 250.
            const int stripWidth = width() / n;
            for (int i = 0; i < n; ++i) {
                const int left = i * stripWidth;
                const int right = i == n - 1 ? width() : left + stripWidth;  // the last strip reaches the edge
                painter.fillRect(QRect(left, 0, right - left, height()), strips[size_t(i)]);
            }
        }
    }
    painter.setFont(font_);
    painter.setPen(paintedTextColor());
    if (rotated_) {
        painter.save();
        // The text's baseline starts at the centre of the area and turns about that point. This
        // branch returns early, so layout flags and the 3D drawing do not apply to rotated text.
        painter.translate(area.center());
        painter.rotate(-rotation_);
        painter.drawText(QPointF(0, 0), text());
        painter.restore();
        return;
    }
    const int flags = textFlags();
    painter.drawText(area, flags, text());
    if (text3d_) {
        painter.setPen(highlightColour_);
        // The second drawing lies on top of the first, one pixel up and left for kind 0 and down
        // and right for other kinds.
        painter.drawText(area.translated(kind3d_ == 0 ? QPoint(-1, -1) : QPoint(1, 1)), flags, text());
    }
}

void CLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (transparent_) {
        paintInto(painter);
    } else {
        // Off-screen first, copied in one go: no flicker.
        QImage image(size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is copied to the widget.
            QPainter offscreen(&image);
            paintInto(offscreen);
        }
        ++offscreenPaints_;
        painter.drawImage(0, 0, image);
    }
    drawFrame(&painter);
}

void CLabel::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == flashTimer_) {
        flashState_ = !flashState_;
        Redraw();
        return;
    }
    QLabel::timerEvent(event);
}

void CLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (notifyParent_) {
            // Without a controlId property the signal carries 0.
            emit linkClicked(property("controlId").toInt());
        } else if (const QString target = clickTarget(); !target.isEmpty()) {
            // fromUserInput supplies a scheme when the text has none, such as a bare host name.
            QDesktopServices::openUrl(QUrl::fromUserInput(target));
        }
    }
    QLabel::mousePressEvent(event);
}

void CLabel::changeEvent(QEvent* event)
{
    // A background without its own colour comes from the palette, so it has to be painted again.
    if (event->type() == QEvent::PaletteChange) Redraw();
    QLabel::changeEvent(event);
}
