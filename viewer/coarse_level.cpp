// Simplification of a scene's meshes for the picture drawn while the view moves.
#include "viewer/coarse_level.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace {

void collectInto(IDirect3DRMFrame* frame, std::vector<IDirect3DRMMeshBuilder*>& out) {
    // Depth first without recursion: a deep chain of frames does not deepen the stack.
    std::vector<IDirect3DRMFrame*> pending{frame};
    while (!pending.empty()) {
        IDirect3DRMFrame* f = pending.back();
        pending.pop_back();
        for (DWORD i = 0, n = f->GetVisualCount(); i < n; ++i)
            out.push_back(f->GetVisual(i));
        for (DWORD i = f->GetChildCount(); i > 0; --i)
            pending.push_back(f->GetChild(i - 1));
    }
}

// How a mesh's triangles face: each one way, or every one written in both windings (a
// two-sided surface, as an import of a two-sided material writes it), or a mix of the two.
enum class Sides { one, both, mixed };

// For a mesh of both windings, oneSide takes one triangle of each pair, in order.
// Simplifying both windings apart would tear holes where the two layers no longer agree.
Sides facing(const DWORD* t, std::size_t triangles, std::vector<unsigned int>& oneSide) {
    struct Key {
        std::uint32_t lo, mid, hi;
        std::uint32_t odd; // the winding: the parity of the order against the sorted one
        std::size_t index;
    };
    std::vector<Key> keys(triangles);
    for (std::size_t i = 0; i < triangles; ++i) {
        const std::uint32_t a = t[3 * i], b = t[3 * i + 1], c = t[3 * i + 2];
        const std::uint32_t lo = std::min({a, b, c}), hi = std::max({a, b, c});
        const std::uint32_t inversions = (a > b) + (a > c) + (b > c);
        keys[i] = {lo, a ^ b ^ c ^ lo ^ hi, hi, inversions & 1u, i};
    }
    std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        return std::tie(x.lo, x.mid, x.hi, x.index) < std::tie(y.lo, y.mid, y.hi, y.index);
    });
    std::size_t pairedGroups = 0, groups = 0;
    std::vector<std::uint8_t> keep(triangles, 0);
    for (std::size_t i = 0; i < triangles;) {
        std::size_t j = i, odd = 0;
        while (j < triangles && keys[j].lo == keys[i].lo && keys[j].mid == keys[i].mid &&
               keys[j].hi == keys[i].hi) {
            odd += keys[j].odd;
            ++j;
        }
        const std::size_t even = (j - i) - odd;
        ++groups;
        if (even == odd && even > 0) {
            ++pairedGroups;
            // The first of each pair in the mesh's order: an import writes a triangle's front
            // winding first, so the side kept is one surface the simplifier can follow (a side
            // that is not only makes its edges borders, kept where they are).
            for (std::size_t k = i; k < i + even; ++k)
                keep[keys[k].index] = 1;
        }
        i = j;
    }
    if (pairedGroups == 0)
        return Sides::one;
    if (pairedGroups != groups)
        return Sides::mixed;
    oneSide.reserve(triangles / 2 * 3);
    for (std::size_t i = 0; i < triangles; ++i)
        if (keep[i])
            oneSide.insert(oneSide.end(), {t[3 * i], t[3 * i + 1], t[3 * i + 2]});
    return Sides::both;
}

