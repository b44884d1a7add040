// The render context on a window: the window-free steps of context_build.h, then a clipper
// bound to the window, a device of the client size on it and its viewport, then the scene
// file loaded. Built when the window is created and again at every resize; a failing step
// shows its one message box.
#pragma once

#include "platform/winapi/wintypes.h"
#include "viewer/context_build.h"
#include "viewer/viewer_state.h"

// Builds the context of the program's state on the window and loads
// "trans.dat". 1 on success; 0 after the first failing step, whose message
// has been shown (owner the window, no caption, error icon).
//
// A build first releases whatever context the state still holds, so no
// object of an earlier context outlives a rebuild. After a failed build the
// handles of the steps that succeeded stay set (the teardown releases them).
int buildRenderContext(HWND window);
// The same build on any state record, loading the scene from scenePath.
int buildRenderContext(ViewerState& state, HWND window, const char* scenePath);

// Device of the window's client size and a viewport on it with cameraFrame
// as camera (the device's own width and height), back plane 5000. 1 or 0.
int createDeviceAndViewport(ViewerState& state, HWND window);
