// How imported models look: shading of smooth surfaces in every format
// (two-sided PLY too), back faces only where a surface is open, per-vertex
// colours kept (PLY integer and float, OBJ, glTF COLOR_0 times the base
// colour) and point clouds shown as small solids in their colours. The models
// are made here, imported with `scenetool import`, read back with the viewer's
// reader and drawn with `scenetool render`.
#include "tests/models/model_fixtures.h"
#include "tests/models/model_test_support.h"

#include "scenefile/mesh_colour.h"
#include "tools/model/model_mapping.h"
#include "tools/model/point_solids.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace {

constexpr QRgb kBackground = 0x406080;

struct Imported {
    ToolRun run;
    ReadScene scene;
    QImage picture;
};

// Imports `model` (extra import arguments appended), reads the scene back and
// draws it at 200 x 150 on kBackground.
Imported importAndDraw(const std::string& model, const std::vector<std::string>& extra = {}) {
    Imported out;
    const std::string dir = model + "-scene";
    std::vector<std::string> args = {"import", model, "-o", dir};
    args.insert(args.end(), extra.begin(), extra.end());
    out.run = scenetool(args);
    if (out.run.status != 0)
        return out;
    out.scene = readSceneBack(dir + "/trans.dat");
    const std::string picture = dir + ".png";
    const ToolRun render =
        scenetool({"render", "-o", picture, "--size", "200x150", "--background", "0x406080"}, dir);
    EXPECT_EQ(render.status, 0) << render.err;
    out.picture = QImage(QString::fromStdString(picture));
    return out;
}

// Grey levels of the model's pixels, sorted.
std::vector<int> modelGreys(const QImage& image) {
    std::vector<int> greys;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFFu) != kBackground)
                greys.push_back(qGray(image.pixel(x, y)));
    std::sort(greys.begin(), greys.end());
    return greys;
}

std::size_t triangleCount(const ReadMesh& mesh) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < mesh.faceData.size() && mesh.faceData[i] != 0; i += 4)
        ++n;
    return n;
}

std::size_t triangleCount(const ReadScene& scene) {
    std::size_t n = 0;
    for (const ReadMesh& m : scene.meshes)
        n += triangleCount(m);
    return n;
}

using Writer = std::function<void(const std::string&, const FixtureMesh&)>;

struct Format {
    const char* name;
    const char* extension;
    Writer write;
};

const Format kPly{"PLY", "ply", [](const std::string& p, const FixtureMesh& m) { writePly(p, m); }};
const Format kPlyFloat{"PLY float colours", "ply", [](const std::string& p, const FixtureMesh& m) {
                           writePly(p, m, PlyColours::floating);
                       }};
const Format kObj{"OBJ", "obj", writeObj};
const Format kStl{"STL", "stl", writeStl};
const Format kGltf{"glTF", "gltf",
                   [](const std::string& p, const FixtureMesh& m) { writeGltf(p, m); }};

std::string writeFixture(const Format& format, const FixtureMesh& mesh, const std::string& stem) {
    const std::string path = freshDir(stem) + "/" + stem + "." + format.extension;
    format.write(path, mesh);
    return path;
}

TEST(ModelImportLook, SmoothSurfacesAreShadedInEveryFormat) {
    // PLY materials are two-sided: before back copies had vertices of their
    // own, the two windings' normals cancelled and a sphere was one flat grey.
    struct Case {
        Format format;
        bool open;
    };
    const Case cases[] = {
        {kPly, false}, {kPly, true}, {kObj, false}, {kStl, false}, {kGltf, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format.name) + (c.open ? " open" : " closed"));
        const std::string model = writeFixture(c.format, sphereFixture(16, 32, c.open), "sphere");
        const Imported imported = importAndDraw(model, {"--quiet"});
        ASSERT_EQ(imported.run.status, 0) << imported.run.err;
        const std::vector<int> greys = modelGreys(imported.picture);
        ASSERT_GT(greys.size(), 2000u) << "the sphere is drawn";
        // Brightest and darkest tenth of its pixels, well apart.
        const int dark = greys[greys.size() / 10];
        const int bright = greys[greys.size() * 9 / 10];
        EXPECT_GT(bright - dark, 40) << "dark " << dark << ", bright " << bright;
    }
}

