// The GUI's UserPrompt: message boxes and file dialogs (Qt's own, not the
// platform's) shown modally on the GUI thread. A call from a worker thread waits
// until the user has answered; the GUI thread's event loop must be running.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "UserPrompt.h"

class QWidget;

namespace kova::ui {

class GuiPrompt : public QObject, public kova::UserPrompt {
    Q_OBJECT
public:
    // Create it on the GUI thread; the boxes get `parent` as their parent.
    explicit GuiPrompt(QWidget* parent = nullptr);

    Answer ask(const std::u16string& text, const std::u16string& caption, Buttons buttons, Icon icon) override;
    std::optional<std::u16string> chooseFile(const FileRequest& request) override;

    // "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||" as Qt's name filters.
    static QStringList NameFilters(const std::u16string& filter);

private:
    Answer showBox(const std::u16string& text, const std::u16string& caption, Buttons buttons, Icon icon);
    std::optional<std::u16string> showFileDialog(const FileRequest& request);

    QPointer<QWidget> parent_;
};

}  // namespace kova::ui
