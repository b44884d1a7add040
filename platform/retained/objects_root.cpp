// The root object's calls: frames, mesh builders, textures, lights, devices and viewports it
// creates.
#include "platform/retained/internal.h"

#include <cmath>
#include <cstring>
#include <new>

using namespace retained;

namespace {

// Taking a long long lets both an int side (which may be negative) and a DWORD side (which may
// exceed INT_MAX) be range-checked without wrapping.
bool validSide(long long side) {
    return side >= 1 && side <= kMaxSurfaceSide;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Root object

HRESULT IDirect3DRM::CreateFrame(IDirect3DRMFrame* parent, IDirect3DRMFrame** out) {
    if (!out)
        return D3DRMERR_BADVALUE;
    *out = nullptr;
    if (injectedFault("CreateFrame"))
        return D3DRMERR_FAULTINJECTED;
    auto* frame = new FrameImpl;
    // A child is appended to its parent's list, after any siblings, and the parent takes a
    // reference of its own. A frame made without a parent is the root of a new scene.
    if (parent) {
        FrameImpl* p = impl(parent);
        p->children.push_back(frame);
        frame->parent = p;
        addRef(frame);
    }
    *out = frame;
    return D3DRM_OK;
}

HRESULT IDirect3DRM::CreateMeshBuilder(IDirect3DRMMeshBuilder** out) {
    if (!out)
        return D3DRMERR_BADVALUE;
    *out = nullptr;
    if (injectedFault("CreateMeshBuilder"))
        return D3DRMERR_FAULTINJECTED;
    *out = new MeshImpl;
    return D3DRM_OK;
}

HRESULT IDirect3DRM::LoadTexture(const char* fileName, IDirect3DRMTexture** out) {
    RootImpl* root = impl(this);
    // Cleared on every call, so GetLoadTextureError describes only the latest load; a success or a
    // cache hit leaves it empty.
    root->lastTextureError.clear();
    if (!out)
        return D3DRMERR_BADVALUE;
    *out = nullptr;
    if (injectedFault("LoadTexture")) {
        root->lastTextureError = "failure injected";
        return D3DRMERR_FAULTINJECTED;
    }
    if (!fileName || !*fileName) {
        root->lastTextureError = "no file name";
        return D3DRMERR_BADVALUE;
    }
    // Textures are cached by file name. A repeated name returns the same texture with one more
    // reference, without decoding again or charging the budget.
    if (const auto found = root->textures.find(fileName); found != root->textures.end()) {
        addRef(found->second);
        *out = found->second;
        return D3DRM_OK;
    }
    auto* texture = new TextureImpl;
    texture->fileName = fileName;
    // Successful loads only ever add bytes already checked against the remainder, so this
    // subtraction does not wrap.
    const std::uint64_t left = kTextureBudgetBytes - root->decodedTextureBytes;
    HRESULT status = decodeTextureFile(fileName, *texture, left, root->lastTextureError);
    // The decoded result is checked again. Each side must be valid, the pixel count must equal
    // width x height, and the size must fit the budget at four bytes a pixel. For example, 256 x
    // 256 is 65536 pixels and needs 262144 bytes left.
    if (status == D3DRM_OK &&
        (!validSide(texture->width) || !validSide(texture->height) ||
         texture->pixels.size() !=
             static_cast<std::size_t>(texture->width) * static_cast<std::size_t>(texture->height) ||
         texture->pixels.size() > left / 4)) {
        status = D3DRMERR_BADFILE;
        root->lastTextureError = "the decoded picture is not what the reader announced";
    }
    if (status != D3DRM_OK) {
        delete texture;
        // A message set by the reader is kept; the generic text is used only when it left none.
        if (root->lastTextureError.empty())
            root->lastTextureError = "cannot be read as an image";
        return status;
    }
    // The budget is charged only once the texture is accepted. The cache is keyed by the texture's
    // own copy of the name.
    root->decodedTextureBytes += texture->pixels.size() * 4;
    root->textures.emplace(texture->fileName, texture);
    texture->loadedBy = root;
    *out = texture;
    return D3DRM_OK;
}

const char* IDirect3DRM::GetLoadTextureError() {
    return impl(this)->lastTextureError.c_str();
}

HRESULT IDirect3DRM::CreateLightRGB(D3DRMLIGHTTYPE type, D3DVALUE r, D3DVALUE g, D3DVALUE b,
                                    IDirect3DRMLight** out) {
    if (!out)
        return D3DRMERR_BADVALUE;
    *out = nullptr;
    if (injectedFault("CreateLightRGB"))
        return D3DRMERR_FAULTINJECTED;
    // The check is done on the int value, so numbers outside the light kinds are refused.
    const int t = static_cast<int>(type);
    if (t < D3DRMLIGHT_AMBIENT || t > D3DRMLIGHT_DIRECTIONAL)
        return D3DRMERR_BADVALUE;
    // Colours are not clamped; any finite value is kept, including negative ones.
    if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b))
        return D3DRMERR_BADVALUE;
    auto* light = new LightImpl;
    light->type = type;
    light->r = r;
    light->g = g;
    light->b = b;
    *out = light;
    return D3DRM_OK;
}

