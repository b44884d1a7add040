// The renderer's stages and what they hand each other. A Render (render.cpp) runs them in turn:
//   gather     the frame tree walked once: lights and mesh instances   -> FrameWork lights,
//                                                                         instances
//   vertices   instances' vertices to camera space, screen and colour  -> FrameWork vertices
//              (render_vertices.cpp)
//   triangles  each triangle rejected, culled, lit (flat), clipped and set up as a record
//              (render_triangles.cpp)                                  -> ChunkBins records
//   binning    each record filed into the 64 x 64 tiles it touches     -> ChunkBins tiles
//              (render_binning.cpp)
//   tiles      each tile's records drawn in submission order           -> device colour, depth
//              (render_tiles.cpp)
// A Clear (render_clear.cpp) fills the viewport's colour and marks or zeroes its depth.
// Everything here is internal to the renderer.
#pragma once

#include "platform/retained/internal.h"
#include "platform/retained/raster.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace retained {

// Geometry is clipped to the viewport grown by this many pixels on each side; what lies inside
// this band is only bounded, not clipped, so most triangles crossing the border skip clipping.
constexpr float kGuardBand = 1024.0f;
// Camera-space coordinates beyond this are treated as broken geometry and their faces skipped.
constexpr float kHugeCoordinate = 1e15f;

// The six clip planes of the view (the guard band's sides), and broken geometry.
constexpr std::uint32_t kOutNear = 1, kOutFar = 2, kOutLeft = 4, kOutRight = 8, kOutTop = 16,
                        kOutBottom = 32, kOutInvalid = 64;

// The view of one Render: projection, clip distances, guard band, viewport and its tiles.
struct View {
    float s;                        // pixels per unit at z = 1
    float cx, cy;                   // screen centre
    float front, back;              // clip distances
    float left, right, top, bottom; // guard band, device pixels
    int vx0, vy0, vx1, vy1;         // viewport pixels (inclusive)
    int tileX0, tileY0, tilesX, tilesY;
    bool gouraud;
};

// A light of the scene: world space when gathered, then model space per instance.
struct SceneLight {
    D3DRMLIGHTTYPE type;
    Vec3 colour;
    Vec3 position;
    Vec3 direction; // the light frame's +z
};

// One mesh on one frame of the tree, with its place in the frame's vertex and triangle runs.
struct Instance {
    const MeshImpl* mesh;
    Transform modelToCamera;
    Transform modelToWorld;
    std::size_t firstVertex;
    std::size_t firstTriangle;
    std::size_t lightsBegin, lightsEnd; // model-space non-ambient lights in FrameWork::modelLights
    Vec3 ambient;                       // sum of the ambient lights
    Vec3 colour;                        // mesh colour, 0..1 per channel
    RasterTexture texture;
    bool textured;
};

// A vertex after the vertex stage, in two parts: what the triangle stage reads for every
// corner of every triangle to reject and cull it (small, so that the pass over all corners
// touches few cache lines), and what it reads only for the triangles it keeps.
struct VertexScreen {
    std::int32_t X, Y; // screen, 1/16 pixel (when outcode is 0)
    std::uint32_t outcode;
};
struct VertexOut {
    float x, y, z; // camera space
    float invZ;
    float r, g, b; // lit colour 0..255 (Gouraud)
};

// Triangle records of one chunk: grow to the largest frame seen and stay, and are handed out
// without clearing (every field used is written by the setup). Textured triangles also fill
// the parallel texture record of the same index; that array is only made once a chunk holds a
// textured triangle.
class RecordArray {
  public:
    std::uint32_t append() {
        if (size_ == capacity_)
            grow();
        return static_cast<std::uint32_t>(size_++);
    }
    TriSetup& operator[](std::size_t i) { return records_[i]; }
    TexSetup& texture(std::size_t i) {
        if (textureCapacity_ < capacity_)
            growTextures();
        return textures_[i];
    }
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    const TriSetup* data() const { return records_.get(); }
    const TexSetup* textures() const { return textures_.get(); }

  private:
    void grow();
    void growTextures();
    std::unique_ptr<TriSetup[]> records_;
    std::unique_ptr<TexSetup[]> textures_;
    std::size_t size_ = 0, capacity_ = 0, textureCapacity_ = 0;
};

// Per chunk of triangles: their records and, per tile of the view, the records filed there.
struct ChunkBins {
    RecordArray records;
    std::vector<std::vector<std::uint32_t>> tiles;
};

// Where a screen triangle may draw: its doubled area in 1/256 pixel (positive for a front face)
// and the pixels whose centres lie within its bounds, clipped to the viewport.
struct Coverage {
    std::int64_t area;
    int px0, px1, py0, py1;
};

// The work of one Render, in buffers kept from one frame to the next (no allocation once they
// have grown to the scene). Filled by the gather, read by the stages after it. A large frame is
// drawn in passes of whole instances (render.cpp), so the vertex and triangle buffers hold one
// pass at a time.
struct FrameWork {
    std::vector<SceneLight> worldLights;
    std::vector<SceneLight> modelLights;
    std::vector<Instance> instances;
    // Meshes drawn in Gouraud quality whose vertex normals lag their faces (each once).
    std::vector<MeshImpl*> staleNormals;
    // The vertices of the current pass: screen[i] and vertices[i] are the frame's vertex
    // vertexBase + i.
    std::vector<VertexScreen> screen;
    std::vector<VertexOut> vertices;
    std::size_t vertexBase = 0;
    // Triangles are split into chunks that workers take in turn (so a worker held up by
    // another process does not hold up the frame); each chunk files its own records, and tiles
    // draw the chunks in order. chunks[0 .. chunkCount) are this frame's; never shrunk.
    std::vector<ChunkBins> chunks;
    std::size_t chunkCount = 0;
    std::size_t totalTriangles = 0;
    bool truncated = false; // the tree held more than one frame may draw
    std::vector<std::pair<FrameImpl*, Transform>> walk; // the gather's stack
};

