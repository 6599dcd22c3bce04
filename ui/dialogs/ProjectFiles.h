// The project-file dialogs both programs ask with.
#pragma once
#include <string>

#include "UserPrompt.h"

namespace kova::desk {

// The project-file dialogs of both programs: open (an existing file) or save (asks
// before replacing one).
UserPrompt::FileRequest ProjectFileRequest(bool save);

}  // namespace kova::desk
