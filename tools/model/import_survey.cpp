// The survey of the neutral meshes and the camera placed from it.
#include "tools/model/import_survey.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The bounds of the corners of a mesh's triangles in model coordinates (as
// floats, which doubles hold exactly): each axis's least and greatest value,
// the first corner of the triangles' order winning among equal ones (a -0 and
// a 0), as a corner-by-corner minimum in scene coordinates would have it.
struct ModelBounds {
    bool any = false;
    std::array<float, 3> lo{};
    std::array<float, 3> hi{};
};

ModelBounds boundsOf(const ModelMesh& mesh) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // In locals, which the stores of a loop over memory would not let stay
    // in registers.
    float lx = kInf, ly = kInf, lz = kInf, hx = -kInf, hy = -kInf, hz = -kInf;
    const auto* positions = mesh.positions.data();
    for (const auto& t : mesh.triangles)
        for (const std::uint32_t v : t) {
            const auto& p = positions[v];
            lx = p[0] < lx ? p[0] : lx;
            ly = p[1] < ly ? p[1] : ly;
            lz = p[2] < lz ? p[2] : lz;
            hx = p[0] > hx ? p[0] : hx;
            hy = p[1] > hy ? p[1] : hy;
            hz = p[2] > hz ? p[2] : hz;
        }
    ModelBounds b;
    b.any = !mesh.triangles.empty();
    b.lo = {lx, ly, lz};
    b.hi = {hx, hy, hz};
    return b;
}

// The scene-space normal of triangle t, along its front as written, and its
// length (twice its area).
struct TriangleFacing {
    Vec3d normal;
    double area2 = 0.0;
};

TriangleFacing facingOf(const ModelMesh& mesh, const std::array<std::uint32_t, 3>& t, UpAxis up) {
    const auto* positions = mesh.positions.data();
    const Vec3d p0 = sceneFromModel(positions[t[0]], up);
    const Vec3d p1 = sceneFromModel(positions[t[1]], up);
    const Vec3d p2 = sceneFromModel(positions[t[2]], up);
    // Written as (p0, p2, p1): its front is along cross(p2 - p0, p1 - p0).
    const Vec3d n = cross(sub(p2, p0), sub(p1, p0));
    return {n, std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z)};
}

bool hasArea(const TriangleFacing& f) {
    return f.area2 > 0.0 && std::isfinite(f.area2);
}

} // namespace

Survey boundsSurvey(const ModelMeshes& model, UpAxis up) {
    Survey s;
    auto scenePoint = [up](const std::array<float, 3>& v) { return sceneFromModel(v, up); };
    for (const ModelMesh& mesh : model.meshes) {
        s.triangles += mesh.triangles.size();
        // The scene's axes are the model's, some negated: a negated axis's
        // least scene value is the negated greatest model value.
        if (const ModelBounds b = boundsOf(mesh); b.any) {
            const Vec3d lo = scenePoint(b.lo);
            const Vec3d hi = scenePoint(b.hi);
            const Vec3d least{std::min(lo.x, hi.x), std::min(lo.y, hi.y), std::min(lo.z, hi.z)};
            const Vec3d most{std::max(lo.x, hi.x), std::max(lo.y, hi.y), std::max(lo.z, hi.z)};
            s.lo = {std::min(s.lo.x, least.x), std::min(s.lo.y, least.y),
                    std::min(s.lo.z, least.z)};
            s.hi = {std::max(s.hi.x, most.x), std::max(s.hi.y, most.y), std::max(s.hi.z, most.z)};
        }
        for (std::size_t t = 0; t < mesh.triangles.size() && !s.anyArea; ++t)
            s.anyArea = hasArea(facingOf(mesh, mesh.triangles[t], up));
    }
    return s;
}

FacingSums facingSurvey(const ModelMeshes& model, UpAxis up) {
    FacingSums s;
    for (const ModelMesh& mesh : model.meshes)
        for (const auto& t : mesh.triangles) {
            const TriangleFacing f = facingOf(mesh, t, up);
            if (hasArea(f)) {
                s.area += f.area2;
                s.facing = {s.facing.x + f.normal.x, s.facing.y + f.normal.y,
                            s.facing.z + f.normal.z};
            }
        }
    return s;
}

void placeImportCamera(SceneHeader& head, const Vec3d& centre, double radius, const Survey& s) {
    const double distance = radius / std::sin(std::atan(0.5)) * 0.9;
    double azimuth = -kPi / 2; // from -y, the front
    double elevation = 20.0 * kPi / 180.0;
    const Vec3d& f = s.facing;
    const double facing = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    if (s.area > 0.0 && facing > 0.5 * s.area) {
        const double horizontal = std::sqrt(f.x * f.x + f.y * f.y);
        if (horizontal > 0.2 * facing)
            azimuth = std::atan2(f.y, f.x);
        elevation = std::clamp(std::atan2(f.z, horizontal) + elevation, -60.0 * kPi / 180.0,
                               70.0 * kPi / 180.0);
    }
    auto from = [&](double lift, double d) {
        const double e = std::clamp(elevation + lift, -80.0 * kPi / 180.0, 80.0 * kPi / 180.0);
        return Vec3d{centre.x + d * std::cos(e) * std::cos(azimuth),
                     centre.y + d * std::cos(e) * std::sin(azimuth), centre.z + d * std::sin(e)};
    };
    head.eye = from(0.0, distance);
    head.target = centre;
    head.lightPos = from(20.0 * kPi / 180.0, distance * 1.5);
    head.lightTarget = centre;
    head.ambientLevel = 0.35;
    head.directionalLevel = 0.6;
    head.pointLevel = 0.2;
    head.spotLevel = 0.2;
    head.moveStep = radius * 2.0 / 100.0;
    head.renderMode = 1;
}
