// Helpers shared by the platform's sources; not part of its interface.
#pragma once
#include <optional>
#include <string>

namespace kova::platform::detail {

// The value of an environment variable; nothing when it is unset or empty.
std::optional<std::string> EnvironmentText(const char* name);

// The address of `name` when the module behind `handle` defines it itself; nullptr
// when it is missing there, even if a library the module depends on exports it.
void* FindOwnExport(void* handle, const char* name);

// The text of errno as one line, e.g. "No such file or directory".
std::string ErrorText(int error);

}  // namespace kova::platform::detail
