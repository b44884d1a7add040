// The window layer: a small Win32-style API (windows, messages, painting, GDI bitmaps, the
// clipboard, message boxes, the colour dialog and multimedia timers) implemented on Qt Widgets.
// This header has no Qt in it, so code written against it reads like plain Win32 code.
//
// Conventions of this layer:
//  - Strings are UTF-8 (titles, message texts, menu texts), whatever the locale.
//  - Window positions and sizes given to CreateWindowExA/MoveWindow are in the screen's logical
//    pixels; client sizes (WM_SIZE, GetClientRect, BeginPaint, GetDC) are in device pixels, so a
//    picture of the client size maps one picture pixel to one screen pixel on any screen density.
//  - Everything except PostMessageA, PostQuitMessage and the multimedia timer functions must be
//    called on the GUI thread (the thread of the Qt application); elsewhere they fail.
//  - Window-system events are translated into messages and sent to the window procedure as they
//    arrive (WM_SIZE, WM_PAINT, WM_KEYDOWN/WM_SYSKEYDOWN, WM_COMMAND, WM_ACTIVATE, WM_CLOSE, the
//    mouse messages and WM_DROPFILES).
//    Posted messages wait in the queue for GetMessageA, or are dispatched by the modal loops of
//    MessageBoxA and ChooseColorA. A pending quit message ends those modal loops unanswered and
//    stays pending. WM_PAINT is sent once the event loop runs after the client area became
//    invalid (InvalidateRect, size change, restore); the client area keeps its last picture in
//    between, so uncovering a window needs no WM_PAINT.
//  - Key messages never pass through the queue, so TranslateMessage has nothing to do and no
//    WM_CHAR is generated.
#pragma once

#include "platform/winapi/wintypes.h"

#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using LPTIMECALLBACK = void (*)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                DWORD_PTR reserved2);

// ---- Word and colour helpers -----------------------------------------------------------------

constexpr WORD LOWORD(std::uintptr_t v) {
    return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t v) {
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) {
    return static_cast<WPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
    return static_cast<LPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) {
    return static_cast<BYTE>(c & 0xFF);
}
constexpr BYTE GetGValue(COLORREF c) {
    return static_cast<BYTE>((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c) {
    return static_cast<BYTE>((c >> 16) & 0xFF);
}

// A resource named by a number, as the resource functions take it.
inline LPCSTR MAKEINTRESOURCEA(WORD id) {
    return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCSTR name) {
    return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---- Messages -------------------------------------------------------------------------------

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_USER = 0x0400;

// WM_ACTIVATE: low word of wParam.
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;

// WM_SIZE: wParam.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// Mouse messages: the low word of wParam holds the buttons and keys down (MK_*); lParam the
// cursor's position in client device pixels (x low word, y high word, both signed: a drag that
// leaves the client area goes on reporting, with positions outside it). WM_MOUSEWHEEL: the high
// word of wParam is the signed turn of the wheel in multiples of WHEEL_DELTA per notch (finer
// wheels and touchpads give fractions of it, positive away from the user), lParam the cursor's
// position on the screen in device pixels.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;
constexpr int GET_X_LPARAM(LPARAM v) {
    return static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(v)));
}
constexpr int GET_Y_LPARAM(LPARAM v) {
    return static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(v)));
}
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM v) {
    return static_cast<SHORT>(HIWORD(v));
}
constexpr WORD GET_KEYSTATE_WPARAM(WPARAM v) {
    return LOWORD(v);
}

// WM_SYSCOMMAND: wParam.
constexpr WPARAM SC_CLOSE = 0xF060;

// ---- Window classes and styles --------------------------------------------------------------

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Extended style: files dropped on the window reach it as WM_DROPFILES (as DragAcceptFiles).
constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// WM_CREATE's lParam points to this record.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

// ---- Virtual-key codes ----------------------------------------------------------------------

constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_CLEAR = 0x0C;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12; // Alt
constexpr UINT VK_PAUSE = 0x13;
constexpr UINT VK_CAPITAL = 0x14;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21; // Page Up
constexpr UINT VK_NEXT = 0x22;  // Page Down
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_SNAPSHOT = 0x2C;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_HELP = 0x2F;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
constexpr UINT VK_LWIN = 0x5B;
constexpr UINT VK_APPS = 0x5D;
constexpr UINT VK_NUMPAD0 = 0x60;
constexpr UINT VK_MULTIPLY = 0x6A;
constexpr UINT VK_ADD = 0x6B;
constexpr UINT VK_SUBTRACT = 0x6D;
constexpr UINT VK_DECIMAL = 0x6E;
constexpr UINT VK_DIVIDE = 0x6F;
constexpr UINT VK_F1 = 0x70; // VK_F1 + n - 1 for Fn, up to F24
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_NUMLOCK = 0x90;
constexpr UINT VK_SCROLL = 0x91;
constexpr UINT VK_OEM_1 = 0xBA;      // ;:
constexpr UINT VK_OEM_PLUS = 0xBB;   // =+
constexpr UINT VK_OEM_COMMA = 0xBC;  // ,<
constexpr UINT VK_OEM_MINUS = 0xBD;  // -_
constexpr UINT VK_OEM_PERIOD = 0xBE; // .>
constexpr UINT VK_OEM_2 = 0xBF;      // /?
constexpr UINT VK_OEM_3 = 0xC0;      // `~
constexpr UINT VK_OEM_4 = 0xDB;      // [{
constexpr UINT VK_OEM_5 = 0xDC;      // \|
constexpr UINT VK_OEM_6 = 0xDD;      // ]}
constexpr UINT VK_OEM_7 = 0xDE;      // '"

// ---- Message boxes, colour dialog -----------------------------------------------------------

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDRETRY = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// ---- File dialog --------------------------------------------------------------------------

// GetOpenFileNameA's request record. lpstrFilter holds pairs of NUL-ended strings (a
// description, then patterns separated by ';'), ended by an empty string; nFilterIndex picks
// the pair shown first (1 for the first). The chosen file's full path (UTF-8) goes into
// lpstrFile, nMaxFile bytes with its NUL. Hooks and templates are not supported.
struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPVOID lpfnHook;
    LPCSTR lpTemplateName;
};
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

// ---- Dropped files --------------------------------------------------------------------------

// WM_DROPFILES' wParam: the files of one drop, valid until DragFinish or, at the latest, until
// the message has been answered.
struct HDROP__;
using HDROP = HDROP__*;

// ---- Child processes (this layer's own) -----------------------------------------------------

// The outcome of RunProcessWithProgressA.
struct PROCESSRUNA {
    BOOL started;      // the program could be started
    BOOL cancelled;    // the user cancelled (the child was ended)
    int exitCode;      // its exit code when it ended by itself; -1 when it crashed
    char output[4096]; // the end of its standard output, NUL-ended (UTF-8)
    char error[4096];  // the end of its standard error, NUL-ended (UTF-8)
};

// ---- GDI ------------------------------------------------------------------------------------

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// GetStockObject.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;

// LoadCursorA(nullptr, ...).
inline const LPCSTR IDC_ARROW = MAKEINTRESOURCEA(32512);
inline const LPCSTR IDC_IBEAM = MAKEINTRESOURCEA(32513);
inline const LPCSTR IDC_WAIT = MAKEINTRESOURCEA(32514);
inline const LPCSTR IDC_CROSS = MAKEINTRESOURCEA(32515);

// GetObjectA on a bitmap.
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

// ---- Clipboard ------------------------------------------------------------------------------

constexpr UINT CF_BITMAP = 2;

// ---- Multimedia timers ----------------------------------------------------------------------

constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT TIMERR_NOCANDO = 97;

// ---- Functions ------------------------------------------------------------------------------

