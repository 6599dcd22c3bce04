#include "ProjectFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

namespace kova::desk {

UserPrompt::FileRequest ProjectFileRequest(bool save)
{
    UserPrompt::FileRequest request;
    request.save = save;
    request.caption = save ? u"Save As" : u"Open";
    request.defaultExtension = u"kprj";
    request.filter = u"Kova Project Files (*.kprj)|*.kprj|All Files (*.*)|*.*||";
    if (save) {
        request.initialName = u"*.kprj";
        request.overwritePrompt = true;
    } else {
        request.mustExist = true;
    }
    return request;
}

ProjectFileCheck CheckProjectFile(const std::u16string& path)
{
    // A folder does not open as a file; a pipe or a device is not opened at all (the
    // open would wait for a writer).
    const QString name = QString::fromStdU16String(path);
    if (!QFileInfo(name).isFile()) return ProjectFileCheck::CannotOpen;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return ProjectFileCheck::CannotOpen;
    return file.size() == 0 ? ProjectFileCheck::Empty : ProjectFileCheck::Readable;
}

}  // namespace kova::desk
