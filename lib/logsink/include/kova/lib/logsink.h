// logsink: the programs' log. One file per log name, "<name>.log" in the user data
// folder, each line time-stamped. Every function may be called from any thread.
#pragma once

#include "kova/lib/Export.h"

KOVA_LIB_EXPORTS_BEGIN

// Every caller passes level 0; the level is not written.
using log_level = int;

// Opens (appending) the log file of `name`, a bare file name such as "TQEngineer";
// the log opened before is closed. 0 on success, -1 for a bad name or a file that
// cannot be opened (later lines are then dropped).
int log_init_c(const char* name);
// Appends one line. The format knows only %d (int), %x (unsigned, lower-case hex)
// and %s (text; a null pointer gives "(null)"); every other character, "%" included,
// is written as it stands and takes no argument. Pass user text as a %s argument,
// never as the format. 0 on success, -1 when no log is open.
int log_level_add_ascii(log_level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Closes the log. 0 on success, -1 when none was open.
int log_exit_c();

KOVA_LIB_EXPORTS_END
