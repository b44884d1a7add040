#include "viewer/mouse_handling.h"

#include "platform/winapi/winapi.h"
#include "viewer/mouse_navigation.h"
#include "viewer/viewer_state.h"

namespace {

enum class DragKind { none, turn, pan };

// The drag in progress: what it does, the button that started it and where the cursor was at
// the last step.
struct Drag {
    DragKind kind = DragKind::none;
    WPARAM button = 0; // MK_LBUTTON, MK_RBUTTON or MK_MBUTTON
    int x = 0;
    int y = 0;
};
Drag drag;

void startDrag(DragKind kind, WPARAM button, LPARAM lParam) {
    if (drag.kind != DragKind::none)
        return; // a second button while dragging changes nothing
    drag.kind = kind;
    drag.button = button;
    drag.x = GET_X_LPARAM(lParam);
    drag.y = GET_Y_LPARAM(lParam);
}

void endDrag(WPARAM button) {
    if (drag.button == button)
        drag = Drag{};
}

void moveDrag(HWND window, WPARAM keys, LPARAM lParam) {
    if (drag.kind == DragKind::none)
        return;
    if (!(keys & drag.button)) {
        drag = Drag{}; // the button was let go where the window did not see it
        return;
    }
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    const int dx = x - drag.x;
    const int dy = y - drag.y;
    drag.x = x;
    drag.y = y;
    if (dx == 0 && dy == 0)
        return;
    ViewerState& s = viewerState;
    if (drag.kind == DragKind::turn)
        dragTurn(s, dx, dy, s.clientWidth);
    else
        panView(s, dx, dy, s.clientWidth, s.clientHeight);
    InvalidateRect(window, nullptr, FALSE);
}

} // namespace

void endMouseDrag() {
    drag = Drag{};
}

LRESULT handleMouseMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
        startDrag(DragKind::turn, MK_LBUTTON, lParam);
        break;
    case WM_RBUTTONDOWN:
        startDrag(DragKind::pan, MK_RBUTTON, lParam);
        break;
    case WM_MBUTTONDOWN:
        startDrag(DragKind::pan, MK_MBUTTON, lParam);
        break;
    case WM_LBUTTONUP:
        endDrag(MK_LBUTTON);
        break;
    case WM_RBUTTONUP:
        endDrag(MK_RBUTTON);
        break;
    case WM_MBUTTONUP:
        endDrag(MK_MBUTTON);
        break;
    case WM_MOUSEMOVE:
        moveDrag(window, GET_KEYSTATE_WPARAM(wParam), lParam);
        break;
    case WM_MOUSEWHEEL:
        zoomTowardTarget(viewerState, GET_WHEEL_DELTA_WPARAM(wParam));
        InvalidateRect(window, nullptr, FALSE);
        break;
    default:
        break;
    }
    return 0;
}
