// The application object lives for the whole run and goes before the exit handlers.
#include <gtest/gtest.h>

#include <QApplication>

#include "kova/testsupport/QtPoolAfterTests.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kova::test::EndQtPoolThreadsAfterTests();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
