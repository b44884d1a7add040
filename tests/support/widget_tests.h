// Test support: the main of a test program whose tests need one Qt widgets application (the
// window layer's and the viewer's window tests).
#pragma once

// Runs every test on one QApplication, on Qt's offscreen platform unless the environment names
// another, with closing the last window not ending it. setUp (if any) runs once the application
// exists, before the tests. Returns the tests' result.
int runWidgetTests(int argc, char** argv, void (*setUp)() = nullptr);
