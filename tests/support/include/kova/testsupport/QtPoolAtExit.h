// Qt paints scaled pictures on the threads of its global pool. The pool ends them
// when the application or the pool goes, at the very end of the process, and a
// thread that is still ending when the leak check runs holds the last reference
// to its own thread data: the check would report it as leaked. A test program
// with a QApplication calls EndQtPoolThreadsAtExit once; at its end the pool's
// threads are ended and the process waits until they are gone.
#pragma once
#include <QThreadPool>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kova/testsupport/WaitUntil.h"

namespace kova::test {

// How many threads of this process carry Qt's name for a pool thread.
inline int QtPoolThreadCount()
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "Thread (pooled)") ++count;
    }
    return count;
}

inline void EndQtPoolThreadsAtExit()
{
    // Exit handlers run in the reverse order of their registration: this one runs
    // before the sanitizer's leak check, registered when the process started.
    static const bool registered = [] {
        std::atexit([] {
            if (QThreadPool* pool = QThreadPool::globalInstance()) pool->waitForDone();
            WaitUntil([] { return QtPoolThreadCount() == 0; });
        });
        return true;
    }();
    (void)registered;
}

}  // namespace kova::test
