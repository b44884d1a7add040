// The mesh builder's calls: faces, colour, texture and texture coordinates, the read-only view
// of its geometry, its vertex normals made ahead of the first render.
#include "platform/retained/internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

using namespace retained;

namespace {

// Per builder limits: far above any scene the viewer reads (300000 table entries), and small
// enough that a forged count cannot make us allocate without bound.
constexpr std::size_t kMaxMeshVertices = std::size_t{1} << 24;
constexpr std::size_t kMaxMeshTriangles = std::size_t{1} << 25;

// Asks the kernel to back the whole pages of `bytes` bytes at `start` (memory of ours about to be
// written) in one call, instead of one page fault a page as the writes reach them: about a fifth
// of AddFaces' time on a large scene. Only a hint: where the call is not known, nothing happens.
void prefault(void* start, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (begin + bytes) & ~(kPage - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

} // namespace

namespace {

// What a face list adds: triangles, faces, and whether any face has more than three vertices.
struct FaceCounts {
    std::size_t triangles = 0;
    std::size_t faces = 0;
    bool polygons = false;
};

// First pass: checks every face against the words given and the vertex count, and counts what
// will be added; false when a face is cut short or names a vertex out of range.
bool countFaces(const DWORD* faceData, std::size_t wordCount, DWORD vertexCount,
                FaceCounts& counts) {
    std::size_t pos = 0;
    while (pos < wordCount) {
        // A run of triangles, the usual faces, whose words are all there: their corners are
        // tested together, the record refused at the run's end if one is out of range.
        std::size_t run = 0;
        DWORD largest = 0;
        for (; wordCount - pos >= 4 && faceData[pos] == 3; pos += 4, ++run)
            largest = std::max({largest, faceData[pos + 1], faceData[pos + 2], faceData[pos + 3]});
        if (run > 0 && largest >= vertexCount)
            return false;
        counts.triangles += run;
        counts.faces += run;
        if (pos >= wordCount)
            break;
        const DWORD n = faceData[pos];
        if (n == 0)
            break;
        if (n > wordCount - pos - 1)
            return false;
        for (DWORD k = 0; k < n; ++k)
            if (faceData[pos + 1 + k] >= vertexCount)
                return false;
        if (n >= 3) {
            counts.triangles += n - 2;
            ++counts.faces;
            counts.polygons = counts.polygons || n > 3;
        }
        pos += std::size_t{n} + 1;
    }
    return true;
}

// Room for what the faces add, so that appending cannot throw; false when memory runs out.
bool reserveFor(MeshImpl* mesh, std::size_t vertexCount, const FaceCounts& counts) {
    try {
        mesh->vertices.reserve(mesh->vertices.size() + vertexCount);
        mesh->triangles.reserve(mesh->triangles.size() + counts.triangles * 3);
        if (counts.polygons || !mesh->faceFirstTriangle.empty()) {
            // Where each face starts, from now on kept (so far every face was a triangle).
            if (mesh->faceFirstTriangle.empty()) {
                std::vector<std::uint32_t> firsts;
                firsts.reserve(mesh->triangleCount() + 1 + counts.faces);
                for (std::size_t f = 0; f <= mesh->triangleCount(); ++f)
                    firsts.push_back(static_cast<std::uint32_t>(f));
                mesh->faceFirstTriangle = std::move(firsts);
            }
            mesh->faceFirstTriangle.reserve(mesh->faceFirstTriangle.size() + counts.faces);
        }
        if (!mesh->u.empty()) {
            mesh->u.reserve(mesh->vertices.size() + vertexCount);
            mesh->v.reserve(mesh->vertices.size() + vertexCount);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Second pass, within the reserved room: the faces' triangles (a polygon as a fan from its first
// vertex), numbered from `base`, and where each face starts when that is kept.
void appendTriangles(MeshImpl* mesh, std::size_t base, const DWORD* faceData, std::size_t wordCount,
                     std::size_t newTriangles) {
    std::size_t pos = 0;
    const std::size_t firstIndex = mesh->triangles.size();
    mesh->triangles.resize(firstIndex + newTriangles * 3); // within the reserve: cannot throw
    std::uint32_t* out = mesh->triangles.data() + firstIndex;
    const bool keepFaceStarts = !mesh->faceFirstTriangle.empty();
    while (pos < wordCount) {
        if (!keepFaceStarts) {
            // A run of triangles, each its own face.
            for (; wordCount - pos >= 4 && faceData[pos] == 3; pos += 4, out += 3) {
                out[0] = static_cast<std::uint32_t>(base + faceData[pos + 1]);
                out[1] = static_cast<std::uint32_t>(base + faceData[pos + 2]);
                out[2] = static_cast<std::uint32_t>(base + faceData[pos + 3]);
            }
            if (pos >= wordCount)
                break;
        }
        const DWORD n = faceData[pos];
        if (n == 0)
            break;
        if (n >= 3) {
            const DWORD* idx = faceData + pos + 1;
            const auto first = static_cast<std::uint32_t>(base + idx[0]);
            for (DWORD k = 1; k + 1 < n; ++k) {
                *out++ = first;
                *out++ = static_cast<std::uint32_t>(base + idx[k]);
                *out++ = static_cast<std::uint32_t>(base + idx[k + 1]);
            }
            if (keepFaceStarts)
                mesh->faceFirstTriangle.push_back(
                    static_cast<std::uint32_t>(mesh->faceFirstTriangle.back() + n - 2));
        }
        pos += std::size_t{n} + 1;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Mesh builder

HRESULT IDirect3DRMMeshBuilder::AddFaces(DWORD vertexCount, const D3DVECTOR* vertices,
                                         DWORD normalCount, const D3DVECTOR* normals,
                                         const DWORD* faceData, DWORD faceDataWordCount,
                                         void** faceArray) {
    if (injectedFault("AddFaces"))
        return D3DRMERR_FAULTINJECTED;
    MeshImpl* mesh = impl(this);
    if (normalCount != 0 || normals || faceArray)
        return D3DRMERR_BADVALUE;
    if ((vertexCount > 0 && !vertices) || (faceDataWordCount > 0 && !faceData))
        return D3DRMERR_BADVALUE;
    const std::size_t base = mesh->vertices.size();
    if (vertexCount > kMaxMeshVertices - base)
        return D3DRMERR_OUTOFMEMORY;
    // Nothing changes unless the whole record is sound.
    FaceCounts counts;
    if (!countFaces(faceData, faceDataWordCount, vertexCount, counts))
        return D3DRMERR_BADVALUE;
    if (counts.triangles > kMaxMeshTriangles - mesh->triangleCount())
        return D3DRMERR_OUTOFMEMORY;
    if (!reserveFor(mesh, vertexCount, counts))
        return D3DRMERR_OUTOFMEMORY;

    prefault(mesh->vertices.data() + base, sizeof(Vec3) * vertexCount);
    prefault(mesh->triangles.data() + mesh->triangles.size(),
             sizeof(std::uint32_t) * 3 * counts.triangles);
    for (DWORD i = 0; i < vertexCount; ++i)
        mesh->vertices.push_back({vertices[i].x, vertices[i].y, vertices[i].z});
    if (!mesh->u.empty()) {
        mesh->u.resize(base + vertexCount, 0.0f);
        mesh->v.resize(base + vertexCount, 0.0f);
    }
    appendTriangles(mesh, base, faceData, faceDataWordCount, counts.triangles);
    return D3DRM_OK;
}

HRESULT IDirect3DRMMeshBuilder::SetColor(D3DCOLOR colour) {
    if (injectedFault("SetColor"))
        return D3DRMERR_FAULTINJECTED;
    impl(this)->colour = colour;
    return D3DRM_OK;
}

HRESULT IDirect3DRMMeshBuilder::SetTexture(IDirect3DRMTexture* texture) {
    if (injectedFault("SetTexture"))
        return D3DRMERR_FAULTINJECTED;
    MeshImpl* mesh = impl(this);
    TextureImpl* t = texture ? impl(texture) : nullptr;
    addRef(t);
    release(mesh->texture);
    mesh->texture = t;
    return D3DRM_OK;
}

HRESULT IDirect3DRMMeshBuilder::SetTextureCoordinates(DWORD index, D3DVALUE u, D3DVALUE v) {
    if (injectedFault("SetTextureCoordinates"))
        return D3DRMERR_FAULTINJECTED;
    MeshImpl* mesh = impl(this);
    if (index >= mesh->vertices.size())
        return D3DRMERR_BADVALUE;
    if (!std::isfinite(u) || !std::isfinite(v))
        return D3DRMERR_BADVALUE;
    if (mesh->u.empty()) {
        try {
            mesh->u.assign(mesh->vertices.size(), 0.0f);
            mesh->v.assign(mesh->vertices.size(), 0.0f);
        } catch (const std::bad_alloc&) {
            mesh->u.clear();
            mesh->v.clear();
            return D3DRMERR_OUTOFMEMORY;
        }
    }
    mesh->u[index] = u;
    mesh->v[index] = v;
    return D3DRM_OK;
}

HRESULT IDirect3DRMMeshBuilder::GetGeometry(D3DRMMESHGEOMETRY* out) {
    if (!out)
        return D3DRMERR_BADVALUE;
    const MeshImpl* mesh = impl(this);
    static_assert(sizeof(Vec3) == 3 * sizeof(float) && sizeof(DWORD) == sizeof(std::uint32_t));
    out->vertexCount = static_cast<DWORD>(mesh->vertices.size());
    out->positions = mesh->vertices.empty() ? nullptr : &mesh->vertices.front().x;
    out->triangleCount = static_cast<DWORD>(mesh->triangleCount());
    out->triangles = mesh->triangles.empty() ? nullptr : mesh->triangles.data();
    out->u = mesh->u.empty() ? nullptr : mesh->u.data();
    out->v = mesh->v.empty() ? nullptr : mesh->v.data();
    out->colour = mesh->colour;
    out->texture = mesh->texture;
    return D3DRM_OK;
}

HRESULT IDirect3DRMMeshBuilder::PrepareNormals() {
    if (injectedFault("PrepareNormals"))
        return D3DRMERR_FAULTINJECTED;
    MeshImpl* mesh = impl(this);
    if (mesh->normalFaces == mesh->faceCount())
        return D3DRM_OK;
    try {
        updateVertexNormals(*mesh);
    } catch (const std::bad_alloc&) {
        return D3DRMERR_OUTOFMEMORY;
    }
    return D3DRM_OK;
}
