// The renderer's frame orchestration: draws a frame tree into a viewport, clears one, and
// finishes a device's picture.
//
// A Clear only marks the 64 x 64 pixel tiles its viewport covers whole (render_clear.cpp): the
// tile stage draws each tile in a copy of its own, which for such a tile it fills with the
// background and zeroes instead of reading the device's old pixels; finishing the picture
// (Update, GetPixels) fills the tiles nothing was drawn into.
//
// A Render gathers the tree's lights and mesh instances, builds the frame's View, and runs the
// stages of render_pipeline.h in three passes over a persistent pool of workers, with every
// buffer kept from one frame to the next (no allocation once the buffers have grown to the
// scene):
//   1. vertices: each instance's vertices go to camera space and the screen; in Gouraud
//      quality they are lit here;
//   2. triangles: triangles are cut into contiguous chunks (in submission order) that workers
//      take in turn; each triangle is rejected, culled, clipped and set up, and binned into the
//      64 x 64 pixel tiles it touches;
//   3. tiles: workers take whole tiles and draw the tile's triangles in submission order, so
//      the picture does not depend on the thread count.
// A frame of many meshes runs the three passes once per share of whole instances (about half a
// million triangles or vertices each), in submission order: each tile still sees the frame's
// triangles in that order, so the picture is the same, and the vertex and triangle buffers
// only ever hold one share.
// The pool and the buffers are the engine's one renderer; what a frame works on (the view, the
// device) is handed to each stage explicitly.
#include "platform/retained/render.h"
#include "platform/retained/pool.h"
#include "platform/retained/render_pipeline.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace retained {

namespace {

// What one Render draws at most (the tree may reuse a mesh on many frames): about 3 GB of
// vertex and triangle buffers.
constexpr std::size_t kMaxFrameVertices = std::size_t{1} << 26;
constexpr std::size_t kMaxFrameTriangles = std::size_t{1} << 26;

// Work shares: vertices in blocks, triangles in chunks of about this many, clears in bands of
// rows.
constexpr std::size_t kVertexBlock = 8192;
// A share of whole instances drawn at once holds at most this many vertices and triangles,
// unless a single instance holds more.
constexpr std::size_t kDefaultShareLimit = std::size_t{1} << 19;
constexpr std::size_t kChunkTriangles = 16384;
constexpr int kClearBand = 32;

// Visits every frame of the tree below `top` (top included) with its local-to-world transform,
// parents before children, children in their order; `stack` is the walk's reused storage.
template <class Visit>
void walkFrames(FrameImpl& top, std::vector<std::pair<FrameImpl*, Transform>>& stack,
                Visit&& visit) {
    stack.clear();
    stack.push_back({&top, top.world()});
    while (!stack.empty()) {
        auto [f, world] = stack.back();
        stack.pop_back();
        visit(*f, world);
        for (auto it = f->children.rbegin(); it != f->children.rend(); ++it)
            stack.push_back({*it, world * Transform{(*it)->rotation, (*it)->position}});
    }
}

// The view of a viewport on its device.
View viewOf(const ViewportImpl& vp) {
    View vw{};
    vw.s = static_cast<float>(std::min(vp.width, vp.height)) / (2.0f * vp.field);
    vw.cx = vp.x + vp.width * 0.5f;
    vw.cy = vp.y + vp.height * 0.5f;
    vw.front = vp.front;
    vw.back = vp.back;
    vw.left = vp.x - kGuardBand;
    vw.right = vp.x + vp.width + kGuardBand;
    vw.top = vp.y - kGuardBand;
    vw.bottom = vp.y + vp.height + kGuardBand;
    vw.vx0 = vp.x;
    vw.vy0 = vp.y;
    vw.vx1 = vp.x + vp.width - 1;
    vw.vy1 = vp.y + vp.height - 1;
    vw.tileX0 = vw.vx0 >> kTileShift;
    vw.tileY0 = vw.vy0 >> kTileShift;
    vw.tilesX = (vw.vx1 >> kTileShift) - vw.tileX0 + 1;
    vw.tilesY = (vw.vy1 >> kTileShift) - vw.tileY0 + 1;
    vw.gouraud = vp.device->quality == D3DRMRENDER_GOURAUD;
    return vw;
}

// Runs `share(i)` for i = 0 .. count-1 on the pool, each index taken by whichever worker comes.
template <class Share> void forEachShare(WorkerPool& pool, std::size_t count, Share&& share) {
    std::atomic<std::size_t> next{0};
    pool.run([&](int) {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            share(i);
    });
}

class Renderer {
  public:
    Renderer() : kernel_(selectTileKernel()), clearKernel_(selectClearKernel()) {
        resizePool(defaultThreads());
    }

    static int defaultThreads() {
        const unsigned n = std::thread::hardware_concurrency();
        return static_cast<int>(std::clamp(n, 1u, 64u));
    }

    int threads() const { return pool_->size(); }
    void resizePool(int threads) {
        threads = std::clamp(threads, 1, 64);
        if (pool_ && pool_->size() == threads)
            return;
        pool_.reset();
        pool_ = std::make_unique<WorkerPool>(threads);
    }

