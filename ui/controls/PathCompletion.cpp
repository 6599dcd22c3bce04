/*
 * Attaches a popup completer fed by a file-system model to a combo box, which as their parent owns
 * and frees both.
 */
#include "PathCompletion.h"

#include <QComboBox>
#include <QCompleter>
#include <QFileSystemModel>

namespace kova::ui {

void AddPathCompletion(QComboBox* pathCombo)
{
    auto* files = new QFileSystemModel(pathCombo);
    files->setRootPath(QString());
    auto* completer = new QCompleter(files, pathCombo);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    pathCombo->setCompleter(completer);
}

}  // namespace kova::ui
