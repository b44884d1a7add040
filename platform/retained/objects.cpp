// The engine's objects: their lifetimes (live counts, destruction of frame trees, reference
// counting), the entry points that create a root or a clipper. The calls of each object type are
// in objects_root.cpp, objects_frame.cpp, objects_mesh.cpp and objects_device.cpp.
#include "platform/retained/internal.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace retained;

namespace {

// Tracks how many engine objects are alive and frees them when their last reference goes.
// Destructors release the references an object holds: a mesh its texture, a frame its children,
// visuals and lights, a viewport its camera and device. A frame is always freed through
// destroyFrame, which turns the nested frees of a deep tree into a flat loop. The file also lays
// out a device's colour and depth buffers in one block, brings vertex normals up to date, and
// creates roots and clippers after asking the fault seam.
std::atomic<long> g_liveObjects{0};

} // namespace

namespace retained {

// Stays null in programs; the test seam sets it during static initialisation.
FaultHook faultHook = nullptr;

// Works incrementally: new vertices start at zero, each face from normalFaces adds its unit normal
// once to each of its polygon's vertices, and only new vertices are normalised. For the quad fan
// (0,1,2),(0,2,3), the first triangle's three vertices get the normal, then vertex 3 from the
// second triangle, each once.
void updateVertexNormals(MeshImpl& mesh) {
    const std::size_t firstVertex = mesh.vertexNormals.size();
    mesh.vertexNormals.resize(mesh.vertices.size(), Vec3{0, 0, 0});
    for (std::size_t f = mesh.normalFaces; f < mesh.faceCount(); ++f) {
        const Vec3 normal = faceNormal(mesh, f);
        const std::uint32_t* t = mesh.triangles.data() + mesh.faceFirst(f) * 3;
        const std::size_t fan = mesh.faceFan(f);
        mesh.vertexNormals[t[0]] = mesh.vertexNormals[t[0]] + normal;
        mesh.vertexNormals[t[1]] = mesh.vertexNormals[t[1]] + normal;
        for (std::size_t k = 0; k < fan; ++k)
            mesh.vertexNormals[t[3 * k + 2]] = mesh.vertexNormals[t[3 * k + 2]] + normal;
    }
    // Older normals are left as they are, since new faces use only new vertices.
    for (std::size_t i = firstVertex; i < mesh.vertexNormals.size(); ++i)
        mesh.vertexNormals[i] = normalised(mesh.vertexNormals[i]);
    mesh.normalFaces = mesh.faceCount();
}

void noteCreated() {
    g_liveObjects.fetch_add(1, std::memory_order_relaxed);
}
void noteDestroyed() {
    g_liveObjects.fetch_sub(1, std::memory_order_relaxed);
}
long liveObjects() {
    return g_liveObjects.load(std::memory_order_relaxed);
}

// Leaves the root's name map so that a later load of the same name decodes again; loadedBy is null
// if the root went first.
TextureImpl::~TextureImpl() {
    if (loadedBy)
        loadedBy->textures.erase(fileName);
    noteDestroyed();
}

// Textures that outlive the root must not erase from its map once it is freed.
RootImpl::~RootImpl() {
    for (auto& [name, texture] : textures)
        texture->loadedBy = nullptr;
    noteDestroyed();
}

MeshImpl::~MeshImpl() {
    release(texture);
    noteDestroyed();
}

// The parent link is cleared before the release, so a child kept alive by other references never
// points at the freed frame.
FrameImpl::~FrameImpl() {
    for (FrameImpl* child : children) {
        child->parent = nullptr;
        release(child);
    }
    for (MeshImpl* mesh : visuals)
        release(mesh);
    for (LightImpl* light : lights)
        release(light);
    noteDestroyed();
}

namespace {
// Non-null only while a destroyFrame loop runs on this thread.
thread_local std::vector<FrameImpl*>* t_framesToFree = nullptr;
}

// A call made from inside a destructor only queues the frame; the outermost call deletes queued
// frames one at a time. For a chain A, B, C: deleting A queues B, the loop deletes B, which queues
// C, so the stack depth never grows with the chain.
void destroyFrame(FrameImpl* frame) {
    if (t_framesToFree) {
        t_framesToFree->push_back(frame);
        return;
    }
    std::vector<FrameImpl*> toFree{frame};
    t_framesToFree = &toFree;
    while (!toFree.empty()) {
        FrameImpl* f = toFree.back();
        toFree.pop_back();
        delete f;
    }
    t_framesToFree = nullptr;
}

Transform FrameImpl::world() const {
    Transform t{rotation, position};
    for (const FrameImpl* p = parent; p; p = p->parent)
        t = Transform{p->rotation, p->position} * t;
    return t;
}

FrameImpl* FrameImpl::root() {
    FrameImpl* f = this;
    while (f->parent)
        f = f->parent;
    return f;
}

WinDeviceImpl::~WinDeviceImpl() {
    release(device);
    noteDestroyed();
}

DeviceImpl::~DeviceImpl() {
    std::free(block);
    noteDestroyed();
}

// For w = 100, h = 70: stride 112, plane 112 * 70 * 4 = 31360 bytes, 2 x 2 depth tiles of 16384
// bytes each. Both sizes are multiples of 64, as aligned_alloc requires. On failure false is
// returned and the fields are not touched.
bool DeviceImpl::allocate(int w, int h) {
    // Rows padded to 16 pixels (64 bytes) so that every row starts aligned for vector stores.
    const std::size_t stride = (static_cast<std::size_t>(w) + 15) & ~std::size_t{15};
    const std::size_t plane = stride * static_cast<std::size_t>(h) * 4;
    // Depth in whole 64 x 64 tiles (those on the right and bottom edges padded).
    const int tilesX = (w + 63) / 64, tilesY = (h + 63) / 64;
    const std::size_t depthBytes =
        static_cast<std::size_t>(tilesX) * tilesY * kDepthTileFloats * sizeof(float);
    void* memory = std::aligned_alloc(64, plane + depthBytes);
    if (!memory)
        return false;
    block = memory;
    width = w;
    height = h;
    stridePixels = static_cast<int>(stride);
    colour = static_cast<std::uint32_t*>(memory);
    depth = reinterpret_cast<float*>(static_cast<char*>(memory) + plane);
    // Zero also leaves no tile pending in the two vectors below.
    std::memset(memory, 0, plane + depthBytes); // black picture, depth 0 (nothing drawn)
    depthTilesX = tilesX;
    depthTilesY = tilesY;
    depthPending.assign(static_cast<std::size_t>(depthTilesX) * depthTilesY, 0);
    colourPending.assign(static_cast<std::size_t>(depthTilesX) * depthTilesY, 0);
    return true;
}

ViewportImpl::~ViewportImpl() {
    release(camera);
    release(device);
    noteDestroyed();
}

} // namespace retained

