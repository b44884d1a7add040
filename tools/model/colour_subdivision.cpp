/*
 * Subdivides untextured coloured meshes so that per-triangle colour can follow a gradient.
 * subdivideColourGradients picks one level count from the triangle total of all such meshes. It
 * then splits each mesh that hasGradient accepts that many times with subdivideOnce, which adds
 * one midpoint vertex per edge with averaged position, colour and texture coordinate.
 */
#include "tools/model/colour_subdivision.h"

#include <cstdlib>
#include <unordered_map>

namespace {

// A mesh whose look gains from subdividing: coloured, untextured, with some
// triangle whose corners differ visibly.
bool hasGradient(const ModelMesh& mesh) {
    if (mesh.colours.empty() || !mesh.material.texture.empty())
        return false;
    auto differ = [](const ModelRgb& a, const ModelRgb& b) {
        // More than 8 apart in any channel counts as visibly different; each triangle's second and
        // third corners are compared with its first.
        return std::abs(a.r - b.r) > 8 || std::abs(a.g - b.g) > 8 || std::abs(a.b - b.b) > 8;
    };
    for (const auto& t : mesh.triangles) {
        const ModelRgb& a = mesh.colours[t[0]];
        if (differ(a, mesh.colours[t[1]]) || differ(a, mesh.colours[t[2]]))
            return true;
    }
    return false;
}

std::uint8_t mean(std::uint8_t a, std::uint8_t b) {
    // Rounds halves up: 3 and 4 give 4.
    return static_cast<std::uint8_t>((a + b + 1) / 2);
}

} // namespace

void subdivideOnce(ModelMesh& mesh) {
    std::unordered_map<std::uint64_t, std::uint32_t> midpoints;
    midpoints.reserve(mesh.triangles.size() * 2);
    auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
        // The smaller index goes first, so the two triangles sharing an edge, which walk it in
        // opposite directions, find the same midpoint.
        const std::uint64_t key =
            a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
        const auto [it, fresh] =
            midpoints.try_emplace(key, static_cast<std::uint32_t>(mesh.positions.size()));
        if (fresh) {
            const auto& p = mesh.positions[a];
            const auto& q = mesh.positions[b];
            mesh.positions.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
            if (!mesh.colours.empty()) {
                const ModelRgb& c = mesh.colours[a];
                const ModelRgb& d = mesh.colours[b];
                mesh.colours.push_back({mean(c.r, d.r), mean(c.g, d.g), mean(c.b, d.b)});
            }
            if (!mesh.uvs.empty()) {
                const auto& u = mesh.uvs[a];
                const auto& v = mesh.uvs[b];
                mesh.uvs.push_back({(u[0] + v[0]) / 2, (u[1] + v[1]) / 2});
            }
        }
        return it->second;
    };
    std::vector<std::array<std::uint32_t, 3>> split;
    split.reserve(mesh.triangles.size() * 4);
    for (const auto& t : mesh.triangles) {
        const std::uint32_t ab = midpoint(t[0], t[1]);
        const std::uint32_t bc = midpoint(t[1], t[2]);
        const std::uint32_t ca = midpoint(t[2], t[0]);
        split.push_back({t[0], ab, ca});
        split.push_back({ab, t[1], bc});
        split.push_back({ca, bc, t[2]});
        // Three corner triangles and the middle one, each keeping the parent's winding.
        split.push_back({ab, bc, ca});
    }
    mesh.triangles.swap(split);
}

int subdivideColourGradients(ModelMeshes& model) {
    std::size_t triangles = 0;
    for (const ModelMesh& mesh : model.meshes)
        if (!mesh.colours.empty() && mesh.material.texture.empty())
            triangles += mesh.triangles.size();
    int levels = 0;
    // Every coloured untextured mesh counts against the budget, gradient or not: 1000 triangles
    // allow 4000, 16000 and 64000, so 3 levels; 20000 allow 80000 but not 320000, so 1 level;
    // 100000 allow none.
    while (levels < kMaxGradientLevels && triangles > 0 && triangles * 4 <= kGradientTriangles) {
        triangles *= 4;
        ++levels;
    }
    if (levels == 0)
        return 0;
    bool any = false;
    for (ModelMesh& mesh : model.meshes)
        if (hasGradient(mesh)) {
            any = true;
            for (int l = 0; l < levels; ++l)
                subdivideOnce(mesh);
        }
    return any ? levels : 0;
}
