/*
 * Shows message boxes and file dialogs for callers on whichever thread asks. Both public calls go
 * through OnGuiThread, which runs the matching private show method on the thread this object
 * belongs to and hands its result back. Text arrives as UTF-16 and becomes a QString only when a
 * dialog is filled in.
 */
#include "GuiPrompt.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QWidget>

namespace kova::ui {

namespace {

QString Q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

// The call runs directly when the caller is already on the owner's thread, because a blocking
// queued call to one's own thread would wait for itself forever. Otherwise the caller is blocked
// until the lambda has run, which keeps the references to `result` and `call` valid.
template <typename Result, typename Call>
Result OnGuiThread(QObject* owner, Call call)
{
    if (QThread::currentThread() == owner->thread()) return call();
    Result result{};
    QMetaObject::invokeMethod(owner, [&] { result = call(); }, Qt::BlockingQueuedConnection);
    return result;
}

}  // namespace

GuiPrompt::GuiPrompt(QWidget* parent) : parent_(parent) {}

UserPrompt::Answer GuiPrompt::ask(const std::u16string& text, const std::u16string& caption, Buttons buttons,
                                  Icon icon)
{
    return OnGuiThread<Answer>(this, [&] { return showBox(text, caption, buttons, icon); });
}

std::optional<std::u16string> GuiPrompt::chooseFile(const FileRequest& request)
{
    return OnGuiThread<std::optional<std::u16string>>(this, [&] { return showFileDialog(request); });
}

UserPrompt::Answer GuiPrompt::showBox(const std::u16string& text, const std::u16string& caption, Buttons buttons,
                                      Icon icon)
{
    // parent_ is a QPointer and turns null when its widget is destroyed; the box then has no
    // parent.
    QMessageBox box(parent_);
    box.setWindowTitle(Q(caption));
    box.setText(Q(text));
    switch (icon) {
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case Icon::None:
        break;
    }
    switch (buttons) {
    case Buttons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Buttons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return Answer::Cancel;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        // Ok lands here with any result not named above. A YesNo box has no Ok button, so it
        // answers No instead.
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }
}

// Keeps the even-numbered parts, the descriptions. The header's example splits into six parts, the
// last two empty: indexes 0 and 2 are kept and the empty one at 4 is skipped.
QStringList GuiPrompt::NameFilters(const std::u16string& filter)
{
    // Pairs of a description and its patterns; the description carries the patterns.
    const QStringList parts = Q(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty()) filters << parts[i];
    return filters;
}

std::optional<std::u16string> GuiPrompt::showFileDialog(const FileRequest& request)
{
    QFileDialog dialog(parent_, Q(request.caption));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile
                                    : (request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
    // Qt's option is the negative of the request's flag, hence the inversion.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    dialog.setNameFilters(NameFilters(request.filter));
    if (!request.defaultExtension.empty()) dialog.setDefaultSuffix(Q(request.defaultExtension));
    // A name with an asterisk is a pattern rather than a file, so it is not preselected.
    if (!request.initialName.empty() && request.initialName.find(u'*') == std::u16string::npos)
        dialog.selectFile(Q(request.initialName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdU16String();
}

}  // namespace kova::ui
