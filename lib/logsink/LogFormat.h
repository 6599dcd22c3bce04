// The log's own printf subset, so that no user text is ever read as a format.
#pragma once
#include <cstdarg>
#include <string>

namespace kova::logsink {

// Expands %d, %x and %s from `args`; everything else is copied as it stands.
std::string FormatLogText(const char* format, va_list args);

}  // namespace kova::logsink
