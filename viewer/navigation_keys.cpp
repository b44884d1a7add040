// The navigation key handlers: the key's step on the program's state, noted as a move of the
// view, then the window invalidated so that a paint (and its pose snapshot) follows.
#include "platform/winapi/winapi.h"
#include "viewer/mouse_navigation.h"
#include "viewer/navigation.h"
#include "viewer/view_motion.h"

LRESULT handleNavigationKey(HWND window, WPARAM key) {
    applyNavigationKey(viewerState, key);
    for (const WPARAM moving : {kKeyPageUp, kKeyPageDown, kKeyLeft, kKeyUp, kKeyRight, kKeyDown})
        if (key == moving)
            noteViewMoving(viewerState);
    InvalidateRect(window, nullptr, FALSE);
    return 0;
}

LRESULT handleHomeKey(HWND window) {
    resetToHomePose(viewerState);
    InvalidateRect(window, nullptr, FALSE);
    return 0;
}
