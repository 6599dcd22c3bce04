/*
 * Builds the controls, number readers, message boxes and scroll frame that the settings pages are
 * made of. Each control factory goes through one naming helper, so a control can be found by its
 * id in decimal. The number readers share small scanners that move an index along the text, and
 * the public parsers differ in what they accept after the digits. Boxes and file choices ask the
 * page for its dialogs object on each call and fall back to Qt's. No state is kept between calls.
 */
#include "PageKit.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace kova::cfgpage {

QString IdName(int id) { return QString::number(id); }

namespace {
// Returns the pointer with its own type, so a factory can create, name and return a control in one
// expression.
template <class W>
W* Named(W* widget, int id)
{
    widget->setObjectName(IdName(id));
    return widget;
}
}  // namespace

QCheckBox* NewCheck(QWidget* parent, int id, const QString& text) { return Named(new QCheckBox(text, parent), id); }
QRadioButton* NewRadio(QWidget* parent, int id, const QString& text)
{
    return Named(new QRadioButton(text, parent), id);
}
QLineEdit* NewEdit(QWidget* parent, int id, int maxLength)
{
    auto* edit = Named(new QLineEdit(parent), id);
    // With 0 the call is skipped and Qt's own default limit stays; setting 0 would make the edit
    // refuse all typing.
    if (maxLength > 0) edit->setMaxLength(maxLength);
    return edit;
}
QComboBox* NewCombo(QWidget* parent, int id) { return Named(new QComboBox(parent), id); }
QLabel* NewLabel(QWidget* parent, int id, const QString& text) { return Named(new QLabel(text, parent), id); }

void SelectOnly(QButtonGroup* group, QAbstractButton* button)
{
    if (button) {
        button->setChecked(true);
        return;
    }
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // while the buttons are cleared and then restored.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(false);
    group->setExclusive(true);
}

namespace {
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Reads hex digits from `i`; the value, or nothing on overflow. `i` ends after the digits.
std::optional<uint32_t> ReadHex(const QString& text, qsizetype& i, bool& any)
{
    // The range test after each digit keeps the value below 2^36 before it is rejected, so 64 bits
    // cannot wrap. FFFFFFFF passes; 100000000 fails at its ninth digit. Leading zeros cost
    // nothing.
    uint64_t value = 0;
    any = false;
    for (; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0) break;
        any = true;
        value = value * 16 + unsigned(d);
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    // Without digits this is 0 with `any` false, which is how a caller tells an empty number from
    // a typed 0.
    return uint32_t(value);
}

qsizetype SkipBlanks(const QString& text, qsizetype i)
{
    while (i < text.size() && text[i].isSpace()) ++i;
    return i;
}

qsizetype SkipPrefix(const QString& text, qsizetype i)
{
    // The prefix counts only when a hex digit follows. For "0xZ" the index stays put, the reader
    // takes the 0 and stops at the x: the lenient parser gives 0, the strict one refuses the text.
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        (i + 2 < text.size() && HexDigit(text[i + 2]) >= 0))
        return i + 2;
    return i;
}
}  // namespace

uint32_t ParseHexText(const QString& text)
{
    qsizetype i = SkipPrefix(text, SkipBlanks(text, 0));
    bool any = false;
    return ReadHex(text, i, any).value_or(0);
}

std::optional<uint32_t> ParseHexStrict(const QString& text)
{
    qsizetype i = SkipPrefix(text, SkipBlanks(text, 0));
    bool any = false;
    const auto value = ReadHex(text, i, any);
    // Three ways to fail: overflow, no digit at all, or something other than blanks after the
    // digits, as in "12 G".
    if (!value || !any || SkipBlanks(text, i) != text.size()) return std::nullopt;
    return value;
}

std::optional<uint32_t> ParseDecimalStrict(const QString& text, uint32_t limit)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    uint64_t value = 0;
    for (QChar c : t) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + uint64_t(c.unicode() - u'0');
        // Testing inside the loop stops long input before it can wrap. With limit 255, "256" runs
        // 2, 25, 256 and fails, while "0255" passes.
        if (value > limit) return std::nullopt;
    }
    return uint32_t(value);
}

bool ShowMessage(ConfigPage* page, const QString& text, PageDialogs::Buttons buttons)
{
    if (PageDialogs* d = page->dialogs()) return d->message(text, buttons);
    if (buttons == PageDialogs::Buttons::YesNo)
        return QMessageBox::question(page, QStringLiteral("Kovatron"), text) == QMessageBox::Yes;
    // An information box has no choice to report, so the result is true however it is closed.
    QMessageBox::information(page, QStringLiteral("Kovatron"), text);
    return true;
}

QString ChooseOpenFile(ConfigPage* page, const QString& filter, const QString& initialName)
{
    if (PageDialogs* d = page->dialogs()) return d->openFileName(filter, initialName);
    return QFileDialog::getOpenFileName(page, {}, initialName, filter);
}

QString ChooseSaveFile(ConfigPage* page, const QString& filter, const QString& initialName)
{
    if (PageDialogs* d = page->dialogs()) return d->saveFileName(filter, initialName);
    // The page itself asks before it replaces a file.
    return QFileDialog::getSaveFileName(page, {}, initialName, filter, nullptr, QFileDialog::DontConfirmOverwrite);
}

namespace {
// One wheel notch (120) down goes to the end of the page, one up to its top;
// finer deltas (high-resolution wheels, touch pads) scroll as usual.
class WheelJump final : public QObject {
public:
    WheelJump(QScrollBar* bar, QObject* parent) : QObject(parent), bar_(bar) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel) return false;
        const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
        // Only an exact single notch jumps; a merged delta such as 240, or a purely horizontal
        // one, is left to the normal scrolling.
        if (dy != 120 && dy != -120) return false;
        bar_->setValue(dy < 0 ? bar_->maximum() : 0);
        // Consuming the event keeps the scroll area from also scrolling by its usual step.
        return true;
    }

private:
    QScrollBar* bar_;
};

// A frame that scrolls its page up and down only, so it asks for the page's whole
// width: the sheet around it is never narrower than its widest page. The content's
// least width follows what it shows (rows shown or hidden as options change).
class VerticalScrollFrame final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize minimumSizeHint() const override
    {
        QSize least = QScrollArea::minimumSizeHint();
        if (const QWidget* content = widget())
            least.setWidth(content->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() +
                           2 * frameWidth());
        return least;
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // QScrollArea filters its widget's events, so the content's layout changes arrive here.
        // updateGeometry makes the surrounding layout ask for the minimum size again; the base
        // filter must still run to resize the content.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};
}  // namespace

QScrollArea* ScrollFrame(QWidget* page, QWidget* content, int unitPixels)
{
    auto* area = new VerticalScrollFrame(page);
    // The area takes ownership of the content.
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->verticalScrollBar()->setSingleStep(unitPixels);
    // The filter is parented to the area, so it lives as long as the scroll bar it points to.
    area->viewport()->installEventFilter(new WheelJump(area->verticalScrollBar(), area));
    // `page` must not have a layout yet, since Qt refuses a second one.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    return area;
}

}  // namespace kova::cfgpage
