// What a user sees of a window at its default size: every shown control lies
// inside its parent, no two shown siblings overlap, and every label, button and
// group title has room for its whole text. Returns one line per fault (empty when
// the window is whole). Controls Qt builds from parts (combo boxes, lists, spin
// boxes, tab bars, ...) count as one; a scrolled page may be larger than its
// viewport only in a direction it can scroll in, and only the shown page of a
// stack or tab is looked at.
#pragma once
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolBar>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kova/testsupport/Screenshots.h"

namespace kova::test {

namespace layoutcheck {

inline std::string Name(const QWidget* w)
{
    QString text = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) text += QStringLiteral(" '") + w->objectName() + QLatin1Char('\'');
    if (auto* label = qobject_cast<const QLabel*>(w)) text += QStringLiteral(" \"") + label->text().left(40) + '"';
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        text += QStringLiteral(" \"") + button->text().left(40) + '"';
    if (auto* box = qobject_cast<const QGroupBox*>(w)) text += QStringLiteral(" \"") + box->title().left(40) + '"';
    return text.toStdString();
}

// Controls that are one thing to the user, whatever Qt builds them from.
inline bool Compound(const QWidget* w)
{
    return qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QTabBar*>(w) ||
           qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
           qobject_cast<const QProgressBar*>(w) || qobject_cast<const QToolBar*>(w) ||
           qobject_cast<const QDialogButtonBox*>(w);
}

// The widgets laid out inside `w` that the user sees.
inline std::vector<QWidget*> ShownChildren(QWidget* w)
{
    std::vector<QWidget*> out;
    if (auto* stack = qobject_cast<QStackedWidget*>(w)) {
        if (QWidget* current = stack->currentWidget()) out.push_back(current);
        return out;
    }
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || child->isWindow() || !child->isVisible()) continue;
        if (child->objectName().startsWith(QLatin1String("qt_"))) continue;  // Qt's own parts
        out.push_back(child);
    }
    return out;
}

// Width a text needs in `w`'s font (rich text measured as a document).
inline int TextWidth(const QWidget* w, const QString& text, bool rich)
{
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(w->font());
        doc.setHtml(text);
        doc.setDocumentMargin(0);
        return int(doc.idealWidth());
    }
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, w->fontMetrics().horizontalAdvance(QString(line).remove(QLatin1Char('&'))));
    return widest;
}

inline void CheckText(QWidget* w, std::vector<std::string>& faults)
{
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty() || label->wordWrap()) return;
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        const int need = TextWidth(label, label->text(), rich);
        if (need > label->contentsRect().width())
            faults.push_back(Name(w) + ": text needs " + std::to_string(need) + " px, has " +
                             std::to_string(label->contentsRect().width()));
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text().isEmpty()) return;
        const QSize hint = button->sizeHint();
        if (hint.width() > button->width())
            faults.push_back(Name(w) + ": text needs " + std::to_string(hint.width()) + " px, has " +
                             std::to_string(button->width()));
        return;
    }
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
        if (box->title().isEmpty()) return;
        const int need = w->fontMetrics().horizontalAdvance(box->title()) + 16;
        if (need > box->width())
            faults.push_back(Name(w) + ": title needs " + std::to_string(need) + " px, has " +
                             std::to_string(box->width()));
    }
}

inline void CheckTree(QWidget* w, bool scrolledContent, std::vector<std::string>& faults)
{
    CheckText(w, faults);
    if (Compound(w) && !qobject_cast<QScrollArea*>(w)) return;
    if (auto* area = qobject_cast<QScrollArea*>(w)) {
        // The page inside scrolls: it may be larger than the viewport in a direction
        // the area scrolls in, never in one it cannot scroll in, and never narrower
        // than it needs.
        QWidget* content = area->widget();
        if (!content || !content->isVisible()) return;
        const QSize view = area->viewport()->size();
        if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff && content->width() > view.width())
            faults.push_back(Name(content) + " is " + std::to_string(content->width()) + " px wide in the " +
                             std::to_string(view.width()) + " px of " + Name(area) + ", which cannot scroll sideways");
        if (area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff && content->height() > view.height())
            faults.push_back(Name(content) + " is " + std::to_string(content->height()) + " px high in the " +
                             std::to_string(view.height()) + " px of " + Name(area) + ", which cannot scroll");
        CheckTree(content, true, faults);
        return;
    }
    const std::vector<QWidget*> children = ShownChildren(w);
    const QRect inside = w->rect();
    for (QWidget* child : children) {
        if (!qobject_cast<QStackedWidget*>(w) && !inside.contains(child->geometry()))
            faults.push_back(Name(child) + " is cut by " + Name(w));
        // A list or other scrolled view needs room for one line of text; anything
        // else what its layout asks as the least.
        QSize least = child->minimumSizeHint();
        if (auto* scrolled = qobject_cast<QAbstractScrollArea*>(child))
            least = QSize(0, 2 * scrolled->frameWidth() + scrolled->fontMetrics().height());
        if (child->width() < least.width() || child->height() < least.height())
            faults.push_back(Name(child) + " is smaller than it needs (" + std::to_string(child->width()) + "x" +
                             std::to_string(child->height()) + " of " + std::to_string(least.width()) + "x" +
                             std::to_string(least.height()) + ")");
    }
    for (size_t i = 0; i < children.size(); ++i)
        for (size_t j = i + 1; j < children.size(); ++j)
            if (children[i]->geometry().intersects(children[j]->geometry()))
                faults.push_back(Name(children[i]) + " overlaps " + Name(children[j]));
    for (QWidget* child : children) CheckTree(child, scrolledContent, faults);
}

}  // namespace layoutcheck

// Shows `window` at its current size (its default, when the test has not resized
// it), lets the layouts settle, and lists what does not fit.
inline std::vector<std::string> LayoutFaults(QWidget& window)
{
    window.show();
    QApplication::processEvents();
    std::vector<std::string> faults;
    layoutcheck::CheckTree(&window, false, faults);
    return faults;
}

// The check as a test states it: every fault is a failure naming the window; the
// window's picture is saved as <name>.png as it was checked.
inline void ExpectWholeWindow(QWidget& window, const QString& name)
{
    const bool wasVisible = window.isVisible();
    for (const std::string& fault : LayoutFaults(window)) ADD_FAILURE() << name.toStdString() << ": " << fault;
    SaveScreenshot(window, name);
    if (!wasVisible) window.hide();
}

}  // namespace kova::test
