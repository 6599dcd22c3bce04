// The keyboard's lock keys (Caps Lock, Num Lock, Scroll Lock) as the keyboard's own
// lights show them: what the status bars' indicator panes display.
#pragma once
#include <filesystem>

namespace kova::platform {

struct KeyLocks {
    bool caps = false, num = false, scroll = false;
    bool operator==(const KeyLocks&) const = default;
};

// A key counts as on when any keyboard of the machine has its light on (the
// kernel's LED class devices "<input>::capslock" and the like under `ledFolder`).
// All off where no keyboard light can be read (a remote session, a test).
KeyLocks ReadKeyLocks(const std::filesystem::path& ledFolder = "/sys/class/leds");

}  // namespace kova::platform
