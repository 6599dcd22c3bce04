// The guard every exported function of the programmer libraries and the chip-driver
// plug-ins runs its body in, so that no exception crosses a library boundary: an
// exception is logged with the export's name ("<export>: stopped by an exception:
// <what>") and the export returns its failure value instead.
#pragma once
#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>

#include "kova/lib/logsink.h"

namespace kova {

inline void LogExportException(const char* exportName, const char* what) noexcept
{
    // The log's own exports are guarded too: should writing this line fail again,
    // the second failure goes to stderr instead of round the guard once more.
    thread_local bool logging = false;
    if (!logging) {
        logging = true;
        try {
            log_level_add_ascii(0, "%s: stopped by an exception: %s", exportName, what);
        } catch (...) {
        }
        logging = false;
        return;
    }
    std::fprintf(stderr, "%s: stopped by an exception: %s\n", exportName, what);
}

// Runs body; on an exception returns `failure`. Result may be a reference: the
// failure is then an object the library owns.
template <class Body, class Failure>
auto GuardedExport(const char* exportName, Failure&& failure, Body&& body) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (const std::exception& e) {
        LogExportException(exportName, e.what());
    } catch (...) {
        LogExportException(exportName, "unknown exception");
    }
    if constexpr (!std::is_void_v<decltype(body())>) return std::forward<Failure>(failure);
}

// The same with the failure value false, 0, nullptr or nothing.
template <class Body>
auto GuardedExport(const char* exportName, Body&& body) noexcept -> decltype(body())
{
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>)
        GuardedExport(exportName, 0, std::forward<Body>(body));
    else
        return GuardedExport(exportName, Result{}, std::forward<Body>(body));
}

}  // namespace kova
