/*
 * Copies the window's client area into a new compatible bitmap and hands that bitmap to the
 * clipboard.
 */
#include "viewer/clipboard_copy.h"

void copyClientAreaToClipboard(HWND window, int width, int height) {
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    SelectObject(memory, bitmap);
    StretchBlt(memory, 0, 0, width, height, screen, 0, 0, width, height, SRCCOPY);
    OpenClipboard(window);
    EmptyClipboard();
    SetClipboardData(CF_BITMAP, bitmap);
    CloseClipboard();
    DeleteDC(memory);
    ReleaseDC(window, screen);
}
