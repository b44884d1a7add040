// Restoring a maximised or full-screen top-level before its size is set.
//
// A Wayland compositor keeps a maximised window at the size it configured and
// ends the connection of a client that commits another size; it answers a
// restore asynchronously. So a resize of such a window first asks for the
// restore and waits, bounded, until the compositor (or an X window manager,
// or Qt itself off-screen) has changed the window's size.

#include "platform/winapi/internal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QWindow>

namespace winapi::detail {

namespace {
constexpr int kRestoreWaitMs = 2000;
}

void restoreForResize(HWND window) {
    auto record = findWindow(window);
    if (!record)
        return;
    QMainWindow* top = record->top;
    const bool sizedByTheSystem = top->isMaximized() || top->isFullScreen();
    if (!sizedByTheSystem) {
        if (top->isMinimized())
            top->showNormal();
        return;
    }
    QElapsedTimer waited;
    waited.start();
    // A window not yet shown on the screen has its first (maximised) size
    // still to come: the restore must follow it, not cross it.
    while (top->windowHandle() && !top->windowHandle()->isExposed() &&
           waited.elapsed() < kRestoreWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        record = findWindow(window);
        if (!record)
            return;
        top = record->top;
    }
    const QSize before = top->size();
    top->showNormal();
    waited.restart();
    while (waited.elapsed() < kRestoreWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        record = findWindow(window);
        if (!record || record->top->size() != before)
            return;
    }
}

} // namespace winapi::detail