    std::size_t shareLimit() const { return shareLimit_; }
    void setShareLimit(std::size_t limit) { shareLimit_ = std::max<std::size_t>(1, limit); }

    void clear(ViewportImpl& vp);
    void finish(DeviceImpl& device);
    HRESULT render(ViewportImpl& vp, FrameImpl& frame);

  private:
    void gatherLights(FrameImpl& top);
    void gatherInstances(FrameImpl& frame, const Transform& worldToCamera, bool gouraud);
    bool updateStaleNormals();
    HRESULT drawShare(const View& vw, DeviceImpl& device, std::size_t first, std::size_t end);

    TileKernel kernel_;
    ClearKernel clearKernel_;
    std::unique_ptr<WorkerPool> pool_;
    std::size_t shareLimit_ = kDefaultShareLimit;
    FrameWork work_;
};

Renderer& renderer() {
    static Renderer instance;
    return instance;
}

void Renderer::clear(ViewportImpl& vp) {
    const std::uint32_t background = vp.camera->root()->background & 0x00FFFFFFu;
    markPendingTiles(vp, clearKernel_, background);
    const auto bands = static_cast<std::size_t>((vp.height + kClearBand - 1) / kClearBand);
    forEachShare(*pool_, bands, [&](std::size_t band) {
        const int y0 = vp.y + static_cast<int>(band) * kClearBand;
        clearViewportRows(vp, clearKernel_, y0, std::min(vp.y + vp.height, y0 + kClearBand),
                          background);
    });
}

void Renderer::finish(DeviceImpl& device) {
    if (std::all_of(device.colourPending.begin(), device.colourPending.end(),
                    [](std::uint32_t p) { return p == 0; }))
        return;
    forEachShare(*pool_, static_cast<std::size_t>(device.depthTilesY), [&](std::size_t row) {
        fillPendingTileRow(device, fillRectStreaming, static_cast<int>(row));
    });
}

void Renderer::gatherLights(FrameImpl& top) {
    walkFrames(top, work_.walk, [&](FrameImpl& f, const Transform& world) {
        for (const LightImpl* l : f.lights)
            work_.worldLights.push_back(
                {l->type, {l->r, l->g, l->b}, world.position, world.rotation.z});
    });
}

void Renderer::gatherInstances(FrameImpl& frame, const Transform& worldToCamera, bool gouraud) {
    std::size_t vertexBase = 0;
    std::size_t triangleBase = 0;
    work_.truncated = false;
    walkFrames(frame, work_.walk, [&](FrameImpl& f, const Transform& world) {
        for (MeshImpl* mesh : f.visuals) {
            if (mesh->triangles.empty())
                continue;
            if (vertexBase + mesh->vertices.size() > kMaxFrameVertices ||
                triangleBase + mesh->triangleCount() > kMaxFrameTriangles) {
                work_.truncated = true; // draw what fits, report the rest
                continue;
            }
            Instance inst{};
            inst.mesh = mesh;
            inst.modelToWorld = world;
            inst.modelToCamera = worldToCamera * world;
            inst.firstVertex = vertexBase;
            inst.firstTriangle = triangleBase;
            inst.lightsBegin = work_.modelLights.size();
            inst.ambient = {0, 0, 0};
            const Transform toModel = world.inverse();
            for (const SceneLight& l : work_.worldLights) {
                if (l.type == D3DRMLIGHT_AMBIENT)
                    inst.ambient = inst.ambient + l.colour;
                else
                    work_.modelLights.push_back({l.type, l.colour, toModel.apply(l.position),
                                                 toModel.rotation.apply(l.direction)});
            }
            inst.lightsEnd = work_.modelLights.size();
            inst.colour = {((mesh->colour >> 16) & 255) / 255.0f,
                           ((mesh->colour >> 8) & 255) / 255.0f, (mesh->colour & 255) / 255.0f};
            inst.textured = mesh->texture != nullptr;
            if (inst.textured)
                inst.texture = {mesh->texture->pixels.data(), mesh->texture->width,
                                mesh->texture->height};
            vertexBase += mesh->vertices.size();
            triangleBase += mesh->triangleCount();
            work_.instances.push_back(inst);
            if (gouraud && mesh->normalFaces < mesh->faceCount())
                work_.staleNormals.push_back(mesh);
        }
    });
    work_.totalTriangles = triangleBase;
    std::sort(work_.staleNormals.begin(), work_.staleNormals.end());
    work_.staleNormals.erase(std::unique(work_.staleNormals.begin(), work_.staleNormals.end()),
                             work_.staleNormals.end());
}

// The vertex normals of the meshes that need them, a mesh per share of the pool. False when
// memory ran out (a mesh left without them cannot be drawn in Gouraud quality).
bool Renderer::updateStaleNormals() {
    std::atomic<bool> outOfMemory{false};
    forEachShare(*pool_, work_.staleNormals.size(), [&](std::size_t i) {
        try {
            updateVertexNormals(*work_.staleNormals[i]);
        } catch (const std::bad_alloc&) {
            outOfMemory.store(true, std::memory_order_relaxed);
        }
    });
    work_.staleNormals.clear();
    return !outOfMemory.load();
}

// Instances [first, end): their vertices, then their triangles set up and binned, then the
// tiles drawn.
HRESULT Renderer::drawShare(const View& vw, DeviceImpl& device, std::size_t first,
                            std::size_t end) {
    FrameWork& work = work_;
    const Instance& last = work.instances[end - 1];
    const std::size_t vertexBegin = work.instances[first].firstVertex;
    const std::size_t vertexEnd = last.firstVertex + last.mesh->vertices.size();
    const std::size_t triangleBegin = work.instances[first].firstTriangle;
    const std::size_t triangles = last.firstTriangle + last.mesh->triangleCount() - triangleBegin;
    const int n = pool_->size();
    const std::size_t tiles = static_cast<std::size_t>(vw.tilesX) * vw.tilesY;
    try {
        work.vertexBase = vertexBegin;
        work.screen.resize(vertexEnd - vertexBegin);
        work.vertices.resize(vertexEnd - vertexBegin);
        prepareBins(work,
                    std::clamp<std::size_t>(triangles / kChunkTriangles, 1,
                                            static_cast<std::size_t>(8 * n)),
                    tiles);
    } catch (const std::bad_alloc&) {
        return D3DRMERR_OUTOFMEMORY;
    }
    forEachShare(*pool_, (vertexEnd - vertexBegin + kVertexBlock - 1) / kVertexBlock,
                 [&](std::size_t b) {
                     transformVertices(vw, work, vertexBegin + b * kVertexBlock,
                                       std::min(vertexEnd, vertexBegin + (b + 1) * kVertexBlock));
                 });
    // A worker that cannot grow its buffers drops the rest of its chunk and says so.
    std::atomic<bool> outOfMemory{false};
    const std::size_t chunks = work.chunkCount;
    forEachShare(*pool_, chunks, [&](std::size_t c) {
        try {
            setupTriangles(vw, work, work.chunks[c], triangleBegin + triangles * c / chunks,
                           triangleBegin + triangles * (c + 1) / chunks);
        } catch (const std::bad_alloc&) {
            outOfMemory.store(true, std::memory_order_relaxed);
        }
    });
    std::atomic<int> nextTile{0};
    pool_->run([&](int) { drawTiles(vw, device, work, kernel_, nextTile); });
    return outOfMemory.load() ? D3DRMERR_OUTOFMEMORY : D3DRM_OK;
}

HRESULT Renderer::render(ViewportImpl& vp, FrameImpl& frame) {
    DeviceImpl& device = *vp.device;
    FrameImpl* camera = vp.camera;
    const Transform worldToCamera = camera->world().inverse();
    const View vw = viewOf(vp);
    FrameWork& work = work_;

    // Lights of the camera's scene, and of the rendered tree when it is another scene.
    try {
        work.worldLights.clear();
        work.modelLights.clear();
        work.instances.clear();
        work.staleNormals.clear();
        FrameImpl* cameraRoot = camera->root();
        gatherLights(*cameraRoot);
        if (frame.root() != cameraRoot)
            gatherLights(frame);
        gatherInstances(frame, worldToCamera, vw.gouraud);
    } catch (const std::bad_alloc&) {
        work.instances.clear();
        return D3DRMERR_OUTOFMEMORY;
    }
    if (work.instances.empty() || work.totalTriangles == 0)
        return work.truncated ? D3DRMERR_OUTOFMEMORY : D3DRM_OK;
    if (!updateStaleNormals()) {
        work.instances.clear();
        return D3DRMERR_OUTOFMEMORY;
    }
    // Shares of whole instances, in order: each as many as fit shareLimit_ vertices and
    // triangles, and at least one.
    bool outOfMemory = false;
    const std::vector<Instance>& instances = work.instances;
    for (std::size_t first = 0, end = 0; first < instances.size(); first = end) {
        end = first + 1;
        const std::size_t vertexLimit = instances[first].firstVertex + shareLimit_;
        const std::size_t triangleLimit = instances[first].firstTriangle + shareLimit_;
        while (end < instances.size() &&
               instances[end].firstVertex + instances[end].mesh->vertices.size() <= vertexLimit &&
               instances[end].firstTriangle + instances[end].mesh->triangleCount() <= triangleLimit)
            ++end;
        if (drawShare(vw, device, first, end) != D3DRM_OK)
            outOfMemory = true;
    }
    return outOfMemory || work.truncated ? D3DRMERR_OUTOFMEMORY : D3DRM_OK;
}

} // namespace

int renderThreadCount() {
    return renderer().threads();
}
void setRenderThreadCount(int threads) {
    renderer().resizePool(threads);
}

std::size_t renderShareLimit() {
    return renderer().shareLimit();
}
void setRenderShareLimit(std::size_t limit) {
    renderer().setShareLimit(limit);
}

void clearViewport(ViewportImpl& vp) {
    renderer().clear(vp);
}
void finishPicture(DeviceImpl& device) {
    renderer().finish(device);
}
HRESULT renderFrameTree(ViewportImpl& vp, FrameImpl& frame) {
    return renderer().render(vp, frame);
}

} // namespace retained
