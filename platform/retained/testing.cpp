// Test seams: read-only queries of the engine's objects, textures from memory and the
// renderer's thread count. Linked into tests and benchmarks only (library retained_testing).
#include "platform/retained/testing.h"
#include "platform/retained/internal.h"
#include "platform/retained/render.h"

namespace retained {
namespace {

D3DVECTOR toVector(Vec3 v) {
    return {v.x, v.y, v.z};
}

} // namespace
} // namespace retained

namespace retained::testing {

std::size_t liveObjectCount() {
    return static_cast<std::size_t>(retained::liveObjects());
}

// Each overload reads the count as stored and does not change it, so asking leaves ownership as it
// was.
ULONG referenceCount(IDirect3DRM* o) {
    return impl(o)->refs;
}
ULONG referenceCount(IDirect3DRMFrame* o) {
    return impl(o)->refs;
}
ULONG referenceCount(IDirect3DRMMeshBuilder* o) {
    return impl(o)->refs;
}
ULONG referenceCount(IDirect3DRMTexture* o) {
    return impl(o)->refs;
}
ULONG referenceCount(IDirect3DRMLight* o) {
    return impl(o)->refs;
}
ULONG referenceCount(IDirect3DRMDevice* o) {
    return impl(o)->refs;
}
ULONG referenceCount(IDirect3DRMViewport* o) {
    return impl(o)->refs;
}
ULONG referenceCount(IDirectDrawClipper* o) {
    return impl(o)->refs;
}

// The null out is rejected before *out is written. After that, *out is cleared first, so every
// later failure leaves it null. A null rm or pixels gives D3DRMERR_BADOBJECT, and a side outside
// 1..kMaxSurfaceSide gives D3DRMERR_BADVALUE.
HRESULT createTexture(IDirect3DRM* rm, int width, int height, const std::uint32_t* pixels,
                      IDirect3DRMTexture** out) {
    if (!out)
        return D3DRMERR_BADVALUE;
    *out = nullptr;
    if (!rm || !pixels)
        return D3DRMERR_BADOBJECT;
    if (width < 1 || height < 1 || width > kMaxSurfaceSide || height > kMaxSurfaceSide)
        return D3DRMERR_BADVALUE;
    auto* texture = new TextureImpl;
    texture->width = width;
    texture->height = height;
    // pixels must hold width × height words, counted in size_t. For example, width 3 and height 2
    // copy 6 words, rows top to bottom.
    texture->pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
    // The alpha byte is cleared to match what the file loader stores: 0xFF112233 becomes
    // 0x00112233.
    for (auto& p : texture->pixels)
        p &= 0x00FFFFFFu;
    *out = texture;
    return D3DRM_OK;
}

// The copy is a snapshot: later adds to the frame do not change it, and the pointers in it are
// borrowed.
std::vector<IDirect3DRMFrame*> frameChildren(IDirect3DRMFrame* frame) {
    const auto& c = impl(frame)->children;
    return {c.begin(), c.end()};
}
std::vector<IDirect3DRMMeshBuilder*> frameVisuals(IDirect3DRMFrame* frame) {
    const auto& c = impl(frame)->visuals;
    return {c.begin(), c.end()};
}
std::vector<IDirect3DRMLight*> frameLights(IDirect3DRMFrame* frame) {
    const auto& c = impl(frame)->lights;
    return {c.begin(), c.end()};
}
IDirect3DRMFrame* frameParent(IDirect3DRMFrame* frame) {
    return impl(frame)->parent;
}

// The position and the three axes come from the frame's world transform. The axes are the rows of
// its rotation: z is the direction, y is up and x is right.
D3DVECTOR frameWorldPosition(IDirect3DRMFrame* frame) {
    return toVector(impl(frame)->world().position);
}
D3DVECTOR frameWorldDirection(IDirect3DRMFrame* frame) {
    return toVector(impl(frame)->world().rotation.z);
}
D3DVECTOR frameWorldUp(IDirect3DRMFrame* frame) {
    return toVector(impl(frame)->world().rotation.y);
}
D3DVECTOR frameWorldRight(IDirect3DRMFrame* frame) {
    return toVector(impl(frame)->world().rotation.x);
}
// The background lives on the root, so every frame of one tree reports the same colour.
D3DCOLOR sceneBackground(IDirect3DRMFrame* frame) {
    return impl(frame)->root()->background;
}

LightInfo lightInfo(IDirect3DRMLight* light) {
    const LightImpl* l = impl(light);
    return {l->type, l->r, l->g, l->b};
}

std::vector<D3DVECTOR> meshVertices(IDirect3DRMMeshBuilder* mesh) {
    std::vector<D3DVECTOR> out;
    for (const Vec3& v : impl(mesh)->vertices)
        out.push_back(toVector(v));
    return out;
}

std::vector<D3DVECTOR> meshVertexNormals(IDirect3DRMMeshBuilder* mesh) {
    std::vector<D3DVECTOR> out;
    for (const Vec3& n : impl(mesh)->vertexNormals)
        out.push_back(toVector(n));
    return out;
}

std::vector<std::vector<DWORD>> meshFaces(IDirect3DRMMeshBuilder* mesh) {
    const MeshImpl* m = impl(mesh);
    std::vector<std::vector<DWORD>> out;
    // faceFirst gives a face's first triangle and faceFan gives how many triangles it was fanned
    // into.
    for (std::size_t f = 0; f < m->faceCount(); ++f) {
        // The polygon from its fan: the first triangle's corners, then each next one's last.
        const std::uint32_t* t = m->triangles.data() + m->faceFirst(f) * 3;
        const std::size_t fan = m->faceFan(f);
        // For example, a quad stored as (0,1,2),(0,2,3) has a fan of 2. It starts as {0,1}, then
        // t[2] = 2 and t[5] = 3 are added, giving {0,1,2,3}.
        std::vector<DWORD> face{t[0], t[1]};
        for (std::size_t k = 0; k < fan; ++k)
            face.push_back(t[3 * k + 2]);
        out.push_back(std::move(face));
    }
    return out;
}

D3DCOLOR meshColor(IDirect3DRMMeshBuilder* mesh) {
    return impl(mesh)->colour;
}
IDirect3DRMTexture* meshTexture(IDirect3DRMMeshBuilder* mesh) {
    return impl(mesh)->texture;
}

// With u empty, no coordinate has been set and each vertex reports (0,0). Otherwise u and v are
// read at the vertex's index.
std::vector<TextureCoordinate> meshTextureCoordinates(IDirect3DRMMeshBuilder* mesh) {
    const MeshImpl* m = impl(mesh);
    std::vector<TextureCoordinate> out;
    for (std::size_t i = 0; i < m->vertices.size(); ++i)
        out.push_back(m->u.empty() ? TextureCoordinate{0.0f, 0.0f}
                                   : TextureCoordinate{m->u[i], m->v[i]});
    return out;
}

TextureInfo textureInfo(IDirect3DRMTexture* texture) {
    const TextureImpl* t = impl(texture);
    // The pixels and the file name are copied out, so the result stays valid after the texture is
    // released.
    return {t->width, t->height, t->pixels, t->fileName};
}

DWORD deviceQuality(IDirect3DRMDevice* device) {
    return impl(device)->quality;
}
HWND deviceWindow(IDirect3DRMDevice* device) {
    return impl(device)->window;
}
HWND clipperWindow(IDirectDrawClipper* clipper) {
    return impl(clipper)->window;
}
float viewportBack(IDirect3DRMViewport* viewport) {
    return impl(viewport)->back;
}

// These four only pass through to the renderer's own settings.
int rendererThreadCount() {
    return retained::renderThreadCount();
}
void setRendererThreadCount(int threads) {
    retained::setRenderThreadCount(threads);
}
std::size_t rendererShareLimit() {
    return retained::renderShareLimit();
}
void setRendererShareLimit(std::size_t limit) {
    retained::setRenderShareLimit(limit);
}

} // namespace retained::testing