// Whether the record's faces split into a front half and a back half that
// reverses it on vertices of its own.
void expectUnsharedBackCopies(const ReadMesh& mesh) {
    const std::size_t n = triangleCount(mesh);
    ASSERT_EQ(n % 2, 0u);
    const std::size_t half = n / 2;
    std::set<std::uint32_t> front, back;
    std::multiset<std::array<float, 9>> frontShapes, backShapes;
    auto shape = [&](std::size_t face, bool reverse) {
        const std::uint32_t* f = &mesh.faceData[face * 4 + 1];
        const std::uint32_t order[3] = {f[0], reverse ? f[2] : f[1], reverse ? f[1] : f[2]};
        // Rotated to start at its smallest vertex position, so equal
        // triangles compare equal.
        std::array<std::array<float, 3>, 3> p;
        for (int k = 0; k < 3; ++k)
            p[k] = {mesh.vertices[order[k]].x, mesh.vertices[order[k]].y,
                    mesh.vertices[order[k]].z};
        const auto first = std::min_element(p.begin(), p.end()) - p.begin();
        std::array<float, 9> s{};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                s[k * 3 + a] = p[(first + k) % 3][a];
        return s;
    };
    for (std::size_t t = 0; t < n; ++t) {
        for (int k = 1; k <= 3; ++k)
            (t < half ? front : back).insert(mesh.faceData[t * 4 + k]);
        (t < half ? frontShapes : backShapes).insert(shape(t, t >= half));
    }
    std::size_t shared = 0;
    for (const std::uint32_t v : back)
        shared += front.count(v);
    EXPECT_EQ(shared, 0u) << "vertices shared by both sides";
    EXPECT_EQ(frontShapes, backShapes) << "each back face reverses a front face";
}

TEST(ModelImportLook, OnlyOpenTwoSidedSurfacesGetBackFaces) {
    struct Case {
        Format format;
        bool open;
        bool backCopies;
    };
    const Case cases[] = {
        {kPly, false, false}, // two-sided but closed: its inside is never seen
        {kPly, true, true},   // two-sided and open
        {kObj, true, false},  // one-sided
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format.name) + (c.open ? " open" : " closed"));
        const FixtureMesh sphere = sphereFixture(8, 12, c.open);
        const std::string model = writeFixture(c.format, sphere, "sides");
        const Imported imported = importAndDraw(model, {"--quiet"});
        ASSERT_EQ(imported.run.status, 0) << imported.run.err;
        ASSERT_TRUE(imported.scene.ok) << imported.scene.error;
        ASSERT_EQ(imported.scene.meshes.size(), 1u);
        const ReadMesh& mesh = imported.scene.meshes[0];
        EXPECT_EQ(triangleCount(mesh), sphere.triangles.size() * (c.backCopies ? 2 : 1));
        if (c.backCopies) {
            EXPECT_EQ(mesh.vertices.size(), 2 * (sphere.positions.size() - 1)) << "no pole";
            expectUnsharedBackCopies(mesh);
        } else {
            EXPECT_LE(mesh.vertices.size(), sphere.positions.size());
        }
    }
}

// Side colours of the cube: +z (its front) red, -z yellow, +y (its top)
// green, -y cyan, +x blue, -x magenta.
const std::array<std::array<float, 3>, 6> kSideColours = {
    {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}}};

bool hueNear(QRgb p, int r, int g, int b) {
    // The channels the colour has are lit, the others dark.
    const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
    const int want[3] = {r, g, b};
    int lo = 255, hi = 0;
    for (int k = 0; k < 3; ++k) {
        if (want[k] != 0)
            lo = std::min(lo, c[k]);
        else
            hi = std::max(hi, c[k]);
    }
    return lo > 40 && lo > 3 * hi;
}

