/*
 * Prepares the file dialog's request for project files and reads a chosen project whole into
 * memory, with a message box when that fails.
 */
#include "ProjectFiles.h"

#include "ProjectFileReader.h"
#include "kova/platform/Folders.h"
#include "kova/platform/TextCodec.h"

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

// An empty optional means the user has already been told why, so the caller only has to stop.
std::optional<std::vector<uint8_t>> ReadProjectToDownload(const std::u16string& path, const std::u16string& cannotOpen,
                                                          const std::u16string& caption)
{
    std::vector<uint8_t> bytes;
    std::string reason;
    switch (project::ReadWholeProject(platform::PathFromText(path), bytes, reason)) {
    case project::WholeProject::Read: return bytes;
    case project::WholeProject::Empty: ShowMessageBox(u"The size of project file is zero!", caption); break;
    // The reader's reason is UTF-8, so it is converted before it goes on a line below the caller's
    // text.
    case project::WholeProject::CannotOpen:
        ShowMessageBox(cannotOpen + u"\n" + platform::Utf8ToUtf16(reason), caption);
        break;
    }
    return std::nullopt;
}

}  // namespace kova::desk
