// A test program with a QApplication calls EndQtPoolThreadsAfterTests once: after the
// last test, while the application and its pool still live, the pool's threads are
// ended before the leak check at the process's end (QtPoolThreads.h says why).
#pragma once
#include <gtest/gtest.h>

#include "kova/testsupport/QtPoolThreads.h"

namespace kova::test {

class QtPoolEnd : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (const char* failure = EndQtPoolThreads()) ADD_FAILURE() << failure;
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
