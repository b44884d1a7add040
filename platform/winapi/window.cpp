// Windows: creation, destruction, showing, placement and the queries on them, and the
// registry lookups every other window file uses (findWindow, sendToWindow). The rest of the
// window layer's window side: window_classes.cpp, window_events.cpp, window_paint.cpp,
// window_default.cpp.

#include "platform/winapi/window_internal.h"

#include <QApplication>
#include <QCursor>
#include <QMenuBar>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace winapi::detail {

namespace {

double pixelRatioOf(const WindowRecord& record) {
    return record.client ? record.client->devicePixelRatioF() : 1.0;
}

// The screen's area for windows (800 x 600 without a screen).
QRect availableScreen() {
    return QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                            : QRect(0, 0, 800, 600);
}

Qt::CursorShape cursorShapeOf(HCURSOR cursor) {
    switch (reinterpret_cast<std::uintptr_t>(cursor)) {
    case 32513:
        return Qt::IBeamCursor;
    case 32514:
        return Qt::WaitCursor;
    case 32515:
        return Qt::CrossCursor;
    default:
        return Qt::ArrowCursor;
    }
}

} // namespace

bool onGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool haveWidgetsApplication() {
    return onGuiThread() && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

std::shared_ptr<WindowRecord> findWindow(HWND window) {
    if (!window || !onGuiThread())
        return nullptr;
    auto& windows = state().windows;
    auto it = windows.find(window);
    if (it == windows.end() || it->second->destroyed)
        return nullptr;
    return it->second;
}

LRESULT sendToWindow(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam,
                     LPARAM lParam) {
    std::shared_ptr<WindowRecord> keep = record; // alive for the whole call
    if (!keep || !keep->proc)
        return 0;
    return keep->proc(keep->handle, message, wParam, lParam);
}

QWidget* ownerWidget(HWND window) {
    auto record = findWindow(window);
    return record ? record->top : nullptr;
}

QSize clientDeviceSize(const WindowRecord& record) {
    if (!record.client)
        return {0, 0};
    QSize logical = record.client->size();
    if (!record.client->isVisible()) {
        // Not laid out yet: the window's size less its menu bar.
        const int menuHeight = record.menuBar ? record.menuBar->sizeHint().height() : 0;
        logical = QSize(record.top->width(), std::max(0, record.top->height() - menuHeight));
    }
    const double ratio = pixelRatioOf(record);
    return {static_cast<int>(std::lround(logical.width() * ratio)),
            static_cast<int>(std::lround(logical.height() * ratio))};
}

std::string lastWindowError() {
    return state().lastError;
}

void destroyAllWindowsQuietly() {
    if (!onGuiThread())
        return;
    auto windows = std::move(state().windows);
    state().windows.clear();
    for (auto& [handle, record] : windows) {
        record->destroyed = true;
        unregisterLiveWindow(handle);
        releaseWindowDcs(handle);
        clipboardWindowDestroyed(handle);
        if (record->top) {
            record->top->allowClose = true;
            delete record->top;
            record->top = nullptr;
            record->client = nullptr;
            record->menuBar = nullptr;
        }
    }
}

} // namespace winapi::detail

using namespace winapi::detail;

