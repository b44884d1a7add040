// The translation of window-system events into messages: the top-level Qt window and its
// client area turn closes, state and activation changes, resizes, screen changes, keys, the
// mouse and dropped files into WM_CLOSE, WM_SIZE, WM_ACTIVATE, key, mouse and WM_DROPFILES
// messages for the window procedure, and show the window's surface.

#include "platform/winapi/keys.h"
#include "platform/winapi/window_internal.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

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

// MK_* flags of the buttons held and of Shift and Ctrl.
WPARAM mouseKeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    WPARAM keys = 0;
    if (buttons & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        keys |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        keys |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        keys |= MK_CONTROL;
    return keys;
}

// A position in logical pixels as the two signed words of an lParam, in device pixels.
LPARAM pointParam(QPointF logical, double ratio) {
    const auto word = [ratio](double v) {
        const long device = std::lround(std::clamp(v * ratio, -32768.0, 32767.0));
        return static_cast<WORD>(static_cast<SHORT>(device));
    };
    return MAKELPARAM(word(logical.x()), word(logical.y()));
}

// The button message of a press or release; 0 for buttons the layer does not report.
UINT buttonMessage(Qt::MouseButton button, bool press) {
    switch (button) {
    case Qt::LeftButton:
        return press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case Qt::RightButton:
        return press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    case Qt::MiddleButton:
        return press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    default:
        return 0;
    }
}

void sendMouse(HWND handle, QWidget& client, QMouseEvent* event, UINT message) {
    auto record = findWindow(handle);
    if (!record || !record->created || message == 0) {
        event->ignore();
        return;
    }
    event->accept();
    sendToWindow(record, message, mouseKeyState(event->buttons(), event->modifiers()),
                 pointParam(event->position(), client.devicePixelRatioF()));
}

// The local files a drag carries, as UTF-8 paths; empty when it carries anything else.
std::vector<std::string> localFilesOf(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}

bool acceptsFiles(HWND handle) {
    auto record = findWindow(handle);
    return record && record->created && !record->destroyed && record->acceptFiles;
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
    setMouseTracking(true); // moves without a button held are reported too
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

void ClientArea::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    sendMouse(handle_, *this, event, buttonMessage(event->button(), true));
}

void ClientArea::mouseReleaseEvent(QMouseEvent* event) {
    sendMouse(handle_, *this, event, buttonMessage(event->button(), false));
}

void ClientArea::mouseMoveEvent(QMouseEvent* event) {
    sendMouse(handle_, *this, event, WM_MOUSEMOVE);
}

void ClientArea::wheelEvent(QWheelEvent* event) {
    auto record = findWindow(handle_);
    // Qt's angle delta is in eighths of a degree, as WHEEL_DELTA (120 for a notch of 15 degrees).
    const int delta = std::clamp(event->angleDelta().y(), -32768, 32767);
    if (!record || !record->created || delta == 0) {
        event->ignore();
        return;
    }
    event->accept();
    const WPARAM keys = mouseKeyState(event->buttons(), event->modifiers());
    sendToWindow(record, WM_MOUSEWHEEL,
                 MAKEWPARAM(static_cast<WORD>(keys), static_cast<WORD>(static_cast<SHORT>(delta))),
                 pointParam(event->globalPosition(), devicePixelRatioF()));
}

void ClientArea::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsFiles(handle_) && !localFilesOf(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ClientArea::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsFiles(handle_) && !localFilesOf(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ClientArea::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths = localFilesOf(event->mimeData());
    auto record = findWindow(handle_);
    if (!acceptsFiles(handle_) || paths.empty() || !record) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The drop is answered first (the procedure may open dialogs); its files are delivered
    // once the drag has ended.
    const HWND handle = handle_;
    QMetaObject::invokeMethod(
        this,
        [handle, paths = std::move(paths)]() mutable {
            auto target = findWindow(handle);
            if (!target || !target->acceptFiles)
                return;
            const HDROP drop = createDrop(std::move(paths));
            sendToWindow(target, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
            releaseDrop(drop); // nothing when the procedure has finished it
        },
        Qt::QueuedConnection);
}

} // namespace winapi::detail