// The mesh's triangles with every vertex named by the first vertex of the same place (and
// texture coordinates): an import writes the back of a two-sided surface on vertices of its
// own, so the two windings of a pair share places, not vertex numbers.
std::vector<DWORD> byPlace(const D3DRMMESHGEOMETRY& g) {
    const bool textured = g.u && g.v;
    std::vector<float> keys(std::size_t{g.vertexCount} * 5);
    for (std::size_t i = 0; i < g.vertexCount; ++i) {
        std::copy_n(g.positions + 3 * i, 3, keys.data() + 5 * i);
        keys[5 * i + 3] = textured ? g.u[i] : 0.0f;
        keys[5 * i + 4] = textured ? g.v[i] : 0.0f;
    }
    std::vector<unsigned int> remap(g.vertexCount);
    meshopt_generateVertexRemap(remap.data(), nullptr, g.vertexCount, keys.data(), g.vertexCount,
                                5 * sizeof(float));
    constexpr unsigned int kNone = std::numeric_limits<unsigned int>::max();
    std::vector<unsigned int> first(g.vertexCount, kNone);
    for (unsigned int i = 0; i < g.vertexCount; ++i)
        if (first[remap[i]] == kNone)
            first[remap[i]] = i;
    std::vector<DWORD> triangles(std::size_t{g.triangleCount} * 3);
    for (std::size_t k = 0; k < triangles.size(); ++k)
        triangles[k] = first[remap[g.triangles[k]]];
    return triangles;
}

template <class Object> void releaseObject(Object*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

} // namespace

std::vector<IDirect3DRMMeshBuilder*> collectMeshes(IDirect3DRMFrame* root) {
    std::vector<IDirect3DRMMeshBuilder*> meshes;
    if (root)
        collectInto(root, meshes);
    return meshes;
}

std::uint64_t countTriangles(const std::vector<IDirect3DRMMeshBuilder*>& meshes) {
    std::uint64_t total = 0;
    for (IDirect3DRMMeshBuilder* mesh : meshes) {
        D3DRMMESHGEOMETRY g{};
        if (mesh->GetGeometry(&g) == D3DRM_OK)
            total += g.triangleCount;
    }
    return total;
}

float sceneExtent(const std::vector<IDirect3DRMMeshBuilder*>& meshes) {
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool any = false;
    for (IDirect3DRMMeshBuilder* mesh : meshes) {
        D3DRMMESHGEOMETRY g{};
        if (mesh->GetGeometry(&g) != D3DRM_OK)
            continue;
        for (std::size_t i = 0; i < g.vertexCount; ++i) {
            const float* p = g.positions + 3 * i;
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                continue;
            for (int k = 0; k < 3; ++k) {
                lo[k] = any ? std::min(lo[k], p[k]) : p[k];
                hi[k] = any ? std::max(hi[k], p[k]) : p[k];
            }
            any = true;
        }
    }
    // In double: the sides of a box of huge coordinates may not fit a float.
    double side = 0;
    for (int k = 0; k < 3; ++k)
        side = std::max(side, static_cast<double>(hi[k]) - lo[k]);
    return static_cast<float>(std::min<double>(side, std::numeric_limits<float>::max()));
}