namespace {

// The registered class and menu resource a new window of className is made from; false, with
// the reason in lastError, when a window cannot be made of them here.
bool findClassAndMenu(WindowState& st, LPCSTR className, HWND parent, HMENU menu,
                      const std::pair<const std::string, WindowClass>*& cls,
                      const MenuResource*& menuResource) {
    if (!haveWidgetsApplication()) {
        st.lastError = "no Qt widgets application on this thread";
        return false;
    }
    if (!className) {
        st.lastError = "no class name";
        return false;
    }
    if (parent || menu) {
        st.lastError = "child windows and menu handles are not supported";
        return false;
    }
    auto found = st.classes.find(resourceKey(className));
    if (found == st.classes.end()) {
        st.lastError = "class not registered";
        return false;
    }
    cls = &*found;
    const WNDCLASSA& wc = found->second.wc;
    menuResource = nullptr;
    const char* menuName =
        found->second.menuName.empty() ? wc.lpszMenuName : found->second.menuName.c_str();
    if (menuName) {
        auto it = st.menus.find(resourceKey(menuName));
        if (it == st.menus.end()) {
            st.lastError = "menu resource not registered";
            return false;
        }
        menuResource = &it->second;
    }
    return true;
}

// The record of a new window of the class, with its Qt window, menu bar, title and cursor, sized
// width x height at (x, y) (CW_USEDEFAULT or no size: three quarters of the screen, placed by
// the system), and a surface of its client size filled with the class background. Null, with
// the reason in lastError, when the surface cannot be made. The record is not registered yet.
std::shared_ptr<WindowRecord> makeWindow(WindowState& st,
                                         const std::pair<const std::string, WindowClass>& cls,
                                         const MenuResource* menuResource, LPCSTR windowName, int x,
                                         int y, int& width, int& height) {
    const WNDCLASSA& wc = cls.second.wc;
    auto record = std::make_shared<WindowRecord>();
    record->handle = reinterpret_cast<HWND>(st.nextHandle);
    st.nextHandle += 0x10;
    record->proc = wc.lpfnWndProc;
    record->className = cls.first;
    record->classStyle = wc.style;
    record->background = wc.hbrBackground;
    record->cursor = wc.hCursor;

    auto* top = new TopLevelWindow(record->handle);
    top->setAttribute(Qt::WA_DeleteOnClose, false);
    record->top = top;
    record->client = new ClientArea(record->handle, top);
    top->setCentralWidget(record->client);
    if (menuResource)
        record->menuBar = buildMenu(record->handle, *menuResource, top);
    top->setWindowTitle(QString::fromUtf8(windowName ? windowName : ""));
    record->client->setCursor(QCursor(cursorShapeOf(wc.hCursor)));

    const QRect screen = availableScreen();
    width = width == CW_USEDEFAULT || width <= 0 ? screen.width() * 3 / 4 : width;
    height = height == CW_USEDEFAULT || height <= 0 ? screen.height() * 3 / 4 : height;
    top->resize(width, height);
    if (x != CW_USEDEFAULT)
        top->move(x, y);

    const QSize initial = clientDeviceSize(*record);
    record->surface =
        QImage(std::max(initial.width(), 1), std::max(initial.height(), 1), QImage::Format_RGB32);
    if (record->surface.isNull()) {
        delete top;
        st.lastError = "out of memory";
        return nullptr;
    }
    fillSurface(*record, record->surface.rect());
    record->updateRect = RECT{0, 0, initial.width(), initial.height()};
    return record;
}

// WM_CREATE with the creation record; false, with the reason in lastError, when the procedure
// destroyed the window or refused it (then destroyed here).
bool sendCreate(WindowState& st, const std::shared_ptr<WindowRecord>& record, const WNDCLASSA& wc,
                LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                int height, LPVOID param) {
    CREATESTRUCTA create{};
    create.lpCreateParams = param;
    create.hInstance = wc.hInstance;
    create.cx = width;
    create.cy = height;
    create.x = x;
    create.y = y;
    create.style = static_cast<LONG>(style);
    create.lpszName = windowName;
    create.lpszClass = className;
    const LRESULT created = sendToWindow(record, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
    if (record->destroyed) {
        st.lastError = "window destroyed while being created";
        return false;
    }
    if (created == -1) {
        DestroyWindow(record->handle);
        st.lastError = "WM_CREATE refused the window";
        return false;
    }
    record->created = true;
    return true;
}

// Shows a created window as its style asks (WS_VISIBLE, minimised or maximised) with the focus
// in its client area; false when a message on the way destroyed it.
bool showAsStyled(const std::shared_ptr<WindowRecord>& record, DWORD style) {
    if (!(style & WS_VISIBLE))
        return true;
    if (style & WS_MINIMIZE) {
        record->top->showMinimized();
    } else if (style & WS_MAXIMIZE) {
        // Without a window manager nothing maximises the window: give it the screen first.
        record->top->setGeometry(availableScreen());
        record->top->showMaximized();
    } else {
        record->top->show();
    }
    if (record->destroyed)
        return false;
    record->client->setFocus();
    return true;
}

} // namespace

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE, LPVOID param) {
    auto& st = state();
    const std::pair<const std::string, WindowClass>* cls = nullptr;
    const MenuResource* menuResource = nullptr;
    if (!findClassAndMenu(st, className, parent, menu, cls, menuResource))
        return nullptr;
    auto record = makeWindow(st, *cls, menuResource, windowName, x, y, width, height);
    if (!record)
        return nullptr;
    if (exStyle & WS_EX_ACCEPTFILES) {
        record->acceptFiles = true;
        record->client->setAcceptDrops(true);
    }
    st.windows[record->handle] = record;
    registerLiveWindow(record->handle);
    if (!sendCreate(st, record, cls->second.wc, className, windowName, style, x, y, width, height,
                    param))
        return nullptr;
    if (!showAsStyled(record, style))
        return nullptr;
    syncClientSize(record);
    if (record->destroyed)
        return nullptr;
    invalidateWhole(record, true);
    return record->handle;
}

