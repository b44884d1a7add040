// Test seams of the window layer: dialog answers, pictures read back, client sizes, counts of
// live objects. Linked into tests and benchmarks only (library winapi_testing), never into a
// program.

#include "platform/winapi/testing.h"
#include "platform/winapi/internal.h"
#include "platform/winapi/qt_bridge.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QMenuBar>
#include <QThread>

#include <cmath>

using namespace winapi::detail;

namespace winapi::testing {

// Each setter moves its handler into the layer's hook, replacing the one before; an empty function
// leaves the hook empty.
void setMessageBoxHandler(MessageBoxHandler handler) {
    messageBoxHook() = std::move(handler);
}
void setChooseColorHandler(ChooseColorHandler handler) {
    chooseColorHook() = std::move(handler);
}

void setOpenFileNameHandler(OpenFileNameHandler handler) {
    openFileNameHook() = std::move(handler);
}

// Returns an empty picture, 0 by 0 with no pixels, when there is no clipboard or it holds no
// image.
Picture clipboardImage() {
    Picture picture;
    QClipboard* clipboard = systemClipboard();
    if (!clipboard)
        return picture;
    // RGB32 makes every pixel one 32-bit word in 0xAARRGGBB order; masking each word drops the top
    // byte, so pixels compare as 0x00RRGGBB.
    const QImage image = clipboard->image().convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return picture;
    picture.width = image.width();
    picture.height = image.height();
    picture.pixels.reserve(static_cast<std::size_t>(image.width()) *
                           static_cast<std::size_t>(image.height()));
    // Rows are appended top to bottom, so pixel (x, y) lands at y * width + x, which is the index
    // Picture::at reads.
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            picture.pixels.push_back(row[x] & 0x00FFFFFFu);
    }
    return picture;
}

int liveGdiObjects() {
    return gdiObjectCount();
}

int runningTimers() {
    return timerCount();
}

// Reads the window's own surface as 32-bit words, with no format conversion; an unknown handle
// gives an empty picture.
Picture clientPixels(HWND window) {
    Picture picture;
    auto record = findWindow(window);
    if (!record)
        return picture;
    const QImage& surface = record->surface;
    picture.width = surface.width();
    picture.height = surface.height();
    picture.pixels.reserve(static_cast<std::size_t>(surface.width()) *
                           static_cast<std::size_t>(surface.height()));
    for (int y = 0; y < surface.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(surface.constScanLine(y));
        for (int x = 0; x < surface.width(); ++x)
            picture.pixels.push_back(row[x] & 0x00FFFFFFu);
    }
    return picture;
}

BOOL setClientSize(HWND window, int width, int height) {
    auto record = findWindow(window);
    if (!record || width <= 0 || height <= 0)
        return FALSE;
    // Restoring processes events and can destroy the window, so the record is looked up again
    // afterwards.
    detail::restoreForResize(window);
    if (!(record = findWindow(window)))
        return FALSE;
    // Qt sizes are logical; 800 x 600 device pixels at ratio 1.5 gives a request of 533 x 400.
    const double ratio = record->client->devicePixelRatioF();
    const int logicalWidth = static_cast<int>(std::lround(width / ratio));
    const int logicalHeight = static_cast<int>(std::lround(height / ratio));
    // A window manager may answer asynchronously: try for a while, never forever.
    for (int attempt = 0; attempt < 200; ++attempt) {
        record = findWindow(window);
        if (!record)
            return FALSE;
        const QSize now = clientDeviceSize(*record);
        // Success needs the measured client size and the last recorded WM_SIZE to both match, so
        // the size message has already been sent.
        if (now == QSize(width, height) && record->sizeSent && record->sizeWidth == width &&
            record->sizeHeight == height)
            return TRUE;
        // A visible menu bar adds its real height, and a hidden one its size hint, because the
        // top-level size includes the menu bar above the client area.
        const int menuHeight = record->menuBar && record->menuBar->isVisible()
                                   ? record->menuBar->height()
                                   : (record->menuBar ? record->menuBar->sizeHint().height() : 0);
        const QSize wanted(logicalWidth, logicalHeight + menuHeight);
        if (record->top->size() != wanted)
            record->top->resize(wanted);
        // Each attempt lets events run for up to 10 ms, and from the second attempt on also sleeps
        // 5 ms. With 200 attempts, the wait stays bounded.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (attempt > 0)
            QThread::msleep(5);
    }
    return FALSE;
}

} // namespace winapi::testing

namespace winapi {
// Returns null for a handle with no window record, as does clientAreaOf.
QMainWindow* topLevelOf(HWND window) {
    auto record = findWindow(window);
    return record ? record->top : nullptr;
}
QWidget* clientAreaOf(HWND window) {
    auto record = findWindow(window);
    return record ? record->client : nullptr;
}
} // namespace winapi
