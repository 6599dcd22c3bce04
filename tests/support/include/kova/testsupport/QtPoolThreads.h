// Qt paints scaled pictures and fills shapes on the threads of its global pool. Left
// alone, the pool ends them at the very end of the process, and a thread that is
// still ending when the leak check runs holds the last reference to its own thread
// data: the check would report it as leaked. A program with a QApplication that runs
// under the leak check (a GUI test, a window benchmark run as a test) ends the pool's
// threads while the application and its pool still live, and waits until they are
// gone. (An exit handler is too late: by then the pool may be destroyed.)
#pragma once
#include <QThreadPool>
#include <chrono>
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

// Ends the pool's threads and waits until they are gone. Null when they are, else
// what did not end within the wait limit.
inline const char* EndQtPoolThreads()
{
    if (!QThreadPool::globalInstance()->waitForDone(int(std::chrono::milliseconds(kWaitLimit).count())))
        return "Qt's pool still has work";
    if (!WaitUntil([] { return QtPoolThreadCount() == 0; })) return "Qt's pool threads did not end";
    return nullptr;
}

}  // namespace kova::test
