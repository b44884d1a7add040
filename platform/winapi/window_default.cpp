// Default processing of messages a window procedure passes on (close, paint, erase, system
// commands and keys), and messages sent to a window.

#include "platform/winapi/window_internal.h"

#include <QMenuBar>

using namespace winapi::detail;

// Unknown handles and unhandled messages return 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto record = findWindow(window);
    if (!record)
        return 0;
    switch (message) {
    case WM_CLOSE:
        // Passing WM_CLOSE on destroys the window; this is how the WM_CLOSE sent by
        // TopLevelWindow::closeEvent ends in a closed window.
        DestroyWindow(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        // BeginPaint validates the window and counts a begun paint, so passing WM_PAINT on stops
        // deliverPaint from repeating it.
        if (BeginPaint(window, &paint))
            EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND: {
        bool nullBrush = false;
        brushColour(record->background, &nullBrush);
        // Returning 0 under a null brush tells BeginPaint nothing was erased, so it sets fErase.
        if (nullBrush)
            return 0;
        fillSurface(*record, record->surface.rect());
        return 1;
    }
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE)
            sendToWindow(record, WM_CLOSE, 0, 0);
        return 0;
    case WM_SYSKEYDOWN:
        // Bit 29 is set when Alt is held: Alt+F4 closes via SC_CLOSE, F10 opens the first menu,
        // and Alt+F opens a menu titled "&File".
        if (wParam == VK_F4 && (lParam & (1 << 29)))
            sendToWindow(record, WM_SYSCOMMAND, SC_CLOSE, 0);
        else if (wParam == VK_F10 && record->menuBar && !record->menuBar->actions().isEmpty())
            record->menuBar->setActiveAction(record->menuBar->actions().first());
        else if (lParam & (1 << 29))
            openMenuByMnemonic(*record, static_cast<UINT>(wParam));
        return 0;
    default:
        return 0;
    }
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto record = findWindow(window); // GUI thread only: elsewhere there is no record
    if (!record)
        return 0;
    return sendToWindow(record, message, wParam, lParam);
}
