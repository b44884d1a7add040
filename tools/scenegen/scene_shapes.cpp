/*
 * Builds the meshes of generated scenes as vertex lists plus face data in scene coordinates. Every
 * face goes through addOutwardFace, which compares the normal of the face's first three vertices
 * with an outward direction and reverses the index order when they disagree. Closed solids get
 * that direction from addConvexFace as the face centroid minus the solid's centre, while open
 * surfaces pass a fixed direction. Each maker adds all its faces before closing the face data with
 * endFaces. The sphere-size helpers link a triangle count to a number of stacks and to the
 * face-data table limit.
 */
#include "tools/scenegen/scene_shapes.h"
#include "viewer/scene_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The mean of the points. An empty list divides by 1 and gives the origin.
Vec3d centroid(const std::vector<Vec3d>& v) {
    Vec3d c{};
    for (const Vec3d& p : v) {
        c.x += p.x;
        c.y += p.y;
        c.z += p.z;
    }
    const double n = v.empty() ? 1.0 : static_cast<double>(v.size());
    return {c.x / n, c.y / n, c.z / n};
}

// Winds every face of a closed convex solid outward from its centre.
void addConvexFace(SceneMeshData& mesh, std::vector<std::uint32_t> indices, const Vec3d& centre) {
    // For a convex solid, the vector from the solid's centre to a face's centroid points out of
    // that face, so it can stand in for the outward direction.
    std::vector<Vec3d> pts;
    for (std::uint32_t i : indices)
        pts.push_back(mesh.vertices[i]);
    addOutwardFace(mesh, std::move(indices), sub(centroid(pts), centre));
}

} // namespace

void addOutwardFace(SceneMeshData& mesh, std::vector<std::uint32_t> indices, const Vec3d& outward) {
    // Only the first three vertices decide the normal. This relies on the face having at least
    // three indices, with those three not collinear.
    const Vec3d& a = mesh.vertices[indices[0]];
    const Vec3d& b = mesh.vertices[indices[1]];
    const Vec3d& c = mesh.vertices[indices[2]];
    // A negative dot product means the normal points against outward. Reversing the whole list
    // flips the winding while keeping the same polygon. A zero dot product keeps the given order.
    if (dot(cross(sub(b, a), sub(c, a)), outward) < 0)
        std::reverse(indices.begin(), indices.end());
    mesh.faceData.push_back(static_cast<std::uint32_t>(indices.size()));
    mesh.faceData.insert(mesh.faceData.end(), indices.begin(), indices.end());
}

SceneMeshData makeFloor(double x0, double x1, double y0, double y1, double z) {
    SceneMeshData m;
    m.vertices = {{x0, y1, z}, {x1, y1, z}, {x1, y0, z}, {x0, y0, z}};
    // With x0 < x1 and y0 < y1, the cross product's z is (x1 - x0)(y0 - y1) < 0, so the face is
    // stored reversed as 3, 2, 1, 0. Vertex 0 still sits at (x0, y1) in the vertex table.
    addOutwardFace(m, {0, 1, 2, 3}, {0, 0, 1});
    endFaces(m.faceData);
    return m;
}

SceneMeshData makeBox(const Vec3d& c, double sx, double sy, double sz) {
    const double hx = sx / 2, hy = sy / 2, hz = sz / 2;
    // Corners around, as seen from above with scene +x on the screen's left:
    // far left, far right, near right, near left.
    const double cx[4] = {c.x + hx, c.x - hx, c.x - hx, c.x + hx};
    const double cy[4] = {c.y + hy, c.y + hy, c.y - hy, c.y - hy};
    SceneMeshData m;
    m.vertices.resize(8);
    std::uint32_t top[4], bottom[4];
    for (int k = 0; k < 4; ++k) {
        top[k] = static_cast<std::uint32_t>(k);
        // This gives bottom indices 5, 6, 7, 4 below top corners 0, 1, 2, 3, so vertex 4 lies
        // below top corner 3.
        bottom[k] = static_cast<std::uint32_t>(4 + (k + 1) % 4);
        m.vertices[top[k]] = {cx[k], cy[k], c.z + hz};
        m.vertices[bottom[k]] = {cx[k], cy[k], c.z - hz};
    }
    // The given orders only need to run around each ring. addConvexFace fixes the winding.
    addConvexFace(m, {top[0], top[1], top[2], top[3]}, c);
    addConvexFace(m, {bottom[3], bottom[2], bottom[1], bottom[0]}, c);
    for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        // Side k joins top corners k and n to the corners below them. For k = 3, n = 0, the side
        // is top 3, top 0, vertex 5, vertex 4.
        addConvexFace(m, {top[k], top[n], bottom[n], bottom[k]}, c);
    }
    endFaces(m.faceData);
    return m;
}

