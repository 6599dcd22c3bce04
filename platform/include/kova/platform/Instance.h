// Cross-process services: single-instance lock, the engine counter, process list.
#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace kova::platform {

// Held by the first process that creates it under `name`; every later one (while
// the first runs) sees acquired() false. Released when destroyed or when the
// holding process ends in any way, a crash included. When no lock file can be made
// at all (no usable runtime folder) nothing is guarded and acquired() is true.
class SingleInstanceLock {
public:
    explicit SingleInstanceLock(std::string_view name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    bool acquired() const;

private:
    int fd_ = -1;
    bool acquired_ = false;
};

// The cross-process count of living engines ("shared_memory"). An engine holds one
// EngineCounterEntry while it lives; a process that dies stops counting at once.
class EngineCounterEntry {
public:
    EngineCounterEntry();
    ~EngineCounterEntry();
    EngineCounterEntry(const EngineCounterEntry&) = delete;
    EngineCounterEntry& operator=(const EngineCounterEntry&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Number of living engines in all processes of this user.
int CountLiveEngines();

// True when a process of that program name runs ("KvProduction.exe" matches a
// process named KvProduction; letter case and a ".exe" ending are ignored).
bool IsProcessRunning(std::string_view programName);

// Folder of the cross-process lock files: KOVATRON_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/kovatron, else /tmp/kovatron-<uid>. Created when missing.
std::string RuntimeFolder();

}  // namespace kova::platform
