// Qt paints scaled pictures on the threads of its global pool. Left alone, the pool
// ends them at the very end of the process, and a thread that is still ending when
// the leak check runs holds the last reference to its own thread data: the check
// would report it as leaked. A test program with a QApplication calls
// EndQtPoolThreadsAfterTests once: after the last test, while the application and
// its pool still live, the pool's threads are ended and the program waits until
// they are gone. (An exit handler is too late: by then the pool may be destroyed.)
#pragma once
#include <gtest/gtest.h>

#include <QThreadPool>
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

class QtPoolEnd : public ::testing::Environment {
public:
    void TearDown() override
    {
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(int(std::chrono::milliseconds(kWaitLimit).count())))
            << "Qt's pool still has work";
        EXPECT_TRUE(WaitUntil([] { return QtPoolThreadCount() == 0; })) << "Qt's pool threads did not end";
    }
};

inline void EndQtPoolThreadsAfterTests()
{
    // The test framework owns the environment and ends it after the last test, also
    // when it is added while the tests run.
    static const bool added = [] {
        ::testing::AddGlobalTestEnvironment(new QtPoolEnd);
        return true;
    }();
    (void)added;
}

}  // namespace kova::test
