// Test support: the main of test programs on one Qt widgets application.
#include "tests/support/widget_tests.h"

#include <QApplication>

#include <gtest/gtest.h>

int runWidgetTests(int argc, char** argv, void (*setUp)()) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (setUp)
        setUp();
    return RUN_ALL_TESTS();
}
