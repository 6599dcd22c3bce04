// The production program's start: it refuses a second instance and a run beside
// the main or the console program, then opens the main window with its view.
#pragma once
#include "AppStart.h"

namespace kova::production {

// The refusal, if any: the single-instance lock "Kovatron" held elsewhere, or the
// console or the main program running.
ui::StartCheck CheckProductionStart(bool instanceLockAcquired,
                                    const std::function<bool(std::string_view)>& isRunning);

// The whole program: checks, window, event loop. Returns the exit code.
int RunKvProduction(int argc, char** argv);

}  // namespace kova::production