SceneMeshData makeTetrahedron(const Vec3d& b, double radius, double height) {
    SceneMeshData m;
    for (int k = 0; k < 3; ++k) {
        // The angles start at pi/2, so vertex 0 lies at +y from the base centre and the other two
        // follow 120 degrees apart.
        const double a = 2 * std::numbers::pi * k / 3 + std::numbers::pi / 2;
        m.vertices.push_back({b.x + radius * std::cos(a), b.y + radius * std::sin(a), b.z});
    }
    m.vertices.push_back({b.x, b.y, b.z + height});
    // The mean of the four vertices lies inside the solid, so it can orient all four faces.
    const Vec3d c = centroid(m.vertices);
    addConvexFace(m, {0, 1, 2}, c);
    addConvexFace(m, {0, 1, 3}, c);
    addConvexFace(m, {1, 2, 3}, c);
    addConvexFace(m, {2, 0, 3}, c);
    endFaces(m.faceData);
    return m;
}

SceneMeshData makeOctahedron(const Vec3d& c, double radius, double halfHeight) {
    SceneMeshData m;
    m.vertices = {{c.x + radius, c.y, c.z},     {c.x, c.y + radius, c.z},
                  {c.x - radius, c.y, c.z},     {c.x, c.y - radius, c.z},
                  {c.x, c.y, c.z + halfHeight}, {c.x, c.y, c.z - halfHeight}};
    for (std::uint32_t k = 0; k < 4; ++k) {
        // Each of the four equator edges makes one triangle with the top apex (vertex 4) and one
        // with the bottom apex (vertex 5), giving 8 faces.
        addConvexFace(m, {k, (k + 1) % 4, 4}, c);
        addConvexFace(m, {k, (k + 1) % 4, 5}, c);
    }
    endFaces(m.faceData);
    return m;
}

SceneMeshData makeCylinder(const Vec3d& b, double radius, double height, int sides) {
    SceneMeshData m;
    // The vertices are interleaved: 2k is bottom point k and 2k + 1 is the top point above it.
    const auto n = static_cast<std::uint32_t>(sides);
    for (std::uint32_t k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        m.vertices.push_back({b.x + radius * std::cos(a), b.y + radius * std::sin(a), b.z});
        m.vertices.push_back(
            {b.x + radius * std::cos(a), b.y + radius * std::sin(a), b.z + height});
    }
    // The mid-height point lies inside the cylinder, so every side quad is wound away from it.
    const Vec3d c{b.x, b.y, b.z + height / 2};
    std::vector<std::uint32_t> bottomCap, topCap;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t next = (k + 1) % n;
        addConvexFace(m, {2 * k, 2 * next, 2 * next + 1, 2 * k + 1}, c);
        bottomCap.push_back(2 * k);
        topCap.push_back(2 * k + 1);
    }
    // Each cap is one polygon of all n ring vertices, wound toward -z or +z.
    addOutwardFace(m, bottomCap, {0, 0, -1});
    addOutwardFace(m, topCap, {0, 0, 1});
    endFaces(m.faceData);
    return m;
}

