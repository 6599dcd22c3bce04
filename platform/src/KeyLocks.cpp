/*
 * Reports a lock as on when an LED entry for it in the given folder shows a non-zero brightness.
 * Flags are only ever set, so with several keyboards one lit LED is enough.
 */
#include "kova/platform/KeyLocks.h"

#include <fstream>
#include <string>

namespace kova::platform {

KeyLocks ReadKeyLocks(const std::filesystem::path& ledFolder)
{
    KeyLocks locks;
    std::error_code error;
    std::filesystem::directory_iterator it(ledFolder, error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // "input3::capslock" gives "capslock"; names without "::" are skipped.
        const size_t colons = name.rfind("::");
        if (colons == std::string::npos) continue;
        const std::string function = name.substr(colons + 2);
        bool* key = function == "capslock"     ? &locks.caps
                    : function == "numlock"    ? &locks.num
                    : function == "scrolllock" ? &locks.scroll
                                               : nullptr;
        if (!key) continue;
        unsigned brightness = 0;
        // An unreadable brightness file leaves the flag as it was.
        if (std::ifstream(it->path() / "brightness") >> brightness && brightness != 0) *key = true;
    }
    return locks;
}

}  // namespace kova::platform
