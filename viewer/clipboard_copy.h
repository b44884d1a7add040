// The viewer's Copy: the window's client area as shown, through a memory
// bitmap, onto the clipboard (which then owns the bitmap). On the window
// layer alone, so the window layer's tests and benchmarks drive the
// program's own routine.
#pragma once

#include "platform/winapi/winapi.h"

// Copies width x height pixels from the client area's top-left corner; what
// lies beyond the client area comes out black.
void copyClientAreaToClipboard(HWND window, int width, int height);
