// How a model's geometry and texture coordinates map onto the scene file and
// back: axis conversion, face winding, the direction of v. The colour word
// (scenefile/mesh_colour.h) and the entries that carry texture coordinates
// (scenefile/texture_coordinates.h) are the scene format's own rules. Header
// only; no model library and no Qt here.
//
// Models are right-handed (y up unless told otherwise) with front faces
// counter-clockwise. The scene is seen by a camera looking along +y with z up
// and +x on the screen's left; a face is drawn when cross(v1 - v0, v2 - v0)
// points toward the camera. So the model's right (+x) becomes scene -x, its
// front (+z for y-up, -y for z-up) becomes scene -y, its up becomes scene +z,
// and every triangle is written with its second and third vertex swapped.
#pragma once

#include <array>
#include <cstdint>

#include "scenefile/mesh_colour.h"
#include "scenefile/texture_coordinates.h"
#include "viewer/scene_math.h"

enum class UpAxis { y, z };

// Model point -> scene point, and back (inline: run for every vertex).
inline Vec3d sceneFromModel(const Vec3d& p, UpAxis up) {
    if (up == UpAxis::z)
        return {-p.x, p.y, p.z};
    return {-p.x, -p.z, p.y};
}
// A model point as the model holds it (floats).
inline Vec3d sceneFromModel(const std::array<float, 3>& v, UpAxis up) {
    return sceneFromModel(
        Vec3d{static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2])}, up);
}
inline Vec3d modelFromScene(const Vec3d& p, UpAxis up) {
    if (up == UpAxis::z)
        return {-p.x, p.y, p.z};
    return {-p.x, p.z, -p.y};
}

// Triangle (a, b, c) of the model -> the order written to the scene (and back:
// the swap is its own inverse).
inline std::array<std::uint32_t, 3> sceneWinding(std::uint32_t a, std::uint32_t b,
                                                 std::uint32_t c) {
    return {a, c, b};
}

// Texture coordinates: models put v = 0 at the image's bottom row, the engine
// at its top row.
inline double engineV(double modelV) {
    return 1.0 - modelV;
}
inline double modelV(double engineV) {
    return 1.0 - engineV;
}
