// The engine's objects behind the public structs, shared by the engine's own sources.
#pragma once

#include "platform/retained/math.h"
#include "platform/retained/retained.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace retained {

// Counts of live objects (a relaxed atomic counter; the test seams read it).
void noteCreated();
void noteDestroyed();
long liveObjects();

// The fault seam. Every public operation asks injectedFault() first; in a program no hook is
// installed and the question is one load of a null pointer. The tests' seam library (testing.cpp,
// linked only into tests) installs a hook that counts calls and fails the armed ones.
using FaultHook = bool (*)(const char* operation);
extern FaultHook faultHook;
inline bool injectedFault(const char* operation) {
    return faultHook != nullptr && faultHook(operation);
}

constexpr int kMaxSurfaceSide = 16384;

struct RootImpl;

struct ClipperImpl final : IDirectDrawClipper {
    ClipperImpl() { noteCreated(); }
    ~ClipperImpl() { noteDestroyed(); }
    ULONG refs = 1;
    HWND window = nullptr;
};

struct TextureImpl final : IDirect3DRMTexture {
    TextureImpl() { noteCreated(); }
    ~TextureImpl();
    ULONG refs = 1;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, rows top to bottom, width apart
    std::string fileName;
    RootImpl* loadedBy = nullptr; // the root whose LoadTexture made it, while both live
};

struct LightImpl final : IDirect3DRMLight {
    LightImpl() { noteCreated(); }
    ~LightImpl() { noteDestroyed(); }
    ULONG refs = 1;
    D3DRMLIGHTTYPE type = D3DRMLIGHT_AMBIENT;
    float r = 0, g = 0, b = 0;
};

struct MeshImpl final : IDirect3DRMMeshBuilder {
    MeshImpl() { noteCreated(); }
    ~MeshImpl();
    ULONG refs = 1;
    std::vector<Vec3> vertices;
    // Texture coordinates per vertex, once one has been set (until then empty: all 0).
    std::vector<float> u, v;
    // Triangles after fanning polygons: three vertex indices each. A polygon of n vertices
    // i0 .. i(n-1) is the n - 2 consecutive triangles (i0, ik, ik+1), so the triangles hold the
    // polygon whole. faceFirstTriangle gives each polygon's first triangle (one more entry than
    // polygons, the last the triangle count), but stays empty while every polygon is a triangle:
    // polygon f is then triangle f.
    std::vector<std::uint32_t> triangles;
    std::vector<std::uint32_t> faceFirstTriangle;

    std::size_t triangleCount() const { return triangles.size() / 3; }
    std::size_t faceCount() const {
        return faceFirstTriangle.empty() ? triangleCount() : faceFirstTriangle.size() - 1;
    }
    std::size_t faceFirst(std::size_t face) const {
        return faceFirstTriangle.empty() ? face : faceFirstTriangle[face];
    }
    // How many triangles a face has.
    std::size_t faceFan(std::size_t face) const {
        return faceFirstTriangle.empty() ? 1
                                         : faceFirstTriangle[face + 1] - faceFirstTriangle[face];
    }
    // Derived, by PrepareNormals or else by the first render in Gouraud quality that needs them
    // (updateVertexNormals): per vertex normal (the mean of the unit normals of the faces around
    // it), for the vertices and faces before normalFaces.
    std::vector<Vec3> vertexNormals;
    std::size_t normalFaces = 0;

    D3DCOLOR colour = 0xFFFFFFFF;
    TextureImpl* texture = nullptr;
};