namespace {

// A device of width x height with its pixels and depth allocated.
HRESULT newDevice(int width, int height, DeviceImpl*& device) {
    // Both sides are checked before anything is allocated.
    if (!validSide(width) || !validSide(height))
        return D3DRMERR_BADVALUE;
    device = new DeviceImpl;
    // When the pixel or depth buffers cannot be had, the half-made device is deleted and
    // out-of-memory is returned.
    if (!device->allocate(width, height)) {
        delete device;
        device = nullptr;
        return D3DRMERR_OUTOFMEMORY;
    }
    return D3DRM_OK;
}

} // namespace

HRESULT IDirect3DRM::CreateDeviceFromClipper(IDirectDrawClipper* clipper, const GUID* /*driver*/,
                                             int width, int height, IDirect3DRMDevice** out) {
    if (!out)
        return D3DRMERR_BADVALUE;
    *out = nullptr;
    if (injectedFault("CreateDeviceFromClipper"))
        return D3DRMERR_FAULTINJECTED;
    if (!clipper)
        return D3DRMERR_BADOBJECT;
    DeviceImpl* device = nullptr;
    if (const HRESULT made = newDevice(width, height, device); made != D3DRM_OK)
        return made;
    // The clipper's window is copied now. The flag marks this as a device whose Update presents.
    device->window = impl(clipper)->window;
    device->fromClipper = true;
    *out = device;
    return D3DRM_OK;
}

HRESULT IDirect3DRM::CreateDeviceOffscreen(int width, int height, IDirect3DRMDevice** out) {
    if (!out)
        return D3DRMERR_BADVALUE;
    *out = nullptr;
    if (injectedFault("CreateDeviceOffscreen"))
        return D3DRMERR_FAULTINJECTED;
    // An offscreen device has no window, so Update never presents it; its picture is read through
    // GetPixels.
    DeviceImpl* device = nullptr;
    if (const HRESULT made = newDevice(width, height, device); made != D3DRM_OK)
        return made;
    *out = device;
    return D3DRM_OK;
}

HRESULT IDirect3DRM::CreateViewport(IDirect3DRMDevice* device, IDirect3DRMFrame* camera, DWORD x,
                                    DWORD y, DWORD width, DWORD height, IDirect3DRMViewport** out) {
    if (!out)
        return D3DRMERR_BADVALUE;
    *out = nullptr;
    if (injectedFault("CreateViewport"))
        return D3DRMERR_FAULTINJECTED;
    if (!device || !camera)
        return D3DRMERR_BADOBJECT;
    DeviceImpl* d = impl(device);
    if (!validSide(width) || !validSide(height))
        return D3DRMERR_BADVALUE;
    // The sums are taken in 64 bits so that x + width cannot wrap. The viewport must lie wholly
    // inside the device: on a 640-wide device, x 600 with width 40 fits, but width 41 is refused.
    if (std::uint64_t{x} + width > static_cast<std::uint64_t>(d->width) ||
        std::uint64_t{y} + height > static_cast<std::uint64_t>(d->height))
        return D3DRMERR_BADVALUE;
    auto* viewport = new ViewportImpl;
    viewport->device = d;
    // The viewport takes references to both its device and its camera.
    addRef(d);
    viewport->camera = impl(camera);
    addRef(viewport->camera);
    // These values fit an int, since the rectangle lies inside a device whose sides are ints.
    viewport->x = static_cast<int>(x);
    viewport->y = static_cast<int>(y);
    viewport->width = static_cast<int>(width);
    viewport->height = static_cast<int>(height);
    *out = viewport;
    return D3DRM_OK;
}
