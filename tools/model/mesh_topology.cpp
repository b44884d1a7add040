#include "tools/model/mesh_topology.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using Edge = std::pair<std::uint32_t, std::uint32_t>; // from, to

// The directed edges of the triangles with area that have no reverse edge by
// vertex number; false when some directed edge is used twice (then the mesh
// is not closed however its corners are placed).
bool unmatchedEdges(const ModelMesh& mesh, std::vector<Edge>& unmatched) {
    const std::size_t vertices = mesh.positions.size();
    auto proper = [](const std::array<std::uint32_t, 3>& t) {
        return t[0] != t[1] && t[1] != t[2] && t[0] != t[2];
    };
    // Outgoing edges of each vertex, as one array sliced by `start`.
    std::vector<std::size_t> start(vertices + 1, 0);
    std::size_t edges = 0;
    for (const auto& t : mesh.triangles)
        if (proper(t)) {
            for (int k = 0; k < 3; ++k)
                ++start[t[k] + 1];
            edges += 3;
        }
    for (std::size_t v = 0; v < vertices; ++v)
        start[v + 1] += start[v];
    std::vector<std::uint32_t> target(edges);
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (const auto& t : mesh.triangles)
            if (proper(t))
                for (int k = 0; k < 3; ++k)
                    target[fill[t[k]]++] = t[(k + 1) % 3];
    }
    auto at = [&](std::size_t i) { return target.begin() + static_cast<std::ptrdiff_t>(i); };
    for (std::size_t v = 0; v < vertices; ++v)
        std::sort(at(start[v]), at(start[v + 1]));
    for (std::size_t v = 0; v < vertices; ++v)
        for (std::size_t e = start[v]; e < start[v + 1]; ++e) {
            if (e + 1 < start[v + 1] && target[e + 1] == target[e])
                return false;
            const std::uint32_t to = target[e];
            if (!std::binary_search(at(start[to]), at(start[to + 1]),
                                    static_cast<std::uint32_t>(v)))
                unmatched.emplace_back(static_cast<std::uint32_t>(v), to);
        }
    return true;
}

// A place as the bits of its coordinates (-0 as 0).
using Place = std::array<std::uint32_t, 3>;
Place placeOf(const std::array<float, 3>& p) {
    Place bits{};
    for (int a = 0; a < 3; ++a) {
        const float c = p[a] == 0.0f ? 0.0f : p[a];
        std::memcpy(&bits[a], &c, sizeof c);
    }
    return bits;
}

// Unmatched edges looked at again where corners at one place count as one:
// each must meet exactly one reverse among them.
bool pairedByPlace(const ModelMesh& mesh, const std::vector<Edge>& unmatched) {
    using PlaceEdge = std::pair<Place, Place>;
    std::vector<PlaceEdge> edges;
    edges.reserve(unmatched.size());
    for (const Edge& e : unmatched)
        edges.emplace_back(placeOf(mesh.positions[e.first]), placeOf(mesh.positions[e.second]));
    std::sort(edges.begin(), edges.end());
    if (std::adjacent_find(edges.begin(), edges.end()) != edges.end())
        return false;
    for (const PlaceEdge& e : edges)
        if (e.first == e.second ||
            !std::binary_search(edges.begin(), edges.end(), PlaceEdge{e.second, e.first}))
            return false;
    return true;
}

// Unmatched edges beyond which a mesh is taken as open without looking at
// places (24 bytes each): a mesh of separate triangles with millions of them
// is written with back faces.
constexpr std::size_t kMaxPlacedEdges = std::size_t{1} << 22;

} // namespace

bool isClosedMesh(const ModelMesh& mesh) {
    std::vector<Edge> unmatched;
    if (mesh.triangles.empty() || !unmatchedEdges(mesh, unmatched))
        return false;
    // Most closed meshes share their corners; the others (a seam of colours
    // or coordinates) have their open edges paired by place.
    return unmatched.empty() ||
           (unmatched.size() <= kMaxPlacedEdges && pairedByPlace(mesh, unmatched));
}