// A face's plane normal (unit, out of its front; zero for a degenerate face) and the centroid of
// its vertices, from its triangles. Worked the same way wherever it is needed, so that the
// vertex normals made from it and the flat shading that uses it agree to the bit.
struct FaceGeometry {
    Vec3 normal;
    Vec3 centroid;
};
inline Vec3 faceNormal(const MeshImpl& mesh, std::size_t face) {
    const std::uint32_t* t = mesh.triangles.data() + mesh.faceFirst(face) * 3;
    const std::size_t fan = mesh.faceFan(face);
    const Vec3* v = mesh.vertices.data();
    const Vec3 p0 = v[t[0]];
    Vec3 sum{0, 0, 0};
    for (std::size_t k = 0; k < fan; ++k) {
        // Summed over the fan: for a convex polygon, the plane normal with the front's sign
        // (vertices clockwise as seen from the front in left-handed coordinates).
        sum = sum + cross(v[t[3 * k + 1]] - p0, v[t[3 * k + 2]] - p0);
    }
    return normalised(sum);
}
inline FaceGeometry faceGeometry(const MeshImpl& mesh, std::size_t face) {
    const std::uint32_t* t = mesh.triangles.data() + mesh.faceFirst(face) * 3;
    const std::size_t fan = mesh.faceFan(face);
    const Vec3* v = mesh.vertices.data();
    // The polygon's vertices in order: the first triangle's three, then each next one's last.
    Vec3 centroid = Vec3{0, 0, 0} + v[t[0]] + v[t[1]];
    for (std::size_t k = 0; k < fan; ++k)
        centroid = centroid + v[t[3 * k + 2]];
    return {faceNormal(mesh, face), centroid * (1.0f / static_cast<float>(fan + 2))};
}

// Brings a mesh's vertex normals up to its faces. The faces added since the last update use only
// the vertices added since (AddFaces takes its own vertices), so only those are worked. Throws
// std::bad_alloc, leaving the mesh as it was, when memory runs out.
void updateVertexNormals(MeshImpl& mesh);

struct FrameImpl final : IDirect3DRMFrame {
    FrameImpl() { noteCreated(); }
    ~FrameImpl();
    ULONG refs = 1;
    FrameImpl* parent = nullptr; // not owned: the parent owns this frame
    std::vector<FrameImpl*> children;
    std::vector<MeshImpl*> visuals;
    std::vector<LightImpl*> lights;
    Mat3 rotation = Mat3::identity(); // local axes in parent coordinates (columns x, y, z)
    Vec3 position{0, 0, 0};           // origin in parent coordinates
    D3DCOLOR background = 0xFF000000;

    Transform world() const; // local to world
    FrameImpl* root();
};

// Marks a tile's colour as a pending fill with the background in its low 24 bits.
constexpr std::uint32_t kColourPending = 0x01000000u;
// The floats of one 64 x 64 tile of a device's depth.
constexpr std::size_t kDepthTileFloats = 64 * 64;

struct DeviceImpl;

struct WinDeviceImpl final : IDirect3DRMWinDevice {
    WinDeviceImpl() { noteCreated(); }
    ~WinDeviceImpl();
    ULONG refs = 1;
    DeviceImpl* device = nullptr; // owned reference
};

struct DeviceImpl final : IDirect3DRMDevice {
    DeviceImpl() { noteCreated(); }
    ~DeviceImpl();
    ULONG refs = 1;
    int width = 0;
    int height = 0;
    int stridePixels = 0; // row pitch of both buffers, in elements
    HWND window = nullptr;
    bool fromClipper = false;
    DWORD quality = D3DRMRENDER_FLAT;
    // Buffers aligned for vector stores; depth holds 1/z (0 = nothing drawn, far away), tile by
    // tile: the 64 x 64 floats of tile (tx, ty) at depthTile(tx, ty), row after row.
    std::uint32_t* colour = nullptr;
    float* depth = nullptr;
    void* block = nullptr;
    // Clears are done lazily per 64 x 64 tile: a tile that a Clear covered whole is only
    // marked here. Its depth is zeroed, and its colour filled with the background the Clear
    // gave (kColourPending | 0x00RRGGBB; 0 when the tile holds its colour), when a Render first
    // draws into it, while the tile is about to be used; the colour of the tiles no Render drew
    // into is filled when the picture is finished (finishPicture: Update, GetPixels).
    int depthTilesX = 0, depthTilesY = 0;
    std::vector<std::uint8_t> depthPending;
    std::vector<std::uint32_t> colourPending;
    bool allocate(int w, int h);
    float* depthTile(int tx, int ty) const {
        return depth + (static_cast<std::size_t>(ty) * depthTilesX + tx) * kDepthTileFloats;
    }
};

