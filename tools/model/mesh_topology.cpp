#include "tools/model/mesh_topology.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// Closed by vertex number.
bool closedByIndex(const std::vector<std::array<std::uint32_t, 3>>& triangles,
                   std::size_t vertices) {
    auto proper = [](const std::array<std::uint32_t, 3>& t) {
        return t[0] != t[1] && t[1] != t[2] && t[0] != t[2];
    };
    // Outgoing edges of each vertex, as one array sliced by `start`.
    std::vector<std::size_t> start(vertices + 1, 0);
    std::size_t edges = 0;
    for (const auto& t : triangles)
        if (proper(t)) {
            for (int k = 0; k < 3; ++k)
                ++start[t[k] + 1];
            edges += 3;
        }
    if (edges == 0)
        return false;
    for (std::size_t v = 0; v < vertices; ++v)
        start[v + 1] += start[v];
    std::vector<std::uint32_t> target(edges);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (const auto& t : triangles)
        if (proper(t))
            for (int k = 0; k < 3; ++k)
                target[fill[t[k]]++] = t[(k + 1) % 3];
    fill.clear();
    fill.shrink_to_fit();
    auto at = [&](std::size_t i) { return target.begin() + static_cast<std::ptrdiff_t>(i); };
    for (std::size_t v = 0; v < vertices; ++v)
        std::sort(at(start[v]), at(start[v + 1]));
    auto count = [&](std::uint32_t from, std::uint32_t to) {
        const auto range = std::equal_range(at(start[from]), at(start[from + 1]), to);
        return range.second - range.first;
    };
    for (std::size_t v = 0; v < vertices; ++v)
        for (std::size_t e = start[v]; e < start[v + 1]; ++e) {
            // Each directed edge once (no repeat in the sorted slice) and its
            // reverse once.
            if (e + 1 < start[v + 1] && target[e + 1] == target[e])
                return false;
            if (count(target[e], static_cast<std::uint32_t>(v)) != 1)
                return false;
        }
    return true;
}

// Each vertex's number replaced by that of the first vertex at its place.
std::vector<std::array<std::uint32_t, 3>> joinedByPlace(const ModelMesh& mesh) {
    struct PlaceHash {
        std::size_t operator()(const std::array<std::uint32_t, 3>& p) const {
            return (p[0] * 73856093u) ^ (p[1] * 19349663u) ^ (p[2] * 83492791u);
        }
    };
    std::unordered_map<std::array<std::uint32_t, 3>, std::uint32_t, PlaceHash> first;
    first.reserve(mesh.positions.size());
    std::vector<std::uint32_t> joined(mesh.positions.size());
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
        std::array<std::uint32_t, 3> bits{};
        for (int a = 0; a < 3; ++a) {
            const float c = mesh.positions[v][a] == 0.0f ? 0.0f : mesh.positions[v][a];
            std::memcpy(&bits[a], &c, sizeof c);
        }
        joined[v] = first.try_emplace(bits, static_cast<std::uint32_t>(v)).first->second;
    }
    std::vector<std::array<std::uint32_t, 3>> triangles(mesh.triangles.size());
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            triangles[t][k] = joined[mesh.triangles[t][k]];
    return triangles;
}

} // namespace

bool isClosedMesh(const ModelMesh& mesh) {
    // Most closed meshes share their corners; the others (a seam of colours
    // or coordinates) are looked at again with corners joined by place.
    return closedByIndex(mesh.triangles, mesh.positions.size()) ||
           closedByIndex(joinedByPlace(mesh), mesh.positions.size());
}
