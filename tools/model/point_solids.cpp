/*
 * Shows a model's points as solids. pointSolids first counts the points of every mesh and caps how
 * many are shown. From the box around all points it picks one radius. It then walks the points in
 * mesh order, and for each chosen point addOctahedron appends six corners and eight triangles to
 * the one output mesh. Triangle indices stay valid because each octahedron's indices are offset by
 * the corner count already in that mesh.
 */
#include "tools/model/point_solids.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// Bounding box of every point.
struct Box {
    // lo starts at the largest double and hi at its negative, so the first point sets both.
    std::array<double, 3> lo{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::max()};
    std::array<double, 3> hi{-std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max()};
};

Box boxOfPoints(const ModelMeshes& model) {
    Box box;
    for (const ModelMesh& mesh : model.meshes)
        for (const std::uint32_t v : mesh.points)
            for (int a = 0; a < 3; ++a) {
                // mesh.points holds indices into mesh.positions, not positions themselves.
                box.lo[a] = std::min(box.lo[a], static_cast<double>(mesh.positions[v][a]));
                box.hi[a] = std::max(box.hi[a], static_cast<double>(mesh.positions[v][a]));
            }
    return box;
}

// Example: a flat 10 x 10 x 0 box with 200 shown gives a diagonal of about 14.14 and a surface of
// 200. The spacing is sqrt(200 / 200) = 1, so the radius is min(0.6, 0.707) = 0.6.
double radiusFor(const Box& box, unsigned long long shown) {
    const double e[3] = {box.hi[0] - box.lo[0], box.hi[1] - box.lo[1], box.hi[2] - box.lo[2]};
    const double diagonal = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    // A zero diagonal means every point is at one place; the test written as !(diagonal > 0) also
    // catches NaN.
    if (!(diagonal > 0.0) || !std::isfinite(diagonal))
        return 0.5; // one place: any size, the import scales it
    const double surface = 2.0 * (e[0] * e[1] + e[1] * e[2] + e[0] * e[2]);
    const double n = static_cast<double>(shown);
    // The surface is zero only when the points lie on a line. Example: a line of length 10 with 5
    // shown gives a spacing of 2 and a radius of min(1.2, 0.5) = 0.5.
    const double spacing = surface > 0.0 ? std::sqrt(surface / n) : diagonal / n;
    return std::min(0.6 * spacing, diagonal / 20.0);
}

// An octahedron around p, its faces counter-clockwise seen from outside.
void addOctahedron(ModelMesh& out, const std::array<float, 3>& p, float r, ModelRgb colour) {
    const auto base = static_cast<std::uint32_t>(out.positions.size());
    for (int axis = 0; axis < 3; ++axis)
        for (const float sign : {1.0f, -1.0f}) {
            std::array<float, 3> corner = p;
            corner[axis] += sign * r;
            out.positions.push_back(corner);
            out.colours.push_back(colour);
        }
    // Corner 2 * axis is on the + side of the axis, 2 * axis + 1 on the - side.
    for (std::uint32_t sx = 0; sx < 2; ++sx)
        for (std::uint32_t sy = 0; sy < 2; ++sy)
            for (std::uint32_t sz = 0; sz < 2; ++sz) {
                // Each of the eight triangles covers one octant, taking the + or - corner of every
                // axis. Mirroring across an odd number of axes reverses orientation, so odd
                // octants swap y and z to stay counter-clockwise from outside.
                const std::uint32_t x = base + sx, y = base + 2 + sy, z = base + 4 + sz;
                if ((sx + sy + sz) % 2 == 0)
                    out.triangles.push_back({x, y, z});
                else
                    out.triangles.push_back({x, z, y});
            }
}

} // namespace

PointSolids pointSolids(const ModelMeshes& model, std::size_t maxShown) {
    PointSolids solids;
    for (const ModelMesh& mesh : model.meshes)
        solids.points += mesh.points.size();
    if (solids.points == 0 || maxShown == 0)
        return solids;
    // Because shownPoints never exceeds points, points / shownPoints is at least 1, so the chosen
    // indices strictly increase.
    solids.shownPoints = std::min<unsigned long long>(solids.points, maxShown);
    solids.radius = radiusFor(boxOfPoints(model), solids.shownPoints);
    const auto r = static_cast<float>(solids.radius);
    solids.mesh.positions.reserve(solids.shownPoints * 6);
    solids.mesh.colours.reserve(solids.shownPoints * 6);
    solids.mesh.triangles.reserve(solids.shownPoints * 8);
    // Point number i of the whole cloud is shown when it is the first at or
    // after a multiple of points / shownPoints.
    unsigned long long next = 0; // shown points so far
    unsigned long long i = 0;    // points walked so far
    for (const ModelMesh& mesh : model.meshes)
        for (const std::uint32_t v : mesh.points) {
            // Example: 10 points with 4 shown gives thresholds 0, 10/4 = 2, 20/4 = 5 and 30/4 = 7,
            // so points 0, 2, 5 and 7 are shown.
            if (next < solids.shownPoints && i == next * solids.points / solids.shownPoints) {
                // A mesh without per-vertex colours gives every one of its points the material's
                // base colour.
                addOctahedron(solids.mesh, mesh.positions[v], r,
                              mesh.colours.empty() ? mesh.material.base : mesh.colours[v]);
                ++next;
            }
            ++i;
        }
    return solids;
}
