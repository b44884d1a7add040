// Small models made by the tests: a sphere, a cube with one colour per side
// and a coloured point cloud, written as PLY (ASCII, integer or float
// colours), OBJ (with `v x y z r g b` colours), ASCII STL and glTF (COLOR_0,
// base-colour factor), so that each format's reader is tried on the same
// shape.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct FixtureMesh {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<std::uint32_t, 3>> triangles; // counter-clockwise seen from outside
    std::vector<std::array<float, 3>> colours;           // per vertex in [0, 1]; empty: none
    bool points = false;                                 // the vertices alone, no faces
};

// A UV sphere of radius 1; with `open`, its top cap (the first ring of
// triangles) is left out.
FixtureMesh sphereFixture(int rings, int segments, bool open = false);

// A cube of side 2 with each side's four corners in that side's colour:
// sides +z, -z, +y, -y, +x, -x in `colours` order.
FixtureMesh colouredCubeFixture(const std::array<std::array<float, 3>, 6>& colours);

// A grid of nx by ny points in the z = 0 plane, colours cycling through `colours`.
FixtureMesh pointGridFixture(int nx, int ny, const std::vector<std::array<float, 3>>& colours);

enum class PlyColours { uchar, floating };

void writePly(const std::string& path, const FixtureMesh& mesh,
              PlyColours colours = PlyColours::uchar);
void writeObj(const std::string& path, const FixtureMesh& mesh);
void writeStl(const std::string& path, const FixtureMesh& mesh);
// glTF with the buffer inline; colours as COLOR_0 (vec3 floats), the
// material's baseColorFactor as given.
void writeGltf(const std::string& path, const FixtureMesh& mesh,
               const std::array<float, 3>& baseColourFactor = {1, 1, 1});
