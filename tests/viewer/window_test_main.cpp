// The viewer's window tests run on one Qt application, with the engine presenting into the
// window layer as the program's start-up wires it.
#include "platform/retained/retained.h"
#include "platform/winapi/winapi.h"
#include "tests/support/widget_tests.h"

int main(int argc, char** argv) {
    return runWidgetTests(argc, argv, [] { Direct3DRMSetPresenter(PresentDevicePixels); });
}
