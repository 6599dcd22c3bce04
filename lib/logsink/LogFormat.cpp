/*
 * Expands the log's small format set in one pass, appending to a string that grows as needed.
 */
#include "LogFormat.h"

#include <cstdio>

namespace kova::logsink {

std::string FormatLogText(const char* format, va_list args)
{
    std::string text;
    if (!format) return text;
    char number[16];
    for (const char* p = format; *p; ++p) {
        // A lone % at the end is copied, since p[1] is then the terminator. "%%d" gives one % and
        // then expands %d.
        if (p[0] != '%' || (p[1] != 'd' && p[1] != 'x' && p[1] != 's')) {
            text += *p;
            continue;
        }
        ++p;
        if (*p == 's') {
            const char* value = va_arg(args, const char*);
            text += value ? value : "(null)";
        } else if (*p == 'd') {
            std::snprintf(number, sizeof number, "%d", va_arg(args, int));
            text += number;
        } else {
            std::snprintf(number, sizeof number, "%x", va_arg(args, unsigned));
            text += number;
        }
    }
    return text;
}

}  // namespace kova::logsink
