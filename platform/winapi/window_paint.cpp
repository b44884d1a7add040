// Painting: the surface a window's client area shows, WM_PAINT delivered (queued once per
// invalidation), BeginPaint/EndPaint, invalidation and the engine's pictures presented onto
// the surface.

#include "platform/winapi/window_internal.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace winapi::detail {

// A null brush fills white here; DefWindowProcA skips the fill under one, so the white appears
// only where syncClientSize builds a new surface.
void fillSurface(WindowRecord& record, const QRect& area) {
    bool nullBrush = false;
    const QColor colour = brushColour(record.background, &nullBrush);
    QPainter painter(&record.surface);
    painter.fillRect(area, nullBrush ? QColor(Qt::white) : colour);
}

void deliverPaint(HWND handle) {
    auto record = findWindow(handle);
    if (!record)
        return;
    // Cleared first so that an invalidation made during WM_PAINT queues another delivery.
    record->paintScheduled = false;
    // A hidden or minimised window stays invalid and gets nothing now.
    if (!record->invalid || !record->top->isVisible() || record->top->isMinimized())
        return;
    // BeginPaint increments paintsBegun, so an unchanged count means the procedure never began a
    // paint.
    const unsigned begun = record->paintsBegun;
    sendToWindow(record, WM_PAINT, 0, 0);
    if (record->destroyed)
        return;
    // A procedure that never validates would get WM_PAINT forever (so would it on Windows);
    // here that would spin the event loop, so an unanswered paint counts as done.
    if (record->paintsBegun == begun)
        record->invalid = false;
    record->client->update();
}

void schedulePaint(const std::shared_ptr<WindowRecord>& record) {
    // At most one deliverPaint is queued per window, however many invalidations come before it
    // runs.
    if (record->paintScheduled || record->destroyed)
        return;
    record->paintScheduled = true;
    const HWND handle = record->handle;
    QMetaObject::invokeMethod(
        record->client, [handle] { deliverPaint(handle); }, Qt::QueuedConnection);
}

// The whole surface replaces any earlier update rectangle; an erase once requested stays due until
// BeginPaint.
void invalidateWhole(const std::shared_ptr<WindowRecord>& record, bool erase) {
    const QSize size = record->surface.size();
    record->invalid = true;
    record->eraseDue = record->eraseDue || erase;
    record->updateRect = RECT{0, 0, size.width(), size.height()};
    schedulePaint(record);
}

void surfaceChanged(WindowRecord& record) {
    if (record.client && !record.destroyed)
        record.client->update();
}

} // namespace winapi::detail

using namespace winapi::detail;

// rcPaint is the update rectangle, or empty when nothing was invalid; the window is then validated
// and paintsBegun bumped, which deliverPaint checks.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    auto record = findWindow(window);
    if (!record || !paint)
        return nullptr;
    const HDC dc = createWindowDc(window);
    if (!dc)
        return nullptr;
    std::memset(paint, 0, sizeof(*paint));
    paint->hdc = dc;
    paint->rcPaint = record->invalid ? record->updateRect : RECT{0, 0, 0, 0};
    paint->fErase = FALSE;
    // The erase is sent from inside BeginPaint: DefWindowProcA's fill returns 1, so fErase is
    // FALSE; a procedure returning 0 leaves fErase TRUE.
    if (record->eraseDue) {
        record->eraseDue = false;
        const LRESULT erased = sendToWindow(record, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        paint->fErase = erased ? FALSE : TRUE;
    }
    record->invalid = false;
    record->updateRect = RECT{0, 0, 0, 0};
    ++record->paintsBegun;
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    if (!paint)
        return FALSE;
    // The DC is released even if the window is gone; the client is repainted only if it still
    // exists.
    ReleaseDC(window, paint->hdc);
    if (auto record = findWindow(window))
        surfaceChanged(*record);
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    // A null window invalidates every registered window whole.
    if (!window) {
        if (!onGuiThread())
            return FALSE;
        for (const auto& [handle, record] : state().windows)
            InvalidateRect(handle, nullptr, erase);
        return TRUE;
    }
    auto record = findWindow(window);
    if (!record)
        return FALSE;
    const QSize size = record->surface.size();
    RECT area{0, 0, size.width(), size.height()};
    // Clamped to the surface: on a 200x100 surface {-10, 50, 300, 50} becomes {0, 50, 200, 50},
    // which has no height, so nothing is queued.
    if (rect) {
        area.left = std::clamp<LONG>(rect->left, 0, size.width());
        area.top = std::clamp<LONG>(rect->top, 0, size.height());
        area.right = std::clamp<LONG>(rect->right, 0, size.width());
        area.bottom = std::clamp<LONG>(rect->bottom, 0, size.height());
        if (area.left >= area.right || area.top >= area.bottom)
            return TRUE; // nothing to paint
    }
    if (record->invalid) {
        // Pending areas merge into their bounding box: {0,0,10,10} then {50,50,60,60} gives
        // {0,0,60,60}.
        RECT& u = record->updateRect;
        u = RECT{std::min(u.left, area.left), std::min(u.top, area.top),
                 std::max(u.right, area.right), std::max(u.bottom, area.bottom)};
    } else {
        record->updateRect = area;
    }
    record->invalid = true;
    record->eraseDue = record->eraseDue || erase;
    schedulePaint(record);
    return TRUE;
}

BOOL UpdateWindow(HWND window) {
    auto record = findWindow(window);
    if (!record)
        return FALSE;
    // Delivers now rather than waiting; the queued delivery, when it runs, sends nothing unless
    // the window was invalidated again.
    if (record->invalid)
        deliverPaint(window);
    return TRUE;
}

void PresentDevicePixels(HWND window, const std::uint32_t* pixels, int width, int height,
                         int strideBytes) {
    auto record = findWindow(window);
    // Rows are copied cropped to the smaller of the two sizes; the stride is in bytes, so width
    // 100 with stride 416 reads 104 words per row and skips the last 4.
    if (!record || !pixels || width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
        strideBytes < width * 4 || strideBytes % 4 != 0)
        return;
    QImage& surface = record->surface;
    const int w = std::min(width, surface.width());
    const int h = std::min(height, surface.height());
    const std::size_t strideWords = static_cast<std::size_t>(strideBytes) / 4;
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* src = pixels + static_cast<std::size_t>(y) * strideWords;
        auto* dst = reinterpret_cast<std::uint32_t*>(surface.scanLine(y));
        for (int x = 0; x < w; ++x)
            dst[x] = src[x] | 0xFF000000u;
    }
    surfaceChanged(*record);
}