SceneMeshData makeSphere(const Vec3d& c, double radius, int stacks, int slices) {
    SceneMeshData m;
    const auto st = static_cast<std::uint32_t>(stacks);
    const auto sl = static_cast<std::uint32_t>(slices);
    m.vertices.push_back({c.x, c.y, c.z + radius}); // north pole
    // Rings 1 to st - 1 each hold sl vertices, and the poles are separate, giving 2 + (st - 1) *
    // sl vertices in all.
    for (std::uint32_t i = 1; i < st; ++i) {
        const double polar = std::numbers::pi * i / st;
        for (std::uint32_t j = 0; j < sl; ++j) {
            const double az = 2 * std::numbers::pi * j / sl;
            m.vertices.push_back({c.x + radius * std::sin(polar) * std::cos(az),
                                  c.y + radius * std::sin(polar) * std::sin(az),
                                  c.z + radius * std::cos(polar)});
        }
    }
    const auto south = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.push_back({c.x, c.y, c.z - radius});
    // The index of vertex j on ring i. j % sl closes the seam: with sl = 8, ring(2, 8) = 9 =
    // ring(2, 0).
    auto ring = [&](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * sl + j % sl; };
    // Each triangle takes 4 words, and there are 2 * sl * (st - 1) triangles, so this reserves
    // slightly more than the 8 * sl * (st - 1) + 1 words used.
    m.faceData.reserve(8 * st * sl + 1);
    for (std::uint32_t j = 0; j < sl; ++j) {
        addConvexFace(m, {0, ring(1, j), ring(1, j + 1)}, c);
        addConvexFace(m, {south, ring(st - 1, j + 1), ring(st - 1, j)}, c);
    }
    // Bands between neighbouring rings, with each quad split into two triangles. With st = 2 only
    // the two pole fans exist.
    for (std::uint32_t i = 1; i + 1 < st; ++i) {
        for (std::uint32_t j = 0; j < sl; ++j) {
            addConvexFace(m, {ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)}, c);
            addConvexFace(m, {ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)}, c);
        }
    }
    endFaces(m.faceData);
    return m;
}

// This solves 4s(s - 1) = n for s = (1 + sqrt(1 + n)) / 2. For n = 74528, sqrt gives 273 and s =
// 137. A negative count is treated as 0, and the result is never below 3.
int sphereStacksForTriangles(long long triangles) {
    // 2 * slices * (stacks - 1) with slices = 2 * stacks is 4 * stacks * (stacks - 1).
    const double n = static_cast<double>(std::max(triangles, 0LL));
    return std::max(3, static_cast<int>(std::lround((1.0 + std::sqrt(1.0 + n)) / 2.0)));
}

// Stacks s take 16s(s - 1) + 1 words. The test asks whether s + 1 stacks would still fit, so the
// loop stops at the largest s that fits. For a capacity of 300000 that is 137 stacks: 74528
// triangles in 298113 words.
long long maxSphereTriangles() {
    // Each triangle takes 4 face-data words, plus the terminating 0.
    long long stacks = 3;
    while (16 * (stacks + 1) * stacks + 1 <= kMeshTableCapacity)
        ++stacks;
    return 4 * stacks * (stacks - 1);
}

SceneMeshData makeCurvedPanel(const Vec3d& c, double width, double height, double bulge, int cols,
                              int rows) {
    SceneMeshData m;
    const auto nc = static_cast<std::uint32_t>(cols);
    const auto nr = static_cast<std::uint32_t>(rows);
    // Each block of four grid points takes 8 vertex slots: four positions, then their texture
    // coordinates. For example, 10 points need 3 blocks, or 24 vertices, and the unused slots stay
    // zero.
    const std::uint32_t points = nc * nr;
    const std::uint32_t blocks = (points + 3) / 4;
    m.vertices.assign(blocks * 8, Vec3d{});
    for (std::uint32_t r = 0; r < nr; ++r) {
        for (std::uint32_t k = 0; k < nc; ++k) {
            // cols and rows must each be at least 2, because u and v divide by cols - 1 and rows -
            // 1.
            const double u = static_cast<double>(k) / (nc - 1);
            const double v = static_cast<double>(r) / (nr - 1);
            // At u = 0, x is c.x + width / 2 (the screen's left). Both ends sit at c.y - bulge
            // while the middle stays at c.y.
            const double t = 2 * u - 1; // -1 at the left edge, 1 at the right
            const std::uint32_t j = panelVertexIndex(r * nc + k);
            // Screen left is scene +x.
            m.vertices[j] = {c.x + width / 2 * -t, c.y - bulge * t * t,
                             c.z + height / 2 - v * height};
            m.vertices[j + 4] = {u, v, 0.0};
        }
    }
    for (std::uint32_t r = 0; r + 1 < nr; ++r) {
        for (std::uint32_t k = 0; k + 1 < nc; ++k) {
            const std::uint32_t g = r * nc + k;
            // The quad of grid points g, g + 1 (right), g + nc + 1 (below right) and g + nc
            // (below), wound toward -y.
            addOutwardFace(m,
                           {panelVertexIndex(g), panelVertexIndex(g + 1),
                            panelVertexIndex(g + nc + 1), panelVertexIndex(g + nc)},
                           {0, -1, 0});
        }
    }
    endFaces(m.faceData);
    return m;
}
