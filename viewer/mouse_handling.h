// The mouse on the viewer window: a left drag turns the view about the target, a right or
// middle drag pans, the wheel zooms (viewer/mouse_navigation.h does the arithmetic). Each step
// invalidates the window, so a paint (and its pose snapshot) follows.
#pragma once

#include "platform/winapi/wintypes.h"

// WM_LBUTTONDOWN/UP, WM_RBUTTONDOWN/UP, WM_MBUTTONDOWN/UP, WM_MOUSEMOVE and WM_MOUSEWHEEL of the
// viewer window, on the program's state. Always 0.
LRESULT handleMouseMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Forgets a drag in progress (a new scene, the end of the run).
void endMouseDrag();
