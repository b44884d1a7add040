// Devices and what binds them to a window: the clipper, the device (quality, size, pixels,
// Update presenting a window device's picture through the program's presenter), the window
// device and the viewport.
#include "platform/retained/internal.h"

#include <cstring>
#include <new>

using namespace retained;

namespace {
// The presenter that Update hands a window device's finished picture to. While it is null, Update
// presents nothing.
D3DRMPRESENTFN g_presenter = nullptr;
} // namespace

// Replaces the presenter for every device at once, including devices already made. Passing null
// turns presenting off.
void Direct3DRMSetPresenter(D3DRMPRESENTFN presenter) {
    g_presenter = presenter;
}

// ---------------------------------------------------------------------------------------------
// Clipper

HRESULT IDirectDrawClipper::SetHWnd(DWORD flags, HWND window) {
    if (injectedFault("SetHWnd"))
        return D3DRMERR_FAULTINJECTED;
    // Only zero flags are accepted. Any other value leaves the clipper's window unchanged.
    if (flags != 0)
        return D3DRMERR_BADVALUE;
    // CreateDeviceFromClipper copies this window into the device when the device is made, so a
    // later SetHWnd does not reach devices that already exist.
    impl(this)->window = window;
    return D3DRM_OK;
}

// ---------------------------------------------------------------------------------------------
// Device

HRESULT IDirect3DRMDevice::SetQuality(DWORD quality) {
    if (injectedFault("SetQuality"))
        return D3DRMERR_FAULTINJECTED;
    // Only these two qualities are accepted. The renderer lights vertices only when the quality is
    // Gouraud.
    if (quality != D3DRMRENDER_FLAT && quality != D3DRMRENDER_GOURAUD)
        return D3DRMERR_BADVALUE;
    impl(this)->quality = quality;
    return D3DRM_OK;
}

DWORD IDirect3DRMDevice::GetWidth() {
    return static_cast<DWORD>(impl(this)->width);
}
DWORD IDirect3DRMDevice::GetHeight() {
    return static_cast<DWORD>(impl(this)->height);
}

HRESULT IDirect3DRMDevice::Update() {
    if (injectedFault("Update"))
        return D3DRMERR_FAULTINJECTED;
    DeviceImpl* d = impl(this);
    // Fills the tiles a Clear marked but nothing drew into, so the picture handed on never shows
    // pixels left over from an earlier frame.
    finishPicture(*d);
    // Presents only for devices made from a clipper that had a window, and only once a presenter
    // is set. Offscreen devices are read through GetPixels instead.
    if (d->fromClipper && d->window && g_presenter)
        g_presenter(d->window, d->colour, d->width, d->height, d->stridePixels * 4);
    return D3DRM_OK;
}

HRESULT IDirect3DRMDevice::QueryInterface(const GUID& iid, void** out) {
    if (!out)
        return D3DRMERR_BADVALUE;
    *out = nullptr;
    if (injectedFault("QueryInterface"))
        return D3DRMERR_FAULTINJECTED;
    // Only the window-device interface is offered. Any other id leaves *out null and returns
    // not-found.
    if (!(iid == IID_IDirect3DRMWinDevice))
        return D3DRMERR_NOTFOUND;
    // Each call makes a new window-device object that takes a reference to this device.
    auto* win = new WinDeviceImpl;
    win->device = impl(this);
    addRef(win->device);
    *out = static_cast<IDirect3DRMWinDevice*>(win);
    return D3DRM_OK;
}

const std::uint32_t* IDirect3DRMDevice::GetPixels() {
    // Fills the pending tiles before handing out the pointer, so the caller sees the background
    // where nothing was drawn.
    finishPicture(*impl(this));
    return impl(this)->colour;
}
int IDirect3DRMDevice::GetStrideBytes() {
    return impl(this)->stridePixels * 4;
}

// ---------------------------------------------------------------------------------------------
// Window device: the picture reaches the window at Update(), so painting and activation only
// need to be acknowledged.

HRESULT IDirect3DRMWinDevice::HandlePaint(HDC /*dc*/) {
    if (injectedFault("HandlePaint"))
        return D3DRMERR_FAULTINJECTED;
    return D3DRM_OK;
}

HRESULT IDirect3DRMWinDevice::HandleActivate(WORD /*state*/) {
    if (injectedFault("HandleActivate"))
        return D3DRMERR_FAULTINJECTED;
    return D3DRM_OK;
}

// ---------------------------------------------------------------------------------------------
// Viewport

HRESULT IDirect3DRMViewport::SetBack(D3DVALUE distance) {
    if (injectedFault("SetBack"))
        return D3DRMERR_FAULTINJECTED;
    ViewportImpl* vp = impl(this);
    // The back plane must lie strictly beyond the current front. With front 1, a back of 1 is
    // refused, while 1.001 is accepted.
    if (!std::isfinite(distance) || !(distance > vp->front))
        return D3DRMERR_BADVALUE;
    vp->back = distance;
    return D3DRM_OK;
}

HRESULT IDirect3DRMViewport::Clear() {
    if (injectedFault("Clear"))
        return D3DRMERR_FAULTINJECTED;
    clearViewport(*impl(this));
    return D3DRM_OK;
}

HRESULT IDirect3DRMViewport::Render(IDirect3DRMFrame* frame) {
    if (injectedFault("Render"))
        return D3DRMERR_FAULTINJECTED;
    if (!frame)
        return D3DRMERR_BADOBJECT;
    // Draws the whole tree under `frame` from the viewport's camera. The frame may belong to
    // another scene than the camera, in which case the renderer gathers the lights of both scenes.
    return renderFrameTree(*impl(this), *impl(frame));
}