TEST(ModelImportLook, VertexColoursShowAsTheModelHasThem) {
    struct Case {
        Format format;
        std::array<float, 3> factor; // glTF: the base colour they multiply
    };
    const Format gltfHalfRed{"glTF times a base colour", "gltf",
                             [](const std::string& p, const FixtureMesh& m) {
                                 writeGltf(p, m, {0.5f, 1.0f, 0.75f});
                             }};
    const Case cases[] = {{kPly, {1, 1, 1}},
                          {kPlyFloat, {1, 1, 1}},
                          {kObj, {1, 1, 1}},
                          {kGltf, {1, 1, 1}},
                          {gltfHalfRed, {0.5f, 1.0f, 0.75f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.name);
        const std::string model = writeFixture(c.format, colouredCubeFixture(kSideColours), "cube");
        const Imported imported = importAndDraw(model, {"--quiet"});
        ASSERT_EQ(imported.run.status, 0) << imported.run.err;
        ASSERT_TRUE(imported.scene.ok) << imported.scene.error;
        // One record per side, in the side's colour (times the factor).
        std::multiset<std::uint32_t> expected, written;
        for (const auto& side : kSideColours)
            expected.insert(colourWordForRgb(channelFromUnit(side[0] * c.factor[0]),
                                             channelFromUnit(side[1] * c.factor[1]),
                                             channelFromUnit(side[2] * c.factor[2])));
        for (const ReadMesh& m : imported.scene.meshes) {
            EXPECT_EQ(m.kind, MeshKind::coloured);
            EXPECT_EQ(triangleCount(m), 2u);
            written.insert(m.colourWord);
        }
        EXPECT_EQ(written, expected);
        // Seen from the front and above: the front and the top in their
        // colours, the back and the bottom hidden.
        const QImage& image = imported.picture;
        auto count = [&](const std::array<float, 3>& side) {
            return regionOf(image,
                            [&](QRgb p) {
                                return hueNear(p, side[0] > 0 ? 1 : 0, side[1] > 0 ? 1 : 0,
                                               side[2] > 0 ? 1 : 0);
                            })
                .count;
        };
        EXPECT_GT(count(kSideColours[0]), 1000) << "front";
        EXPECT_GT(count(kSideColours[2]), 100) << "top";
        EXPECT_EQ(count(kSideColours[1]), 0) << "back";
        EXPECT_EQ(count(kSideColours[3]), 0) << "bottom";
    }
}

TEST(ModelImportLook, ColoursBlendAcrossASmallModelsTriangles) {
    // A square of two triangles, red on its left edge, blue on its right: a
    // renderer blends the two across it. One colour per triangle would show
    // two colours.
    const std::string dir = freshDir("gradient");
    writeText(dir + "/g.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 0 1\nv 1 1 0 0 0 1\nv 0 1 0 1 0 0\n"
                              "f 1 2 3\nf 1 3 4\n");
    const Imported imported = importAndDraw(dir + "/g.obj", {"--quiet"});
    ASSERT_EQ(imported.run.status, 0) << imported.run.err;
    const QImage& image = imported.picture;
    const int y = image.height() / 2;
    std::set<QRgb> colours;
    double leftRed = 0, rightRed = 0;
    int left = 0, right = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        if ((p & 0xFFFFFFu) == kBackground)
            continue;
        colours.insert(p & 0xFFFFFFu);
        (x < image.width() / 2 ? leftRed : rightRed) += qRed(p) - qBlue(p);
        ++(x < image.width() / 2 ? left : right);
    }
    ASSERT_GT(left, 10);
    ASSERT_GT(right, 10);
    EXPECT_GT(leftRed / left, 60.0) << "red on the left";
    EXPECT_LT(rightRed / right, -60.0) << "blue on the right";
    EXPECT_GE(colours.size(), 6u) << "blended in steps across the middle row";
}

