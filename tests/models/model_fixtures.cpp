/*
 * Builds small meshes (a UV sphere, a cube coloured side by side, a grid of points) as positions,
 * triangle indices and optional per-vertex colours, and writes them as ASCII PLY, OBJ, ASCII STL
 * or a single-file glTF. Each writer builds its whole text in a string stream and passes it to
 * writeAll. writeAll opens the file in binary mode, so the "\n" line ends are written unchanged.
 * Colours are indexed like positions, so the writers expect `colours` to be either empty or
 * exactly as long as `positions`. A mesh with `points` set loses its face element in PLY and gets
 * one `p` statement in OBJ.
 */
#include "tests/models/model_fixtures.h"

#include <QByteArray>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The sphere's polar and azimuth angles are fractions of this constant.
constexpr double kPi = 3.14159265358979323846;

// A failed open is not reported here. The test that later reads the file is what fails.
void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Clamps a colour to [0, 1], then rounds to the nearest 0..255 value. For example, 0.5 gives
// 127.5, which rounds to 128; -0.2 gives 0; 1.3 gives 255.
int byte(float c) {
    return static_cast<int>(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f));
}

} // namespace

FixtureMesh sphereFixture(int rings, int segments, bool open) {
    // Vertex layout: index 0 is the top pole, then rings-1 rings of `segments` vertices each from
    // the top down, and the bottom pole comes last.
    FixtureMesh m;
    m.positions.push_back({0, 1, 0}); // top pole (y up)
    for (int i = 1; i < rings; ++i) {
        // t is the angle down from +y. Ring i sits at pi*i/rings, so rings = 4 puts the rings at
        // 45, 90 and 135 degrees.
        const double t = kPi * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double p = 2 * kPi * j / segments;
            // The minus on z makes a growing j turn from +x towards -z. With that direction, the
            // index orders below wind counter-clockwise seen from outside. For example, the
            // top-fan triangle (pole, ring 1 column 0, ring 1 column 1) gets an outward normal
            // pointing up and along +x.
            m.positions.push_back({static_cast<float>(std::sin(t) * std::cos(p)),
                                   static_cast<float>(std::cos(t)),
                                   static_cast<float>(-std::sin(t) * std::sin(p))});
        }
    }
    m.positions.push_back({0, -1, 0});
    // The bottom pole's index is 1 + (rings-1)*segments. With rings 4 and segments 8 there are 26
    // vertices, and the bottom pole is 25.
    const auto bottom = static_cast<std::uint32_t>(m.positions.size() - 1);
    auto at = [&](int ring, int j) {
        // j % segments makes column `segments` wrap back to 0. That closes each ring at the seam
        // without a duplicate column of vertices.
        return static_cast<std::uint32_t>(1 + (ring - 1) * segments + (j % segments));
    };
    // With `open`, the top fan is left out, and the pole vertex stays in the mesh without any
    // triangle using it.
    if (!open)
        for (int j = 0; j < segments; ++j)
            m.triangles.push_back({0, at(1, j), at(1, j + 1)});
    // Each band between ring i and ring i+1 gets two triangles per column. A closed sphere has
    // 2*segments*(rings-1) triangles: with rings 4 and segments 8 that is 8 + 32 + 8 = 48.
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    for (int j = 0; j < segments; ++j)
        m.triangles.push_back({bottom, at(rings - 1, j + 1), at(rings - 1, j)});
    return m;
}

FixtureMesh colouredCubeFixture(const std::array<std::array<float, 3>, 6>& colours) {
    FixtureMesh m;
    // Each side: its normal axis and sign, and two in-plane axes (u, v) with
    // u x v along the outward normal.
    struct Side {
        int axis;
        float sign;
        int u, v;
    };
    // Sides follow the header's order: +z, -z, +y, -y, +x, -x. For +z, u = x and v = y, and x
    // cross y is +z. For -z they are swapped: y cross x is -z.
    const Side sides[6] = {{2, 1, 0, 1},  {2, -1, 1, 0}, {1, 1, 2, 0},
                           {1, -1, 0, 2}, {0, 1, 1, 2},  {0, -1, 2, 1}};
    for (int s = 0; s < 6; ++s) {
        // Each side gets its own four vertices, so a corner's three colours never blend. The cube
        // has 24 vertices and 12 triangles in all.
        const auto base = static_cast<std::uint32_t>(m.positions.size());
        // The corners run counter-clockwise in (u, v), so both triangles (0,1,2) and (0,2,3) face
        // outward along u cross v.
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            std::array<float, 3> p{};
            p[sides[s].axis] = sides[s].sign;
            p[sides[s].u] = c[0];
            p[sides[s].v] = c[1];
            m.positions.push_back(p);
            m.colours.push_back(colours[s]);
        }
        m.triangles.push_back({base, base + 1, base + 2});
        m.triangles.push_back({base, base + 2, base + 3});
    }
    return m;
}

FixtureMesh pointGridFixture(int nx, int ny, const std::vector<std::array<float, 3>>& colours) {
    FixtureMesh m;
    m.points = true;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            m.positions.push_back({static_cast<float>(x), static_cast<float>(y), 0.0f});
            // Colours are handed out in row-major order, cycling. With three colours on a 2x2 grid
            // the vertices get c0, c1, c2, c0. An empty list leaves the mesh without colours.
            if (!colours.empty())
                m.colours.push_back(colours[m.colours.size() % colours.size()]);
        }
    return m;
}