struct ViewportImpl final : IDirect3DRMViewport {
    ViewportImpl() { noteCreated(); }
    ~ViewportImpl();
    ULONG refs = 1;
    DeviceImpl* device = nullptr; // owned reference
    FrameImpl* camera = nullptr;  // owned reference
    int x = 0, y = 0, width = 0, height = 0;
    float front = 1.0f;
    float back = 100.0f;
    float field = 0.5f;
};

struct RootImpl final : IDirect3DRM {
    RootImpl() { noteCreated(); }
    ~RootImpl();
    ULONG refs = 1;
    // Textures loaded by this root and still alive, by file name as given: the same name gives
    // the same texture, decoded once. Not owned (a texture leaves the map when freed).
    std::unordered_map<std::string, TextureImpl*> textures;
    // Bytes of decoded pixels of every texture this root has decoded, against
    // kTextureBudgetBytes.
    std::uint64_t decodedTextureBytes = 0;
    std::string lastTextureError;
};

// Texture decoding, provided by the texture loader library (Qt's image readers) or by the
// core-only stand-in that refuses every file. Fills texture's size and pixels. A picture of more
// than maxBytes decoded bytes (4 a pixel) is refused with D3DRMERR_OUTOFMEMORY before its pixels
// are decoded. On failure `why` says what went wrong, in one line.
HRESULT decodeTextureFile(const char* fileName, TextureImpl& texture, std::uint64_t maxBytes,
                          std::string& why);

// Draws the frame tree into the viewport's rectangle of its device. Fails (having drawn what
// fits) when the tree holds more than one frame may draw or memory runs out.
HRESULT renderFrameTree(ViewportImpl& viewport, FrameImpl& frame);
void clearViewport(ViewportImpl& viewport);
// Fills the colour of every tile a Clear left pending: the device's pixels are then the picture.
void finishPicture(DeviceImpl& device);

inline ClipperImpl* impl(IDirectDrawClipper* p) {
    return static_cast<ClipperImpl*>(p);
}
inline TextureImpl* impl(IDirect3DRMTexture* p) {
    return static_cast<TextureImpl*>(p);
}
inline LightImpl* impl(IDirect3DRMLight* p) {
    return static_cast<LightImpl*>(p);
}
inline MeshImpl* impl(IDirect3DRMMeshBuilder* p) {
    return static_cast<MeshImpl*>(p);
}
inline FrameImpl* impl(IDirect3DRMFrame* p) {
    return static_cast<FrameImpl*>(p);
}
inline DeviceImpl* impl(IDirect3DRMDevice* p) {
    return static_cast<DeviceImpl*>(p);
}
inline WinDeviceImpl* impl(IDirect3DRMWinDevice* p) {
    return static_cast<WinDeviceImpl*>(p);
}
inline ViewportImpl* impl(IDirect3DRMViewport* p) {
    return static_cast<ViewportImpl*>(p);
}
inline RootImpl* impl(IDirect3DRM* p) {
    return static_cast<RootImpl*>(p);
}

// Frees an object whose last reference went. Frames hold their children, so freeing a long
// chain would nest one destructor inside another as deep as the chain: frames freed while
// another frame is being freed are queued and freed one after another instead.
void destroyFrame(FrameImpl* frame);
inline void destroy(FrameImpl* p) {
    destroyFrame(p);
}
template <class T> void destroy(T* p) {
    delete p;
}

template <class T> void addRef(T* p) {
    if (p)
        ++p->refs;
}
template <class T> void release(T* p) {
    if (p && --p->refs == 0)
        destroy(p);
}

} // namespace retained
