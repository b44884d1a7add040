// The translation of window-system events into messages: the top-level Qt window and its
// client area turn closes, state and activation changes, resizes, screen changes and keys into
// WM_CLOSE, WM_SIZE, WM_ACTIVATE and key messages for the window procedure, and show the
// window's surface.

#include "platform/winapi/keys.h"
#include "platform/winapi/window_internal.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace winapi::detail {

namespace {

void sendKey(HWND handle, QKeyEvent* event, bool press) {
    auto record = findWindow(handle);
    if (!record) {
        event->ignore();
        return;
    }
    const KeyMessage key = keyMessageOf(*event, press);
    if (key.message == 0) {
        event->ignore();
        return;
    }
    event->accept();
    sendToWindow(record, key.message, key.wParam, key.lParam);
}

void sendActivation(const std::shared_ptr<WindowRecord>& record) {
    if (!record->created || record->destroyed)
        return;
    const int active = record->top->isActiveWindow() ? WA_ACTIVE : WA_INACTIVE;
    if (active == record->activeState)
        return;
    record->activeState = active;
    const WORD minimised = record->top->isMinimized() ? 1 : 0;
    sendToWindow(record, WM_ACTIVATE, MAKEWPARAM(static_cast<WORD>(active), minimised), 0);
}

} // namespace

void syncClientSize(const std::shared_ptr<WindowRecord>& record) {
    if (!record->created || record->destroyed)
        return;
    const bool minimised = record->top->isMinimized();
    WPARAM type = SIZE_RESTORED;
    int width = 0;
    int height = 0;
    if (minimised) {
        type = SIZE_MINIMIZED;
    } else {
        const QSize size = clientDeviceSize(*record);
        width = size.width();
        height = size.height();
        type = record->top->isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
    }
    if (record->sizeSent && record->sizeType == type && record->sizeWidth == width &&
        record->sizeHeight == height)
        return;
    record->sizeSent = true;
    record->sizeType = type;
    record->sizeWidth = width;
    record->sizeHeight = height;

    if (!minimised && QSize(width, height) != record->surface.size()) {
        QImage next(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
        if (!next.isNull()) {
            std::swap(record->surface, next);
            fillSurface(*record, record->surface.rect());
            QPainter painter(&record->surface);
            painter.drawImage(0, 0, next); // keep what was shown
        }
    }
    sendToWindow(record, WM_SIZE, type,
                 MAKELPARAM(static_cast<WORD>(std::clamp(width, 0, 0xFFFF)),
                            static_cast<WORD>(std::clamp(height, 0, 0xFFFF))));
    if (record->destroyed)
        return;
    if (!minimised) {
        // The whole client area is repainted after every change of size (and after being
        // restored), whatever the class style says: the surface was just rebuilt.
        invalidateWhole(record, true);
        record->client->update();
    }
}

ClientArea::ClientArea(HWND handle, QWidget* parent) : QWidget(parent), handle_(handle) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void TopLevelWindow::closeEvent(QCloseEvent* event) {
    auto record = findWindow(handle_);
    if (allowClose || !record) {
        event->accept();
        return;
    }
    event->ignore(); // the window procedure decides (DefWindowProcA destroys the window)
    sendToWindow(record, WM_CLOSE, 0, 0);
}

void TopLevelWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    auto record = findWindow(handle_);
    if (!record)
        return;
    if (event->type() == QEvent::WindowStateChange)
        syncClientSize(record);
    else if (event->type() == QEvent::ActivationChange)
        sendActivation(record);
}

void TopLevelWindow::keyPressEvent(QKeyEvent* event) {
    sendKey(handle_, event, true);
}

void TopLevelWindow::keyReleaseEvent(QKeyEvent* event) {
    sendKey(handle_, event, false);
}

bool ClientArea::event(QEvent* event) {
    if (event->type() == QEvent::ScreenChangeInternal) {
        // On a screen of another density the same logical size is another device size.
        const HWND handle = handle_;
        QMetaObject::invokeMethod(
            this,
            [handle] {
                if (auto record = findWindow(handle))
                    syncClientSize(record);
            },
            Qt::QueuedConnection);
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Alt combinations and F10 are system keys: they reach the window procedure as
        // WM_SYSKEYDOWN, whose default processing opens the menus.
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers();
        if (((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier)) ||
            key->key() == Qt::Key_F10) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void ClientArea::paintEvent(QPaintEvent*) {
    auto record = findWindow(handle_);
    QPainter painter(this);
    if (!record) {
        painter.fillRect(rect(), Qt::white);
        return;
    }
    // One surface pixel per device pixel.
    QImage view = record->surface;
    view.setDevicePixelRatio(devicePixelRatioF());
    painter.drawImage(QPointF(0, 0), view);
}

void ClientArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (auto record = findWindow(handle_))
        syncClientSize(record);
}

void ClientArea::keyPressEvent(QKeyEvent* event) {
    sendKey(handle_, event, true);
}

void ClientArea::keyReleaseEvent(QKeyEvent* event) {
    sendKey(handle_, event, false);
}

} // namespace winapi::detail
