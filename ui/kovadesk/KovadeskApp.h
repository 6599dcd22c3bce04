// The application: the start-up checks (one Kovadesk at a time, and none beside
// the production or console program), the main window and its title.
#pragma once
#include <QString>
#include <functional>
#include <string_view>

#include "AppStart.h"

namespace kova::desk {

using ui::SetMainWindowTitle;
using ui::StartCheck;
using ui::StartRefusalText;

// The first refusal: another Kovadesk holds the single-instance lock, or the
// console or production program runs (isRunning answers for a program name).
StartCheck CheckStart(bool instanceLockAcquired, const std::function<bool(std::string_view)>& isRunning);

// The whole program: checks, window, event loop. Returns the exit code.
int RunKovadesk(int argc, char** argv);

}  // namespace kova::desk
