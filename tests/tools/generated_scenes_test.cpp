/*
 * Builds generated scenes, writes them to a temporary folder and reads them back with the viewer's
 * scene reader, then checks what was read. The demo scene is written and read once by demo() and
 * shared by its tests: lighting, mesh kinds, colours, face lists, texture coordinates, winding
 * seen through a model of the viewer's camera, framing, texture images, and identical bytes on a
 * second generation. The sphere scene's triangle count and its split into meshes within 300000
 * entries are checked, and each edge-case file must be read or refused as its wellFormed flag
 * says.
 */
#include "tools/scenegen/generated_scenes.h"
#include "tools/scenegen/scene_shapes.h"

#include "scenefile/mesh_colour.h"
#include "tests/viewer/scene_bytes.h"
#include "viewer/scene_file.h"
#include "viewer/scene_math.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// The viewer's camera: placed at eye, looking along viewDir with up +z, in
// left-handed coordinates (right = up x forward); camera point (x, y, z) lands
// at pixel (W/2 + s*x/z, H/2 - s*y/z) with s = min(W, H).
struct Camera {
    // Unit axes of the camera, with w and h the screen size and s the scale of the projection.
    Vec3d eye, right, up, forward;
    double w, h, s;
};

Vec3d unit(const Vec3d& a) {
    const double l = std::sqrt(dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// Up is +z minus its part along forward, normalised; looking along (1, 0, 0), up is (0, 0, 1) as
// is.
Camera cameraFor(const ViewerState& st, double w, double h) {
    Camera c;
    c.eye = st.pose.eye;
    c.forward = unit(sub(st.pose.target, st.pose.eye));
    const Vec3d z{0, 0, 1};
    c.up = unit(sub(z, {c.forward.x * dot(z, c.forward), c.forward.y * dot(z, c.forward),
                        c.forward.z * dot(z, c.forward)}));
    c.right = cross(c.up, c.forward);
    c.w = w;
    c.h = h;
    c.s = std::min(w, h);
    return c;
}

struct Pixel {
    double x, y, depth;
};

// Depth is the distance along forward; with a 1024x768 screen, s = 768, and camera point (1, 0, 2)
// lands at x = 512 + 768 * 1 / 2 = 896.
Pixel project(const Camera& c, const VertexEntry& v) {
    const Vec3d d = sub({v.x, v.y, v.z}, c.eye);
    const double x = dot(d, c.right), y = dot(d, c.up), z = dot(d, c.forward);
    return {c.w / 2 + c.s * x / z, c.h / 2 - c.s * y / z, z};
}

// One mesh as the callback saw it, its vertex and face tables copied then, apart from the tables
// of meshes read later.
struct DemoMesh {
    SceneMeshInfo info;
    std::string name;
    std::vector<VertexEntry> vertices; // whole mesh
    // Face data: each face is a count followed by that many vertex indices, the list ending at a
    // count of 0.
    std::vector<std::uint32_t> words;
};

struct DemoRead {
    std::unique_ptr<ViewerState> state = std::make_unique<ViewerState>();
    std::vector<DemoMesh> meshes;
};

// Written and read on the first call alone; failures inside show up in whichever test calls first,
// and later tests reuse what was read.
const DemoRead& demo() {
    static const DemoRead d = [] {
        DemoRead r;
        std::string error;
        EXPECT_TRUE(writeGeneratedScene(testTempDir() + "/demo", makeDemoScene(), error)) << error;
        SceneReader reader;
        EXPECT_TRUE(openSceneFile(reader, (testTempDir() + "/demo/trans.dat").c_str()));
        SceneProgress p;
        const SceneRead res = readSceneMeshes(reader, *r.state, p, [&](const SceneMeshInfo& i) {
            const ViewerState& s = *r.state;
            r.meshes.push_back({i,
                                i.textureName ? i.textureName : "",
                                {s.VertexTable, s.VertexTable + s.meshVertexCount},
                                {s.FaceDataTable, s.FaceDataTable + s.meshFaceDataCount}});
        });
        EXPECT_EQ(res, SceneRead::ok) << reader.error.message;
        return r;
    }();
    return d;
}

// Steps from one count word to the next by count + 1, stopping at a 0 count or the end. Words
// 3,0,1,2, 3,0,2,3, 0 give faces {0,1,2} and {0,2,3}.
template <class Fn> void forEachFace(const DemoMesh& m, Fn fn) {
    for (std::size_t i = 0; i < m.words.size() && m.words[i] != 0; i += m.words[i] + 1)
        fn(std::vector<std::uint32_t>(m.words.begin() + i + 1,
                                      m.words.begin() + i + 1 + m.words[i]));
}

TEST(DemoScene, UsesEveryRecordKindAndRule) {
    const DemoRead& d = demo();
    const ViewerState& s = *d.state;
    EXPECT_GT(s.ambientLevel, 0);
    EXPECT_GT(s.directionalLevel, 0);
    EXPECT_GT(s.pointLevel, 0);
    EXPECT_GT(s.spotLevel, 0);
    EXPECT_EQ(s.renderMode, 1);
    // Each flag must be set by some mesh: textured meshes of 4, 8 and at least 20 vertices, and a
    // coloured mesh with a channel at 255 and one between 0 and 255.
    bool four = false, eight = false, large = false, fullChannel = false, mixed = false;
    for (const DemoMesh& m : d.meshes) {
        const std::size_t n = m.vertices.size();
        if (m.info.kind == MeshKind::textured) {
            four |= n == 4;
            eight |= n == 8;
            large |= n >= 20;
        } else {
            const std::uint32_t w = m.info.colourWord;
            for (int ch = 0; ch < 3; ++ch) {
                // Channel ch is byte ch of the colour word, from the low byte up.
                const std::uint32_t c = (w >> (8 * ch)) & 0xFF;
                fullChannel |= c == 255;
                mixed |= c != 0 && c != 255;
            }
        }
        // Every face list is complete and names only the mesh's own vertices.
        const FaceDataSummary f =
            summarizeFaceData(m.words.data(), static_cast<std::int32_t>(m.words.size()));
        EXPECT_TRUE(f.terminated) << m.info.offset;
        EXPECT_LT(f.maxIndex, n) << m.info.offset;
        EXPECT_GT(f.faces, 0u) << m.info.offset;
    }
    // The flags are only checked together, after every mesh.
    EXPECT_TRUE(four && eight && large && fullChannel && mixed);
}

TEST(DemoScene, LargeTexturedMeshCarriesCoordinatesFourEntriesOn) {
    const DemoRead& d = demo();
    const auto it = std::find_if(d.meshes.begin(), d.meshes.end(), [](const DemoMesh& m) {
        return m.info.kind == MeshKind::textured && m.vertices.size() >= 20;
    });
    ASSERT_NE(it, d.meshes.end());
    const DemoMesh& m = *it;
    // 299996 is 300000 less the offset of 4 below, the entry limit the sphere test holds each mesh
    // to.
    EXPECT_LE(m.vertices.size(), 299996u);
    // Every vertex a face uses gets (u, v) in 0..1 from entry j + 4, inside the
    // mesh; the coordinates span the whole texture.
    float umin = 1, umax = 0, vmin = 1, vmax = 0;
    forEachFace(m, [&](const std::vector<std::uint32_t>& f) {
        for (std::uint32_t j : f) {
            // The (u, v) of vertex j sits in the x and y of entry j + 4 of the same mesh.
            ASSERT_LT(j + 4, m.vertices.size());
            const VertexEntry& uv = m.vertices[j + 4];
            EXPECT_TRUE(uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1) << j;
            umin = std::min(umin, uv.x), umax = std::max(umax, uv.x);
            vmin = std::min(vmin, uv.y), vmax = std::max(vmax, uv.y);
        }
    });
    // Exact bounds: some used vertex must sit on each edge of the texture.
    EXPECT_EQ(umin, 0.0f);
    EXPECT_EQ(umax, 1.0f);
    EXPECT_EQ(vmin, 0.0f);
    EXPECT_EQ(vmax, 1.0f);
}

// Seen from the camera, front faces run clockwise on the screen; the visible
// textured quads show their texture upright (vertex 0, texture (0,0), at the
// top left).
TEST(DemoScene, FacesTowardTheCameraRunClockwiseOnTheScreen) {
    const DemoRead& d = demo();
    const Camera cam = cameraFor(*d.state, 1024, 768);
    // The floor is the first mesh read, a quad of 4 vertices.
    const DemoMesh& floor = d.meshes[0];
    ASSERT_EQ(floor.vertices.size(), 4u);
    std::vector<Pixel> px;
    for (const VertexEntry& v : floor.vertices)
        px.push_back(project(cam, v));
    forEachFace(floor, [&](const std::vector<std::uint32_t>& f) {
        // Twice the signed area by the shoelace sum; with y pointing down a positive sum runs
        // clockwise, as (0,0), (1,0), (1,1) gives 1.
        double area = 0;
        for (std::size_t k = 0; k < f.size(); ++k) {
            const Pixel& a = px[f[k]];
            const Pixel& b = px[f[(k + 1) % f.size()]];
            area += a.x * b.y - b.x * a.y;
        }
        EXPECT_GT(area, 0) << "clockwise with y down";
    });
    // Vertex 0 is the floor's far left corner, vertex 2 its near right one.
    EXPECT_LT(px[0].x, px[1].x);
    // Vertex 0 is higher on the screen than vertex 3, so farther away.
    EXPECT_LT(px[0].y, px[3].y);
    EXPECT_GT(px[2].x, px[3].x);

    // Closed solids: every face's normal points away from the solid's centre.
    for (const DemoMesh& m : d.meshes) {
        if (m.vertices.size() >= 20 && m.info.kind == MeshKind::textured)
            continue; // the open panel
        if (&m == &floor)
            continue;
        // Centre as the mean of every vertex entry of the mesh.
        Vec3d c{};
        for (const VertexEntry& v : m.vertices) {
            c.x += v.x / m.vertices.size();
            c.y += v.y / m.vertices.size();
            c.z += v.z / m.vertices.size();
        }
        forEachFace(m, [&](const std::vector<std::uint32_t>& f) {
            const auto at = [&](std::uint32_t i) {
                return Vec3d{m.vertices[i].x, m.vertices[i].y, m.vertices[i].z};
            };
            // Normal from the face's first three vertices alone.
            const Vec3d n = cross(sub(at(f[1]), at(f[0])), sub(at(f[2]), at(f[0])));
            // Positive dot with the way from the centre to the face means the normal points
            // outward.
            EXPECT_GT(dot(n, sub(at(f[0]), c)), 0) << "mesh at " << m.info.offset;
        });
    }
}

TEST(DemoScene, ObjectsStandInFrontOfTheCameraAndFillTheView) {
    const DemoRead& d = demo();
    const Camera cam = cameraFor(*d.state, 1024, 768);
    double xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9;
    // Index 0 is the floor, so it is skipped.
    for (std::size_t i = 1; i < d.meshes.size(); ++i) { // all but the floor
        const DemoMesh& m = d.meshes[i];
        forEachFace(m, [&](const std::vector<std::uint32_t>& f) {
            for (std::uint32_t j : f) {
                const Pixel p = project(cam, m.vertices[j]);
                // Depth along forward, not the distance to the eye.
                EXPECT_GT(p.depth, 1.0) << "beyond the front clip";
                EXPECT_LT(p.depth, 5000.0);
                xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
                ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
            }
        });
    }
    EXPECT_GE(xmin, 0);
    EXPECT_LE(xmax, 1024);
    EXPECT_GE(ymin, 0);
    EXPECT_LE(ymax, 768);
    // The used vertices must span more than 614.4 of 1024 pixels across and more than 384 of 768
    // down.
    EXPECT_GT(xmax - xmin, 0.6 * 1024) << "the scene fills the width";
    EXPECT_GT(ymax - ymin, 0.5 * 768);
}

TEST(DemoScene, TexturesNamedInTheFileExistAndLoad) {
    const DemoRead& d = demo();
    for (const DemoMesh& m : d.meshes) {
        if (m.info.kind != MeshKind::textured)
            continue;
        // Texture names are relative to the scene folder; a null image means the file is missing
        // or Qt cannot read it.
        QImage img(QString::fromStdString(testTempDir() + "/demo/" + m.name));
        EXPECT_FALSE(img.isNull()) << m.name;
        EXPECT_GE(img.width(), 64) << m.name;
    }
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty string, which the test below counts as a failure.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoScene, OutputIsDeterministic) {
    std::string error;
    const GeneratedScene g = makeDemoScene();
    ASSERT_TRUE(writeGeneratedScene(testTempDir() + "/demo-a", g, error)) << error;
    ASSERT_TRUE(writeGeneratedScene(testTempDir() + "/demo-b", makeDemoScene(), error)) << error;
    // Two scenes generated separately must give the same bytes for the scene file and each
    // texture.
    for (const std::string name :
         {"trans.dat", "floor.bmp", "panel.bmp", "crate.bmp", "marble.bmp"}) {
        const std::string a = slurp(testTempDir() + "/demo-a/" + name);
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_EQ(a, slurp(testTempDir() + "/demo-b/" + name)) << name;
    }
}

TEST(SphereScene, HoldsOneColouredSphereOfAboutNTriangles) {
    const GeneratedScene g = makeSphereScene(5000);
    ASSERT_TRUE(g.scene.texturedMeshes.empty());
    ASSERT_EQ(g.scene.colouredMeshes.size(), 1u);
    const SceneMeshData& m = g.scene.colouredMeshes[0];
    const FaceDataSummary s =
        summarizeFaceData(m.faceData.data(), static_cast<std::int32_t>(m.faceData.size()));
    // The triangle count may miss the asked-for 5000 by up to 500.
    EXPECT_NEAR(double(s.faces), 5000.0, 500.0);
    EXPECT_TRUE(s.terminated);
    EXPECT_TRUE(g.textures.empty());
}

// Past one mesh's tables the sphere takes as many meshes as it needs, each
// within the tables, and the viewer's reader takes the file whole.
TEST(SphereScene, ALargeSphereIsSplitIntoMeshesThatFitTheTables) {
    // Counts just at and just past the limit of one mesh, and far past it.
    for (long long n : {maxSphereTriangles(), maxSphereTriangles() + 5000, 100000LL, 1000000LL}) {
        const GeneratedScene g = makeSphereScene(n);
        std::int64_t faces = 0;
        for (const SceneMeshData& m : g.scene.colouredMeshes) {
            // Each mesh keeps face data and vertices within 300000 entries.
            EXPECT_LE(m.faceData.size(), 300000u) << n;
            EXPECT_LE(m.vertices.size(), 300000u) << n;
            const FaceDataSummary s =
                summarizeFaceData(m.faceData.data(), static_cast<std::int32_t>(m.faceData.size()));
            EXPECT_TRUE(s.terminated);
            faces += s.faces;
        }
        EXPECT_NEAR(double(faces), double(n), 0.02 * double(n)) << n;
        const std::size_t meshes = g.scene.colouredMeshes.size();
        // One mesh exactly when n fits in one.
        EXPECT_EQ(meshes == 1, n <= maxSphereTriangles()) << n << ": " << meshes << " meshes";
        // Only the 100000 case is written and read back, which keeps the test quick.
        if (n != 100000)
            continue;
        const std::string dir = testTempDir() + "/sphere-100000";
        std::string error;
        ASSERT_TRUE(writeGeneratedScene(dir, g, error)) << error;
        auto state = std::make_unique<ViewerState>();
        SceneReader reader;
        ASSERT_TRUE(openSceneFile(reader, (dir + "/trans.dat").c_str()));
        SceneProgress p;
        std::size_t read = 0;
        EXPECT_EQ(readSceneMeshes(reader, *state, p, [&](const SceneMeshInfo&) { ++read; }),
                  SceneRead::ok)
            << reader.error.message;
        // The reader calls back once per mesh, so the counts must agree.
        EXPECT_EQ(read, meshes);
    }
}

} // namespace

namespace {

TEST(EdgeScenes, EachFileIsReadOrRefusedAsItsNameSays) {
    const std::string dir = testTempDir() + "/edges";
    std::string error;
    ASSERT_TRUE(writeEdgeScenes(dir, error)) << error;
    const std::vector<EdgeSceneFile> files = makeEdgeScenes();
    ASSERT_GE(files.size(), 10u);
    for (const EdgeSceneFile& f : files) {
        auto state = std::make_unique<ViewerState>();
        SceneReader reader;
        ASSERT_TRUE(openSceneFile(reader, (dir + "/" + f.fileName).c_str())) << f.fileName;
        // The size the reader takes must be the generated file's length.
        EXPECT_EQ(reader.fileSize, f.bytes.size()) << f.fileName;
        SceneProgress p;
        const SceneRead r = readSceneMeshes(reader, *state, p, [](const SceneMeshInfo&) {});
        // Read without error exactly when the file is marked well formed.
        EXPECT_EQ(r == SceneRead::ok, f.wellFormed) << f.fileName << ": " << reader.error.message;
    }
}

} // namespace