// ---------------------------------------------------------------------------------------------
// GUIDs

bool operator==(const GUID& a, const GUID& b) {
    // Data4 is eight bytes and is compared bytewise.
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

const GUID IID_IDirect3DRMWinDevice = {
    0xc5016cc0, 0xd273, 0x11ce, {0xac, 0x48, 0x00, 0x00, 0xc0, 0x38, 0x25, 0xa1}};

// ---------------------------------------------------------------------------------------------
// Entry points

HRESULT Direct3DRMCreate(IDirect3DRM** out) {
    // The output is nulled before the fault check, so a caller sees null on every failure.
    if (!out)
        return D3DRMERR_BADVALUE;
    *out = nullptr;
    if (injectedFault("Direct3DRMCreate"))
        return D3DRMERR_FAULTINJECTED;
    *out = new RootImpl;
    return D3DRM_OK;
}

HRESULT DirectDrawCreateClipper(DWORD flags, IDirectDrawClipper** out, void* outer) {
    if (!out)
        return D3DRMERR_BADVALUE;
    *out = nullptr;
    if (injectedFault("DirectDrawCreateClipper"))
        return D3DRMERR_FAULTINJECTED;
    // Only a zero flags value and no outer object are accepted.
    if (flags != 0 || outer)
        return D3DRMERR_BADVALUE;
    *out = new ClipperImpl;
    return D3DRM_OK;
}

// ---------------------------------------------------------------------------------------------
// Reference counting: the same two methods on every type.

#define SV_REFCOUNTED(Type)                                                                        \
    ULONG Type::AddRef() {                                                                         \
        auto* self = impl(this);                                                                   \
        return ++self->refs;                                                                       \
    }                                                                                              \
    ULONG Type::Release() {                                                                        \
        auto* self = impl(this);                                                                   \
        ULONG left = --self->refs;                                                                 \
        if (left == 0)                                                                             \
            destroy(self);                                                                         \
        return left;                                                                               \
    }

// Release takes the remaining count before destroy, so self is not read after it is freed; frames
// go through destroyFrame.
SV_REFCOUNTED(IDirectDrawClipper)
SV_REFCOUNTED(IDirect3DRM)
SV_REFCOUNTED(IDirect3DRMFrame)
SV_REFCOUNTED(IDirect3DRMMeshBuilder)
SV_REFCOUNTED(IDirect3DRMTexture)
SV_REFCOUNTED(IDirect3DRMLight)
SV_REFCOUNTED(IDirect3DRMDevice)
SV_REFCOUNTED(IDirect3DRMWinDevice)
SV_REFCOUNTED(IDirect3DRMViewport)

#undef SV_REFCOUNTED