// ---------------------------------------------------------------------------------------------
// The clip planes, shared by the vertex stage's outcodes and the clipper: a point's distance
// to the plane, scaled, negative outside.

template <std::uint32_t Plane>
inline float planeDistance(const View& vw, float x, float y, float z) {
    if constexpr (Plane == kOutNear)
        return z - vw.front;
    else if constexpr (Plane == kOutFar)
        return vw.back - z;
    else if constexpr (Plane == kOutLeft)
        return vw.s * x + (vw.cx - vw.left) * z;
    else if constexpr (Plane == kOutRight)
        return (vw.right - vw.cx) * z - vw.s * x;
    else if constexpr (Plane == kOutTop)
        return (vw.cy - vw.top) * z - vw.s * y;
    else
        return vw.s * y + (vw.bottom - vw.cy) * z;
}

// The planes a camera-space point lies outside of.
inline std::uint32_t outcode(const View& vw, float x, float y, float z) {
    std::uint32_t out = 0;
    if (planeDistance<kOutNear>(vw, x, y, z) < 0)
        out |= kOutNear;
    if (planeDistance<kOutFar>(vw, x, y, z) < 0)
        out |= kOutFar;
    if (planeDistance<kOutLeft>(vw, x, y, z) < 0)
        out |= kOutLeft;
    if (planeDistance<kOutRight>(vw, x, y, z) < 0)
        out |= kOutRight;
    if (planeDistance<kOutTop>(vw, x, y, z) < 0)
        out |= kOutTop;
    if (planeDistance<kOutBottom>(vw, x, y, z) < 0)
        out |= kOutBottom;
    return out;
}

// A screen coordinate (inside the guard band) to 1/16 pixel, rounded to nearest (ties to even),
// the same way for every vertex so that shared edges stay shared.
inline std::int32_t snapToSubPixel(float f) {
#if defined(__SSE__) || defined(__x86_64__)
    return _mm_cvt_ss2si(_mm_set_ss(f * kSubPixel));
#else
    return static_cast<std::int32_t>(std::lrint(f * kSubPixel));
#endif
}

// ---------------------------------------------------------------------------------------------
// The stages. Each works on a share of the frame and may run on several workers at once.

// Vertex stage: vertices [begin, end) of the frame's instances (all in the current pass) to
// camera space, outcodes, screen positions (1/16 pixel) and, in Gouraud quality, lit colours.
// In: work.instances, work.modelLights. Out: work.screen and work.vertices [begin - vertexBase,
// end - vertexBase).
void transformVertices(const View& vw, FrameWork& work, std::size_t begin, std::size_t end);

// Triangle stage: triangles [begin, end) of the frame (in submission order, all in the current
// pass, whose vertices the vertex stage has done) rejected, culled,
// lit per face in flat quality, clipped where they cross the guard band, set up (edges,
// attribute planes) and filed into the chunk's tile bins. In: work.instances,
// work.modelLights, work.screen, work.vertices. Out: bins.
void setupTriangles(const View& vw, const FrameWork& work, ChunkBins& bins, std::size_t begin,
                    std::size_t end);

// Binning: readies work.chunks[0 .. chunkCount) for a frame of `tiles` tiles (records and
// bins emptied, bins grown to the tile count); fileIntoTiles files record `index` into every
// tile its coverage touches.
void prepareBins(FrameWork& work, std::size_t chunkCount, std::size_t tiles);
void fileIntoTiles(ChunkBins& bins, const View& vw, std::uint32_t index, const Coverage& cov);

// Tile stage: takes tiles by nextTile until none is left and draws each tile's records, chunk
// by chunk in order, with the kernel, in a copy of the tile (filled with the background and
// zeroed when a Clear left it pending) written back to the device. In: work.chunks. Out: the
// device's colour and depth.
void drawTiles(const View& vw, DeviceImpl& device, const FrameWork& work, TileKernel kernel,
               std::atomic<int>& nextTile);

// Clear, first on one thread: marks the tiles the viewport covers whole as pending (their
// colour filled and depth zeroed when first drawn into, or the colour when the picture is
// finished), and fills what an earlier Clear left pending in the tiles it covers in part. Then
// clearViewportRows, on any thread, fills rows [y0, y1) of the viewport outside pending tiles
// with the background colour and zeroes their depth.
void markPendingTiles(const ViewportImpl& vp, ClearKernel kernel, std::uint32_t background);
void clearViewportRows(const ViewportImpl& vp, ClearKernel kernel, int y0, int y1,
                       std::uint32_t background);

// Fills the colour of tile (tx, ty) when a Clear left it pending.
void fillPendingColour(DeviceImpl& device, ClearKernel kernel, int tx, int ty);
// The same for every tile of the row of tiles `tileRow` (finishing the picture).
void fillPendingTileRow(DeviceImpl& device, ClearKernel kernel, int tileRow);
// A clear kernel for finishing the picture: the same fill with stores that bypass the cache.
void fillRectStreaming(const RasterTarget& target, int x0, int y0, int x1, int y1,
                       std::uint32_t colour);

} // namespace retained