namespace {

// The triangles to simplify: the mesh's own, or one winding of a two-sided
// mesh (its sides told apart by index or, failing that, by place). Empty
// when the sides are mixed and the mesh cannot be simplified as a surface.
struct Surface {
    std::vector<unsigned int> oneSide; // a two-sided mesh's front winding
    const unsigned int* indices = nullptr;
    std::size_t indexCount = 0;
    bool twoSided = false;
};

bool surfaceOf(const D3DRMMESHGEOMETRY& g, Surface& surface) {
    Sides sides = facing(g.triangles, g.triangleCount, surface.oneSide);
    if (sides == Sides::one) {
        surface.oneSide.clear();
        const std::vector<DWORD> placed = byPlace(g);
        if (facing(placed.data(), g.triangleCount, surface.oneSide) == Sides::both)
            sides = Sides::both;
        else
            surface.oneSide.clear();
    }
    if (sides == Sides::mixed)
        return false;
    surface.twoSided = sides == Sides::both;
    surface.indices = surface.twoSided ? surface.oneSide.data() : g.triangles;
    surface.indexCount =
        surface.twoSided ? surface.oneSide.size() : std::size_t{g.triangleCount} * 3;
    return true;
}

// The simplifier's triangles, as indices into the mesh's vertices; empty
// when simplifying gains nothing (or the mesh would vanish).
std::vector<unsigned int> simplifiedIndices(const D3DRMMESHGEOMETRY& g, const Surface& surface,
                                            float extent, const CoarseLevelOptions& options) {
    const std::size_t inputTriangles = surface.indexCount / 3;
    const double aim = std::max<double>(options.minTriangles, options.keepShare * inputTriangles);
    // The simplifier measures errors against the mesh's own extent. The edges of an open mesh
    // stay where they are: a model cut into several meshes keeps its seams closed.
    const float meshExtent = meshopt_simplifyScale(g.positions, g.vertexCount, 3 * sizeof(float));
    if (!(meshExtent > 0.0f) || !std::isfinite(meshExtent))
        return {};
    const float error = std::min(
        1.0f, static_cast<float>(static_cast<double>(options.maxError) * extent / meshExtent));
    // The simplifier sees only the vertices its triangles use: the unused back copies of a
    // two-sided surface share places with the front and would pin every vertex as a seam.
    const unsigned int* input = surface.indices;
    std::vector<unsigned int> local, localToOld;
    std::vector<float> localPositions;
    const float* positions = g.positions;
    std::size_t positionCount = g.vertexCount;
    if (surface.twoSided) {
        constexpr unsigned int kNone = std::numeric_limits<unsigned int>::max();
        std::vector<unsigned int> oldToLocal(g.vertexCount, kNone);
        local.reserve(surface.indexCount);
        for (std::size_t k = 0; k < surface.indexCount; ++k) {
            unsigned int& n = oldToLocal[input[k]];
            if (n == kNone) {
                n = static_cast<unsigned int>(localToOld.size());
                localToOld.push_back(input[k]);
                localPositions.insert(localPositions.end(), g.positions + 3 * input[k],
                                      g.positions + 3 * input[k] + 3);
            }
            local.push_back(n);
        }
        input = local.data();
        positions = localPositions.data();
        positionCount = localToOld.size();
    }
    std::vector<unsigned int> kept(surface.indexCount);
    const std::size_t keptCount = meshopt_simplify(
        kept.data(), input, surface.indexCount, positions, positionCount, 3 * sizeof(float),
        static_cast<std::size_t>(aim) * 3, error, meshopt_SimplifyLockBorder, nullptr);
    if (surface.twoSided)
        for (std::size_t k = 0; k < keptCount; ++k)
            kept[k] = localToOld[kept[k]];
    const std::size_t keptTriangles = keptCount / 3;
    if (keptTriangles == 0 ||
        static_cast<double>(keptTriangles) > options.worthShare * inputTriangles)
        return {}; // nothing gained, or a mesh that vanished: the mesh itself
    kept.resize(keptCount);
    return kept;
}

// The copy made of the kept triangles: the vertices they use, renumbered in
// order of first use, in arrays made at their final sizes (the copy holds no
// slack). A two-sided copy puts its back on vertices of its own, as the
// import does, so the engine's vertex normals of the two sides do not cancel
// out.
void fillCoarseCopy(const D3DRMMESHGEOMETRY& g, const std::vector<unsigned int>& kept,
                    bool twoSided, CoarseMesh& coarse) {
    constexpr unsigned int kUnused = std::numeric_limits<unsigned int>::max();
    std::vector<unsigned int> newIndex(g.vertexCount, kUnused);
    unsigned int used = 0;
    for (const unsigned int old : kept)
        if (newIndex[old] == kUnused)
            newIndex[old] = used++;
    const bool textured = g.u && g.v;
    coarse.whole = nullptr;
    coarse.colour = g.colour;
    coarse.texture = g.texture;
    const std::size_t sideVertices = twoSided ? 2 * std::size_t{used} : used;
    coarse.vertices.resize(sideVertices);
    if (textured) {
        coarse.u.resize(sideVertices);
        coarse.v.resize(sideVertices);
    }
    for (std::size_t old = 0; old < g.vertexCount; ++old) {
        const unsigned int n = newIndex[old];
        if (n == kUnused)
            continue;
        const float* p = g.positions + old * 3;
        for (std::size_t copy = 0; copy < (twoSided ? 2u : 1u); ++copy) {
            const std::size_t at = n + copy * used;
            coarse.vertices[at] = {p[0], p[1], p[2]};
            if (textured) {
                coarse.u[at] = g.u[old];
                coarse.v[at] = g.v[old];
            }
        }
    }
    const std::size_t keptTriangles = kept.size() / 3;
    const std::size_t windings = twoSided ? 2 : 1;
    coarse.faceData.resize(keptTriangles * 4 * windings);
    DWORD* face = coarse.faceData.data();
    for (std::size_t t = 0; t < keptTriangles; ++t) {
        const DWORD a = newIndex[kept[3 * t]], b = newIndex[kept[3 * t + 1]],
                    c = newIndex[kept[3 * t + 2]];
        face = std::copy_n(std::initializer_list<DWORD>{3, a, b, c}.begin(), 4, face);
        if (twoSided)
            face = std::copy_n(
                std::initializer_list<DWORD>{3, a + used, c + used, b + used}.begin(), 4, face);
    }
}

} // namespace