TEST(ModelImportLook, PointCloudsShowTheirPointsInTheirColours) {
    const std::vector<std::array<float, 3>> colours = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const FixtureMesh grid = pointGridFixture(5, 4, colours);
    for (const Format& format : {kPly, kObj}) {
        SCOPED_TRACE(format.name);
        const std::string model = writeFixture(format, grid, "cloud");
        const Imported imported = importAndDraw(model, {"--quiet"});
        ASSERT_EQ(imported.run.status, 0) << imported.run.err;
        ASSERT_TRUE(imported.scene.ok) << imported.scene.error;
        EXPECT_EQ(triangleCount(imported.scene), grid.positions.size() * 8) << "a solid each";
        std::set<std::uint32_t> words;
        for (const ReadMesh& m : imported.scene.meshes)
            words.insert(m.colourWord);
        EXPECT_EQ(words,
                  (std::set<std::uint32_t>{colourWordForRgb(255, 0, 0), colourWordForRgb(0, 255, 0),
                                           colourWordForRgb(0, 0, 255)}));
        for (const auto& c : colours) {
            const Region r = regionOf(imported.picture, [&](QRgb p) {
                return hueNear(p, c[0] > 0 ? 1 : 0, c[1] > 0 ? 1 : 0, c[2] > 0 ? 1 : 0);
            });
            // Seven points of each colour, each a few pixels across.
            EXPECT_GT(r.count, 6 * 4);
        }
        const double covered = coverage(imported.picture, kBackground);
        EXPECT_LT(covered, 0.5) << "points, not a wall";
    }
}

TEST(ModelImportLook, ACloudBeyondTheBudgetIsThinnedWithOneLine) {
    const std::string dir = freshDir("big-cloud");
    const int side = 360; // 129600 points
    const FixtureMesh grid = pointGridFixture(side, side, {});
    ASSERT_GT(grid.positions.size(), kMaxShownPoints);
    writePly(dir + "/cloud.ply", grid);
    struct Case {
        std::vector<std::string> extra;
        bool line;
    };
    for (const Case& c : {Case{{"--keep-units"}, true}, Case{{"--keep-units", "--quiet"}, false}}) {
        SCOPED_TRACE(c.line ? "told" : "quiet");
        std::vector<std::string> args = {"import", dir + "/cloud.ply", "-o",
                                         dir + "/scene" + (c.line ? "1" : "2")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = scenetool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string line = "scenetool: " + dir + "/cloud.ply: showing " +
                                 std::to_string(kMaxShownPoints) + " of " +
                                 std::to_string(grid.positions.size()) +
                                 " points (thinned evenly to stay within the viewer's limits)";
        EXPECT_EQ(run.lines(),
                  c.line ? std::vector<std::string>{line} : std::vector<std::string>{});
        const ReadScene scene = readSceneBack(args[3] + "/trans.dat");
        ASSERT_TRUE(scene.ok) << scene.error;
        EXPECT_EQ(triangleCount(scene), kMaxShownPoints * 8);
    }
}

TEST(ModelImportLook, WhatIsNotShownIsNamedInOneLine) {
    struct Case {
        const char* obj;
        int status;
        const char* line; // after "scenetool: MODEL: "
    };
    const char* corners = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const Case cases[] = {
        {"f 1 2 3\nl 1 2\nl 2 3\n", 0, "dropped 2 lines (only triangles and points are shown)"},
        {"l 1 2\nl 2 3\n", 1, "holds no triangles nor points (2 lines)"},
        {"p 1 2\nl 1 2\n", 0, "dropped 1 lines (only triangles and points are shown)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.obj);
        const std::string dir = freshDir("unshown");
        writeText(dir + "/m.obj", std::string(corners) + c.obj);
        const ToolRun run =
            scenetool({"import", dir + "/m.obj", "-o", dir + "/scene", "--keep-units"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.lines(), std::vector<std::string>{"scenetool: " + dir + "/m.obj: " + c.line});
    }
}

} // namespace
