// What both programs ask and check around a project file: the file dialogs'
// requests and whether a file can be sent to a programmer.
#pragma once
#include <string>

#include "UserPrompt.h"

namespace kova::desk {

// The project-file dialogs of both programs: open (an existing file) or save (asks
// before replacing one).
UserPrompt::FileRequest ProjectFileRequest(bool save);

// A project file about to be sent to a programmer: a file with bytes, one that
// cannot be opened as a file (missing, unreadable, a folder), or an empty one.
enum class ProjectFileCheck { Readable, CannotOpen, Empty };
ProjectFileCheck CheckProjectFile(const std::u16string& path);

}  // namespace kova::desk
