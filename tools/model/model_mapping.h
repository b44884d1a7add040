// How a model's geometry, colours and texture coordinates map onto the scene
// file and back: axis conversion, face winding, the colour word that the
// viewer shows closest to a colour, and the layout that carries texture
// coordinates in a textured mesh. No model library and no Qt here.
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

#include "viewer/viewer_state.h"

enum class UpAxis { y, z };

// Model point -> scene point, and back (inline: run for every vertex).
inline Vec3d sceneFromModel(const Vec3d& p, UpAxis up) {
    if (up == UpAxis::z)
        return {-p.x, p.y, p.z};
    return {-p.x, -p.z, p.y};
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

// The colourWord whose colour in the viewer (meshColourFromWord) is closest to
// the 8-bit channels r, g, b, channel by channel.
std::uint32_t colourWordForRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Channel of a colour in [0, 1] as 8 bits, rounded; NaN and values outside
// [0, 1] are clamped.
std::uint8_t channelFromUnit(double c);

// Texture coordinates: models put v = 0 at the image's bottom row, the engine
// at its top row.
inline double engineV(double modelV) {
    return 1.0 - modelV;
}
inline double modelV(double engineV) {
    return 1.0 - engineV;
}

// A textured mesh of 20 or more vertices takes the coordinates of vertex j
// from entry j + 4. The import lays its k real vertices out in blocks of four,
// each followed by four carrier entries holding (u, v, 0) in scene
// coordinates: real vertex i sits at entry texturedEntryIndex(i), its carrier
// four entries on. Meshes whose layout would have fewer than 20 entries are
// padded to 24.
inline std::uint32_t texturedEntryIndex(std::uint32_t realVertex) {
    return (realVertex / 4) * 8 + realVertex % 4;
}
std::uint32_t texturedEntryCount(std::uint32_t realVertices);

// Most real vertices one textured record can carry (its entries stay within
// the 299996 a large textured mesh may have), and most triangles per record
// (four face words each plus the terminating 0 within 300000 words).
inline constexpr std::uint32_t kMaxTexturedRealVertices = 149996;
inline constexpr std::uint32_t kMaxRecordTriangles = (kMeshTableCapacity - 1) / 4;
