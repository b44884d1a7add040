// The window layer's tests run on one Qt application.
#include "tests/support/widget_tests.h"

int main(int argc, char** argv) {
    return runWidgetTests(argc, argv);
}
