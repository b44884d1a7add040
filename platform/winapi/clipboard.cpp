// The clipboard: a bitmap put there goes onto the system clipboard as an image (on X11 it is
// offered as image/png, image/bmp and the other image types Qt can write).

#include "platform/winapi/internal.h"

#include <QClipboard>
#include <QGuiApplication>

namespace winapi::detail {

namespace {

struct ClipboardState {
    bool open = false;
    HWND owner = nullptr;
};

ClipboardState& clip() {
    static ClipboardState s;
    return s;
}

} // namespace

QClipboard* systemClipboard() {
    return onGuiThread() && qobject_cast<QGuiApplication*>(QCoreApplication::instance())
               ? QGuiApplication::clipboard()
               : nullptr;
}

void clipboardWindowDestroyed(HWND window) {
    if (clip().open && clip().owner == window) {
        clip().open = false;
        clip().owner = nullptr;
    }
}

} // namespace winapi::detail

using namespace winapi::detail;

BOOL OpenClipboard(HWND owner) {
    if (!systemClipboard() || (owner && !IsWindow(owner)))
        return FALSE;
    ClipboardState& c = clip();
    if (c.open && c.owner != owner)
        return FALSE; // another window has it open
    c.open = true;
    c.owner = owner;
    return TRUE;
}

BOOL EmptyClipboard() {
    QClipboard* clipboard = systemClipboard();
    if (!clipboard || !clip().open)
        return FALSE;
    clipboard->clear();
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    QClipboard* clipboard = systemClipboard();
    if (!clipboard || !clip().open || format != CF_BITMAP || !data)
        return nullptr;
    auto* bitmap = static_cast<HBITMAP>(data);
    if (bitmapOwnedByClipboard(bitmap))
        return nullptr;
    const QImage* image = bitmapImage(bitmap);
    if (!image)
        return nullptr;
    clipboard->setImage(*image);
    giveBitmapToClipboard(bitmap); // the bitmap is the clipboard's now
    return data;
}

BOOL CloseClipboard() {
    if (!clip().open)
        return FALSE;
    clip().open = false;
    clip().owner = nullptr;
    return TRUE;
}
