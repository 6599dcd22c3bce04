// Files dropped on a program's window: a drag that carries files is taken, and a
// drop gives the local paths it carries, whole (any length).
#pragma once
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <string>
#include <vector>

namespace kova::desk {

inline void AcceptFileDrag(QDragEnterEvent& event)
{
    if (event.mimeData()->hasUrls()) event.acceptProposedAction();
}

inline std::vector<std::u16string> TakeDroppedFiles(QDropEvent& event)
{
    std::vector<std::u16string> paths;
    for (const QUrl& url : event.mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdU16String());
    event.acceptProposedAction();
    return paths;
}

}  // namespace kova::desk