// Menu resources. A program's menus are resources of its own module; here the program
// registers them in code before creating its windows (items of one popup are consecutive).
struct MenuResourceItem {
    LPCSTR popup; // e.g. "&File"
    LPCSTR text;  // e.g. "E&xit"
    UINT id;      // the command id sent with WM_COMMAND
};
BOOL RegisterMenuResource(LPCSTR name, const MenuResourceItem* items, int count);

HINSTANCE GetModuleHandleA(LPCSTR moduleName);

ATOM RegisterClassA(const WNDCLASSA* windowClass);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL IsIconic(HWND window);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL GetWindowRect(HWND window, RECT* rect);
// The title as UTF-8 into buffer (at most size-1 bytes, never splitting a character); returns
// the number of bytes copied.
int GetWindowTextA(HWND window, LPSTR buffer, int size);

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam); // any thread
void PostQuitMessage(int exitCode);                                         // any thread
// Returns 0 for WM_QUIT, -1 for an invalid call, otherwise nonzero. Runs the Qt event loop while
// the queue is empty.
BOOL GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
BOOL ChooseColorA(CHOOSECOLORA* request);
// The file dialog for one existing file; FALSE when cancelled or when the path does not fit.
BOOL GetOpenFileNameA(OPENFILENAMEA* request);

// Files dropped on a window: DragAcceptFiles turns their delivery on or off; DragQueryFileA
// gives the number of files (index 0xFFFFFFFF), the length of a path without its NUL (buffer
// null), or copies a path (UTF-8, at most size-1 bytes and a NUL) and returns its length;
// DragFinish releases the drop.
void DragAcceptFiles(HWND window, BOOL accept);
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size);
void DragFinish(HDROP drop);

// Runs program with arguments (argv[0] first, argc entries) as a child process in a process
// group of its own and waits for it with a modal loop (window-system events and posted
// messages go on being delivered). When it still runs after showAfterMs, a progress dialog
// owned by owner shows text and a Cancel button; Cancel ends the child's whole group. FALSE
// when the child could not be started, was cancelled, or the program is ending (a pending quit
// message ends the child too).
BOOL RunProcessWithProgressA(HWND owner, const char* const* argv, int argc, LPCSTR text,
                             DWORD showAfterMs, PROCESSRUNA* result);

HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);

HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
BOOL StretchBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
                int sourceY, int sourceWidth, int sourceHeight, DWORD rop);
BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
            int sourceY, DWORD rop);
// Bitmaps are 32 bits per pixel, rows top to bottom, each pixel 0x00RRGGBB.
LONG GetBitmapBits(HBITMAP bitmap, LONG byteCount, LPVOID bits);
int GetObjectA(HGDIOBJ object, int size, LPVOID out);
HGDIOBJ GetStockObject(int which);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);

BOOL OpenClipboard(HWND owner);
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE data); // CF_BITMAP: the HBITMAP now belongs to it
BOOL CloseClipboard();

MMRESULT timeSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback, DWORD_PTR user,
                      UINT event);
// Stops the timer and waits for its thread to end (a callback in progress finishes first).
MMRESULT timeKillEvent(UINT timerId);
MMRESULT timeBeginPeriod(UINT periodMs);
MMRESULT timeEndPeriod(UINT periodMs);

// Presenting: the 3D engine's presenter (installed by the program with Direct3DRMSetPresenter).
// Puts a picture of 0x00RRGGBB pixels (rows top to bottom, strideBytes apart) into the window's
// client area at its top-left corner, one picture pixel per device pixel. During a paint it
// becomes part of that paint; otherwise the window shows it at its next screen update.
void PresentDevicePixels(HWND window, const std::uint32_t* pixels, int width, int height,
                         int strideBytes);

namespace winapi {
// Program start-up: creates the Qt application, runs winMain on it and tears the layer down
// (stops leftover timers, destroys leftover windows). Returns winMain's result.
using WinMainFn = int (*)(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
int runWinMain(int argc, char** argv, WinMainFn winMain);
} // namespace winapi