BOOL DestroyWindow(HWND window) {
    auto record = findWindow(window);
    if (!record)
        return FALSE;
    sendToWindow(record, WM_DESTROY, 0, 0);
    if (record->destroyed)
        return TRUE; // destroyed again from inside WM_DESTROY
    record->destroyed = true;
    state().windows.erase(window);
    unregisterLiveWindow(window);
    releaseWindowDcs(window);
    clipboardWindowDestroyed(window);
    if (record->top) {
        record->top->allowClose = true;
        record->top->hide();
        record->top->deleteLater();
    }
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return findWindow(window) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND window, int command) {
    auto record = findWindow(window);
    if (!record)
        return FALSE;
    const BOOL wasVisible = record->top->isVisible() ? TRUE : FALSE;
    switch (command) {
    case SW_HIDE:
        record->top->hide();
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        record->top->showMinimized();
        break;
    case SW_SHOWMAXIMIZED:
        record->top->showMaximized();
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        record->top->showNormal();
        break;
    default:
        record->top->show();
        break;
    }
    if (findWindow(window)) {
        syncClientSize(record);
        if (record->invalid)
            schedulePaint(record);
    }
    return wasVisible;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    auto record = findWindow(window);
    if (!record || width < 0 || height < 0)
        return FALSE;
    restoreForResize(window);
    if (!(record = findWindow(window)))
        return FALSE;
    record->top->setGeometry(x, y, width, height);
    if (findWindow(window))
        syncClientSize(record);
    return TRUE;
}

BOOL IsIconic(HWND window) {
    auto record = findWindow(window);
    return record && record->top->isMinimized() ? TRUE : FALSE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
    auto record = findWindow(window);
    if (!record || !rect)
        return FALSE;
    const QSize size = record->top->isMinimized() ? QSize(0, 0) : clientDeviceSize(*record);
    *rect = RECT{0, 0, size.width(), size.height()};
    return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    auto record = findWindow(window);
    if (!record || !rect)
        return FALSE;
    const QRect g = record->top->frameGeometry();
    *rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    return TRUE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
    auto record = findWindow(window);
    if (!record || !buffer || size <= 0)
        return 0;
    const QByteArray title = record->top->windowTitle().toUtf8();
    int n = std::min<int>(static_cast<int>(title.size()), size - 1);
    while (n > 0 && n < title.size() && (static_cast<unsigned char>(title[n]) & 0xC0) == 0x80)
        --n; // never cut a character in two
    std::memcpy(buffer, title.constData(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}