CoarseMesh simplifyMesh(IDirect3DRMMeshBuilder* mesh, float extent,
                        const CoarseLevelOptions& options) {
    D3DRMMESHGEOMETRY g{};
    CoarseMesh coarse;
    coarse.whole = mesh;
    if (mesh->GetGeometry(&g) != D3DRM_OK || g.triangleCount <= options.minTriangles)
        return coarse;
    // A surface with a coordinate beyond the floats has no extent to measure errors against.
    for (std::size_t i = 0; i < std::size_t{g.vertexCount} * 3; ++i)
        if (!std::isfinite(g.positions[i]))
            return coarse;
    // A two-sided mesh is simplified one winding and written back in both.
    Surface surface;
    if (!surfaceOf(g, surface))
        return coarse;
    const std::vector<unsigned int> kept = simplifiedIndices(g, surface, extent, options);
    if (kept.empty())
        return coarse;
    std::vector<unsigned int>().swap(surface.oneSide);
    fillCoarseCopy(g, kept, surface.twoSided, coarse);
    return coarse;
}

bool simplifyMeshes(const std::vector<IDirect3DRMMeshBuilder*>& meshes,
                    const CoarseLevelOptions& options, const std::atomic<bool>& cancel,
                    std::vector<CoarseMesh>& out) {
    out.reserve(meshes.size());
    const float extent = sceneExtent(meshes);
    for (IDirect3DRMMeshBuilder* mesh : meshes) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        out.push_back(simplifyMesh(mesh, extent, options));
    }
    return true;
}

IDirect3DRMFrame* makeCoarseFrame(IDirect3DRM* rm, std::vector<CoarseMesh>&& meshes) {
    IDirect3DRMFrame* frame = nullptr;
    if (rm->CreateFrame(nullptr, &frame) != D3DRM_OK)
        return nullptr;
    for (CoarseMesh& coarse : meshes) {
        if (coarse.whole) {
            if (frame->AddVisual(coarse.whole) != D3DRM_OK) {
                releaseObject(frame);
                return nullptr;
            }
            continue;
        }
        IDirect3DRMMeshBuilder* mesh = nullptr;
        if (rm->CreateMeshBuilder(&mesh) != D3DRM_OK) {
            releaseObject(frame);
            return nullptr;
        }
        bool ok = mesh->AddFaces(static_cast<DWORD>(coarse.vertices.size()), coarse.vertices.data(),
                                 0, nullptr, coarse.faceData.data(),
                                 static_cast<DWORD>(coarse.faceData.size()), nullptr) == D3DRM_OK &&
                  mesh->SetColor(coarse.colour) == D3DRM_OK &&
                  (!coarse.texture || mesh->SetTexture(coarse.texture) == D3DRM_OK);
        for (std::size_t i = 0; ok && i < coarse.u.size(); ++i)
            ok = mesh->SetTextureCoordinates(static_cast<DWORD>(i), coarse.u[i], coarse.v[i]) ==
                 D3DRM_OK;
        ok = ok && frame->AddVisual(mesh) == D3DRM_OK;
        releaseObject(mesh);
        coarse = CoarseMesh{}; // the engine holds its own copy now
        if (!ok) {
            releaseObject(frame);
            return nullptr;
        }
    }
    return frame;
}
