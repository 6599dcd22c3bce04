// What both programs ask and check around a project file: the file dialogs'
// requests and the file a download is to send.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UserPrompt.h"

namespace kova::desk {

// The project-file dialogs of both programs: open (an existing file) or save (asks
// before replacing one).
UserPrompt::FileRequest ProjectFileRequest(bool save);

// The bytes of the project file a download is to send, read once before any run
// starts (kova::project::ReadWholeProject). A file that cannot be sent gets the box
// `cannotOpen` with the reason on the next line, an empty one "The size of project
// file is zero!" (both with `caption`); nothing then.
std::optional<std::vector<uint8_t>> ReadProjectToDownload(const std::u16string& path, const std::u16string& cannotOpen,
                                                          const std::u16string& caption);

}  // namespace kova::desk
