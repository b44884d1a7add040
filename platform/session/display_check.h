// Start-up of a windowed program without a display to show its window on: one
// line that says so and names the variables to set, and exit status 1, in
// place of Qt's "no Qt platform plugin could be initialized" and its abort.
#pragma once

#include <string>

namespace session {

// Call in main before the QApplication is made. From then until the
// application has connected to its display, warnings are held back; if the connection fails, prints the line for
// `program` on stderr and ends the process with status 1. Once connected, the
// held warnings are passed on and Qt's message handling is as before.
void exitCleanlyWithoutDisplay(const char* program);

// The line printed, from the display variables as they are set (null when
// unset) and the window system's own reason (may be empty).
std::string noDisplayMessage(const char* program, const char* waylandDisplay, const char* display,
                             const std::string& reason);

} // namespace session