void writePly(const std::string& path, const FixtureMesh& mesh, PlyColours colours) {
    std::ostringstream out;
    out << "ply\nformat ascii 1.0\nelement vertex " << mesh.positions.size()
        << "\nproperty float x\nproperty float y\nproperty float z\n";
    // The type named in the header must match how each value is written below: uchar values go
    // through byte(), and floats are written as they are.
    const char* type = colours == PlyColours::uchar ? "uchar" : "float";
    if (!mesh.colours.empty())
        out << "property " << type << " red\nproperty " << type << " green\nproperty " << type
            << " blue\n";
    // Point meshes get no face element at all. This matters because a face count of 0 would still
    // be a declared element.
    if (!mesh.points)
        out << "element face " << mesh.triangles.size()
            << "\nproperty list uchar int vertex_indices\n";
    out << "end_header\n";
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
        const auto& p = mesh.positions[i];
        // Values use the stream's default formatting, which keeps 6 significant digits.
        out << p[0] << " " << p[1] << " " << p[2];
        if (!mesh.colours.empty()) {
            for (const float c : mesh.colours[i]) {
                if (colours == PlyColours::uchar)
                    out << " " << byte(c);
                else
                    out << " " << c;
            }
        }
        out << "\n";
    }
    if (!mesh.points)
        for (const auto& t : mesh.triangles)
            out << "3 " << t[0] << " " << t[1] << " " << t[2] << "\n";
    writeAll(path, out.str());
}

void writeObj(const std::string& path, const FixtureMesh& mesh) {
    std::ostringstream out;
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
        const auto& p = mesh.positions[i];
        // Colours go as three floats after x y z on the same `v` line, the form the header
        // describes.
        out << "v " << p[0] << " " << p[1] << " " << p[2];
        if (!mesh.colours.empty())
            out << " " << mesh.colours[i][0] << " " << mesh.colours[i][1] << " "
                << mesh.colours[i][2];
        out << "\n";
    }
    // One `p` statement lists every vertex; OBJ indices are 1-based.
    if (mesh.points) {
        out << "p";
        for (std::size_t i = 0; i < mesh.positions.size(); ++i)
            out << " " << i + 1;
        out << "\n";
    }
    for (const auto& t : mesh.triangles)
        out << "f " << t[0] + 1 << " " << t[1] + 1 << " " << t[2] + 1 << "\n";
    writeAll(path, out.str());
}

void writeStl(const std::string& path, const FixtureMesh& mesh) {
    std::ostringstream out;
    out << "solid fixture\n";
    for (const auto& t : mesh.triangles) {
        // Every facet normal is written as 0 0 0, so a reader has only the vertex order to tell
        // which way a facet faces.
        out << " facet normal 0 0 0\n  outer loop\n";
        for (const std::uint32_t v : t)
            out << "   vertex " << mesh.positions[v][0] << " " << mesh.positions[v][1] << " "
                << mesh.positions[v][2] << "\n";
        out << "  endloop\n endfacet\n";
    }
    out << "endsolid fixture\n";
    writeAll(path, out.str());
}

void writeGltf(const std::string& path, const FixtureMesh& mesh,
               const std::array<float, 3>& baseColourFactor) {
    // The buffer holds all positions, then all colours, then all indices, back to back. The three
    // buffer views' offsets are derived from the running sizes.
    QByteArray buffer;
    auto append = [&](const void* data, std::size_t bytes) {
        buffer.append(static_cast<const char*>(data), static_cast<qsizetype>(bytes));
    };
    // The bounds start at +/-1e30, so the first position replaces both. They become the POSITION
    // accessor's min and max.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const auto& p : mesh.positions) {
        append(p.data(), sizeof p);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::fmin(lo[a], p[a]);
            hi[a] = std::fmax(hi[a], p[a]);
        }
    }
    // For the cube: 24 positions take 288 bytes, 24 colours take 288, and 12 triangles of three
    // 32-bit indices take 144, so the buffer is 720 bytes.
    const std::size_t positionBytes = buffer.size();
    for (const auto& c : mesh.colours)
        append(c.data(), sizeof c);
    const std::size_t colourBytes = buffer.size() - positionBytes;
    for (const auto& t : mesh.triangles)
        append(t.data(), sizeof t);
    const std::size_t indexBytes = buffer.size() - positionBytes - colourBytes;
    const std::size_t n = mesh.positions.size();

    std::ostringstream json;
    json << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
         << R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[)" << baseColourFactor[0]
         << "," << baseColourFactor[1] << "," << baseColourFactor[2]
         << R"(,1],"metallicFactor":0}}],)"
         << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0)"
         << (mesh.colours.empty() ? "" : R"(,"COLOR_0":1)") << R"(},"indices":2,"material":0}]}],)"
         << R"("buffers":[{"byteLength":)" << buffer.size()
         << R"(,"uri":"data:application/octet-stream;base64,)" << buffer.toBase64().toStdString()
         << R"("}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" << positionBytes
         << R"(},{"buffer":0,"byteOffset":)" << positionBytes << R"(,"byteLength":)"
         << std::max<std::size_t>(colourBytes, 4) << R"(},{"buffer":0,"byteOffset":)"
         << positionBytes + colourBytes << R"(,"byteLength":)" << indexBytes << R"(}],)"
         << R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" << n
         << R"(,"type":"VEC3","min":[)" << lo[0] << "," << lo[1] << "," << lo[2] << R"(],"max":[)"
         << hi[0] << "," << hi[1] << "," << hi[2] << "]},"
         << R"({"bufferView":1,"componentType":5126,"count":)" << (mesh.colours.empty() ? 1 : n)
         << R"(,"type":"VEC3"},)"
         << R"({"bufferView":2,"componentType":5125,"count":)" << mesh.triangles.size() * 3
         << R"(,"type":"SCALAR"}]})";
    writeAll(path, json.str());
}
