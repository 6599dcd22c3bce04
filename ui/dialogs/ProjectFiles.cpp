#include "ProjectFiles.h"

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

}  // namespace kova::desk
