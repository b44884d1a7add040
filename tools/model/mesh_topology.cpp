#include "tools/model/mesh_topology.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace {

using Edge = std::pair<std::uint32_t, std::uint32_t>; // from, to

// Lists of outgoing edges up to this long are searched one by one; longer
// ones (a fan's hub) are sorted and searched by halves.
constexpr std::uint32_t kShortList = 16;

// Whether `list` (of n targets, sorted when longer than kShortList) holds v.
bool holds(const std::uint32_t* list, std::uint32_t n, std::uint32_t v) {
    if (n > kShortList)
        return std::binary_search(list, list + n, v);
    for (std::uint32_t i = 0; i < n; ++i)
        if (list[i] == v)
            return true;
    return false;
}

// Whether `list` (as for holds) names some target twice.
bool repeats(const std::uint32_t* list, std::uint32_t n) {
    if (n > kShortList)
        return std::adjacent_find(list, list + n) != list + n;
    for (std::uint32_t i = 1; i < n; ++i)
        for (std::uint32_t j = 0; j < i; ++j)
            if (list[i] == list[j])
                return true;
    return false;
}

// The directed edges of the triangles with area that have no reverse edge by
// vertex number; false when some directed edge is used twice (then the mesh
// is not closed however its corners are placed).
bool unmatchedEdges(const ModelMesh& mesh, std::vector<Edge>& unmatched) {
    const std::size_t vertices = mesh.positions.size();
    auto proper = [](const std::array<std::uint32_t, 3>& t) {
        return t[0] != t[1] && t[1] != t[2] && t[0] != t[2];
    };
    // Outgoing edges of each vertex, as one array sliced by `start` (offsets
    // of 32 bits: the caller sees to it that the edges fit).
    std::vector<std::uint32_t> start(vertices + 1, 0);
    for (const auto& t : mesh.triangles)
        if (proper(t))
            for (int k = 0; k < 3; ++k)
                ++start[t[k] + 1];
    for (std::size_t v = 0; v < vertices; ++v)
        start[v + 1] += start[v];
    std::vector<std::uint32_t> target(start[vertices]);
    // Filled through start[v] as the cursor of v's slice: it ends as the
    // start of the next slice, and the starts are moved back one place.
    for (const auto& t : mesh.triangles)
        if (proper(t))
            for (int k = 0; k < 3; ++k)
                target[start[t[k]]++] = t[(k + 1) % 3];
    for (std::size_t v = vertices; v > 0; --v)
        start[v] = start[v - 1];
    start[0] = 0;
    auto list = [&](std::uint32_t v) { return target.data() + start[v]; };
    auto degree = [&](std::uint32_t v) { return start[v + 1] - start[v]; };
    for (std::uint32_t v = 0; v < vertices; ++v)
        if (degree(v) > kShortList)
            std::sort(list(v), list(v) + degree(v));
    for (std::uint32_t v = 0; v < vertices; ++v) {
        if (repeats(list(v), degree(v)))
            return false;
        for (std::uint32_t e = start[v]; e < start[v + 1]; ++e) {
            const std::uint32_t to = target[e];
            if (!holds(list(to), degree(to), v))
                unmatched.emplace_back(v, to);
        }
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

// A quick test that can only prove a mesh open: a closed mesh's directed
// edges pair off into reverses (by vertex number or else by place), so the sum
// over them of any antisymmetric function of their two places, g(p, q) =
// -g(q, p), is 0 (modulo 2^64). A sum other than 0 means some edge has no
// reverse by place: the mesh is open, whatever the full check would find. A
// sum of 0 proves nothing and the full check decides, so the function need
// only make a 0 unlikely for an open mesh. One pass over the triangles, no
// memory: an open surface of millions of triangles (a terrain, a scan) is
// told without building its edge lists.
std::uint64_t placeHash(const std::array<float, 3>& p) {
    const Place bits = placeOf(p);
    return (bits[0] * 0x9e3779b97f4a7c15ULL + bits[1]) * 0xc2b2ae3d27d4eb4fULL +
           bits[2] * 0x165667b19e3779f9ULL + 0x27d4eb2f165667c5ULL;
}

bool openByPlaceSum(const ModelMesh& mesh) {
    auto g = [](std::uint64_t p, std::uint64_t q) {
        return p * std::rotl(q, 29) - q * std::rotl(p, 29);
    };
    std::uint64_t sum = 0;
    for (const auto& t : mesh.triangles) {
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            continue; // no area: not counted, as in the full check
        const std::uint64_t a = placeHash(mesh.positions[t[0]]);
        const std::uint64_t b = placeHash(mesh.positions[t[1]]);
        const std::uint64_t c = placeHash(mesh.positions[t[2]]);
        sum += g(a, b) + g(b, c) + g(c, a);
    }
    return sum != 0;
}

// Unmatched edges beyond which a mesh is taken as open without looking at
// places (24 bytes each): a mesh of separate triangles with millions of them
// is written with back faces.
constexpr std::size_t kMaxPlacedEdges = std::size_t{1} << 22;

} // namespace

bool isClosedMesh(const ModelMesh& mesh) {
    std::vector<Edge> unmatched;
    // Edges are counted in 32 bits (more triangles than that do not fit in
    // memory anyway) and so are vertices.
    constexpr std::size_t kMaxTriangles = std::numeric_limits<std::uint32_t>::max() / 3;
    if (mesh.triangles.empty() || mesh.triangles.size() > kMaxTriangles ||
        mesh.positions.size() >= std::numeric_limits<std::uint32_t>::max() ||
        openByPlaceSum(mesh) || !unmatchedEdges(mesh, unmatched))
        return false;
    // Most closed meshes share their corners; the others (a seam of colours
    // or coordinates) have their open edges paired by place.
    return unmatched.empty() ||
           (unmatched.size() <= kMaxPlacedEdges && pairedByPlace(mesh, unmatched));
}
