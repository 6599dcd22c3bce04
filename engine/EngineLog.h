// Helpers for the engine's log lines (log_level_add_ascii, level 0). Formats are
// fixed texts using only %d, %x and %s; user text always goes in as an argument.
#pragma once
#include <string>

#include "kova/lib/logsink.h"
#include "kova/platform/TextCodec.h"

namespace kova::engine {

inline const char* BoolText(bool value) { return value ? "true" : "false"; }

// A text for a %s argument (UTF-8).
inline std::string Narrow(const std::u16string& text) { return kova::platform::Utf16ToUtf8(text); }

}  // namespace kova::engine
