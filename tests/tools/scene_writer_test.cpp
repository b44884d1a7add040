/*
 * Checks that the scene writer makes files the viewer's reader loads back unchanged, and that the
 * shape generators build well-formed meshes wound outward. A sample scene full of edge values is
 * written to a file and read with readSceneMeshes. Header doubles are then compared bit for bit,
 * vertices against their single-precision values and face words exactly. A second test compares
 * the writer's bytes with the SceneBytes builder, which shows the layout: x components negated,
 * textured records before coloured ones. Refused scenes must leave the output empty. The shape
 * tests walk face lists checked by summarizeFaceData and test winding with cross products about
 * each solid's centre.
 */
#include "scenefile/scene_writer.h"
#include "tools/scenegen/scene_shapes.h"

#include "tests/viewer/scene_bytes.h"
#include "viewer/scene_file.h"
#include "viewer/scene_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

namespace {

// Compares bit patterns, so a NaN matches only the same NaN bits and -0.0 does not match 0.0; ==
// would fail on the first and pass the second.
bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// One mesh as the read callback reported it; the tables are copied out while the callback runs, so
// each record keeps that mesh's own data.
struct ReadMesh {
    SceneMeshInfo info;
    std::string name;
    std::vector<VertexEntry> vertices;
    std::vector<std::uint32_t> words;
};

// Seed 7 gives the same coordinates and face words on every run. The face words are arbitrary
// numbers, not valid faces: the round trip only needs them back unchanged.
SceneData sampleScene() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-1000.0, 1000.0);
    auto mesh = [&](std::size_t n, std::size_t m) {
        SceneMeshData d;
        for (std::size_t i = 0; i < n; ++i)
            d.vertices.push_back({coord(rng), coord(rng), coord(rng)});
        for (std::size_t j = 0; j < m; ++j)
            d.faceData.push_back(static_cast<std::uint32_t>(rng()));
        return d;
    };
    SceneData s;
    // Header values with awkward bit patterns: a repeating fraction, negative zero, a subnormal
    // (1e-310), an infinity and a NaN; sameBits tells each of them apart.
    s.eye = {1.0 / 3.0, -40.0, -0.0};
    s.target = {-7.5, 1e-310, 2.0};
    s.lightPos = {std::numeric_limits<double>::infinity(), 3.0, 4.0};
    s.lightTarget = {5.0, std::nan(""), 6.0};
    s.ambientLevel = 0.1;
    s.directionalLevel = 0.2;
    s.pointLevel = 0.3;
    s.spotLevel = 0.4;
    s.moveStep = 2.5;
    // A negative render mode must be written and read back as it is.
    s.renderMode = -1;
    // The last textured mesh and the second coloured mesh have no vertices and no words, so empty
    // records are covered too.
    s.texturedMeshes = {mesh(4, 6), mesh(8, 31), mesh(25, 60), mesh(0, 0)};
    s.texturedMeshes[0].textureName = "floor.bmp";
    // 100 bytes is the longest name the writer accepts; 101 is refused in the refusal test below.
    s.texturedMeshes[1].textureName = std::string(100, 'x');
    // A multi-byte non-ASCII name and an empty name must both come back byte for byte.
    s.texturedMeshes[2].textureName = "\xEC\x9E\x90.bmp";
    s.texturedMeshes[3].textureName = "";
    // 40000 vertices and 70000 face words make a large record that stays under the 300000 limits
    // tested below.
    s.colouredMeshes = {mesh(3, 5), mesh(0, 0), mesh(40000, 70000)};
    s.colouredMeshes[0].colourWord = 0xFF0000FF;
    s.colouredMeshes[2].colourWord = 0x00804020;
    return s;
}

TEST(SceneWriter, RoundTripThroughTheReader) {
    const SceneData scene = sampleScene();
    std::string error;
    const std::string path = testTempDir() + "/roundtrip.dat";
    ASSERT_TRUE(writeSceneFile(path, scene, error)) << error;

    auto state = std::make_unique<ViewerState>();
    SceneReader reader;
    ASSERT_TRUE(openSceneFile(reader, path.c_str()));
    SceneProgress progress;
    std::vector<ReadMesh> meshes;
    // The checks below expect one callback per mesh, all textured meshes first and then the
    // coloured ones.
    const SceneRead r = readSceneMeshes(reader, *state, progress, [&](const SceneMeshInfo& info) {
        meshes.push_back({info,
                          info.textureName ? info.textureName : "",
                          {state->VertexTable, state->VertexTable + state->meshVertexCount},
                          {state->FaceDataTable, state->FaceDataTable + state->meshFaceDataCount}});
    });
    ASSERT_EQ(r, SceneRead::ok) << reader.error.message;

    const Vec3d* want[4] = {&scene.eye, &scene.target, &scene.lightPos, &scene.lightTarget};
    const Vec3d* got[4] = {&state->pose.eye, &state->pose.target, &state->pose.lightPos,
                           &state->pose.lightTarget};
    // Both arrays list the pose in the same order: eye, target, light position, light aim.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(sameBits(want[i]->x, got[i]->x)) << i;
        EXPECT_TRUE(sameBits(want[i]->y, got[i]->y)) << i;
        EXPECT_TRUE(sameBits(want[i]->z, got[i]->z)) << i;
    }
    EXPECT_EQ(state->ambientLevel, scene.ambientLevel);
    EXPECT_EQ(state->spotLevel, scene.spotLevel);
    EXPECT_EQ(state->moveStep, scene.moveStep);
    EXPECT_EQ(state->renderMode, scene.renderMode);
    // progress reports the textured mesh count that the file declares.
    EXPECT_EQ(progress.texturedMeshCount, scene.texturedMeshes.size());

    ASSERT_EQ(meshes.size(), scene.texturedMeshes.size() + scene.colouredMeshes.size());
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        // Textured meshes come back first, so index i maps into the textured list below its size
        // and into the coloured list after it.
        const bool textured = i < scene.texturedMeshes.size();
        const SceneMeshData& src = textured ? scene.texturedMeshes[i]
                                            : scene.colouredMeshes[i - scene.texturedMeshes.size()];
        const ReadMesh& m = meshes[i];
        EXPECT_EQ(m.info.kind, textured ? MeshKind::textured : MeshKind::coloured) << i;
        if (textured)
            EXPECT_EQ(m.name, src.textureName) << i;
        else
            EXPECT_EQ(m.info.colourWord, src.colourWord) << i;
        ASSERT_EQ(m.vertices.size(), src.vertices.size()) << i;
        int bad = 0;
        for (std::size_t k = 0; k < src.vertices.size(); ++k) {
            // Vertices come back in single precision, so each is compared with the float nearest
            // to the double that was written.
            bad += m.vertices[k].x != static_cast<float>(src.vertices[k].x);
            bad += m.vertices[k].y != static_cast<float>(src.vertices[k].y);
            bad += m.vertices[k].z != static_cast<float>(src.vertices[k].z);
        }
        EXPECT_EQ(bad, 0) << "mesh " << i;
        // Face words are compared whole, including the random ones that form no valid faces.
        EXPECT_EQ(m.words, src.faceData) << i;
    }
}

TEST(SceneWriter, WritesTheLayoutFieldByField) {
    // Cross-check against the independent byte builder the reader tests use.
    SceneData s;
    // Fields left unset keep their defaults, which appear as zeros in the expected header.
    s.eye = {5, -40, 10};
    s.lightPos = {-3, -5, 20};
    s.moveStep = 1.5;
    s.renderMode = 1;
    SceneMeshData t;
    t.textureName = "a.bmp";
    t.vertices = {{1.5, 2, -4}};
    t.faceData = {0};
    s.texturedMeshes = {t};
    SceneMeshData c;
    c.colourWord = 0x00804020;
    s.colouredMeshes = {c};
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(writeScene(out, s, error)) << error;

    SceneBytes b;
    // In the expected bytes the x components of eye, target, light position and light aim are
    // negated: 5 becomes -5, -3 becomes 3 and a default 0 becomes -0.0. The levels follow with
    // ambient at 0, spot at 3 and move step at 4, then render mode 1 and a textured count of 1.
    b.header({-5, -40, 10, -0.0, 0, 0, 3, -5, 20, -0.0, 0, 0}, {0, 0, 0, 0, 1.5}, 1).u32(1);
    // The vertex x component is negated the same way, so 1.5 becomes -1.5.
    b.name("a.bmp").geometry({{-1.5, 2, -4}}, {0});
    // A coloured record is its colour word followed by its geometry; no coloured count comes
    // before it.
    b.u32(0x00804020).geometry({}, {});
    EXPECT_EQ(out.str(), b.bytes);
}

// One refusal case: a label, an edit that turns the valid base scene invalid, and text the error
// message must contain.
struct InvalidCase {
    const char* label;
    void (*spoil)(SceneData&);
    const char* reason;
};

TEST(SceneWriter, RefusesWhatTheReaderWouldRefuse) {
    // Each edit goes one step past a limit: names of at most 100 bytes with no NUL, at most 299996
    // vertices for textured meshes and 300000 for coloured ones, and at most 300000 face words.
    const InvalidCase cases[] = {
        {"name of 101 bytes",
         [](SceneData& s) { s.texturedMeshes[0].textureName.assign(101, 'a'); }, "longer than 100"},
        {"NUL in name",
         [](SceneData& s) { s.texturedMeshes[0].textureName = std::string("a\0b", 3); }, "NUL"},
        {"textured 299997 vertices",
         [](SceneData& s) { s.texturedMeshes[0].vertices.resize(299997); }, "299996"},
        {"coloured 300001 vertices",
         [](SceneData& s) { s.colouredMeshes[0].vertices.resize(300001); }, "300000 vertices"},
        {"300001 face words", [](SceneData& s) { s.colouredMeshes[0].faceData.resize(300001); },
         "face data"},
    };
    for (const InvalidCase& c : cases) {
        SceneData s;
        // The base scene is valid, with one named textured mesh and one empty coloured mesh, so
        // only the edit can make it fail.
        s.texturedMeshes.resize(1);
        s.texturedMeshes[0].textureName = "ok.bmp";
        s.colouredMeshes.resize(1);
        c.spoil(s);
        std::ostringstream out;
        std::string error;
        EXPECT_FALSE(writeScene(out, s, error)) << c.label;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.label << ": " << error;
        // The scene is checked before any byte is written, so a refused scene leaves the stream
        // empty.
        EXPECT_TRUE(out.str().empty()) << c.label << ": nothing written";
    }
}

TEST(SceneWriter, UnwritablePathIsAnError) {
    std::string error;
    // A missing directory makes file creation fail, and the error names that step.
    EXPECT_FALSE(writeSceneFile(testTempDir() + "/no/such/dir/trans.dat", SceneData{}, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

// ---- Shapes -------------------------------------------------------------------

// Calls fn(face indices) for every face; checks the list is complete.
template <class Fn> void forEachFace(const SceneMeshData& m, Fn fn) {
    // The list must end in a 0 word, use every word and name only existing vertices. A failed
    // ASSERT returns from this helper before the walk, which could otherwise read past the end of
    // an unterminated list.
    const FaceDataSummary s =
        summarizeFaceData(m.faceData.data(), static_cast<std::int32_t>(m.faceData.size()));
    ASSERT_TRUE(s.terminated);
    ASSERT_EQ(s.wordsUsed, static_cast<std::int32_t>(m.faceData.size()));
    ASSERT_LT(s.maxIndex, m.vertices.size());
    // Each face is a count word n followed by n indices, and the next face starts n + 1 words on.
    // For {4, 0, 1, 2, 3, 0} the only face is indices 0 to 3, and the walk stops at word 5.
    for (std::size_t i = 0; m.faceData[i] != 0; i += m.faceData[i] + 1)
        fn(std::vector<std::uint32_t>(m.faceData.begin() + i + 1,
                                      m.faceData.begin() + i + 1 + m.faceData[i]));
}

Vec3d meanOf(const SceneMeshData& m, const std::vector<std::uint32_t>& idx) {
    Vec3d c{};
    for (std::uint32_t i : idx) {
        // Each term is divided by the index count before it is added, so the sum is the mean.
        c.x += m.vertices[i].x / idx.size();
        c.y += m.vertices[i].y / idx.size();
        c.z += m.vertices[i].z / idx.size();
    }
    return c;
}

void expectOutward(const SceneMeshData& m, const Vec3d& centre, const char* label) {
    int faces = 0;
    forEachFace(m, [&](const std::vector<std::uint32_t>& f) {
        ++faces;
        // The normal comes from the first three vertices. If the face is counter-clockwise when
        // seen from outside, the normal points away from the centre and its dot with the
        // centre-to-face vector is positive.
        const Vec3d n =
            cross(sub(m.vertices[f[1]], m.vertices[f[0]]), sub(m.vertices[f[2]], m.vertices[f[0]]));
        EXPECT_GT(dot(n, sub(meanOf(m, f), centre)), 0) << label << " face " << faces;
    });
    // An empty mesh would pass the loop without a single check, so at least one face is required.
    EXPECT_GT(faces, 0) << label;
}

TEST(SceneShapes, ClosedSolidsAreWoundOutward) {
    // Each centre given is a point inside its solid: 2.5 is half of the cylinder's 5, and 0.75 is
    // a quarter of the tetrahedron's 3.
    expectOutward(makeBox({1, 2, 3}, 2, 3, 4), {1, 2, 3}, "box");
    expectOutward(makeTetrahedron({0, 0, 0}, 2, 3), {0, 0, 0.75}, "tetrahedron");
    expectOutward(makeOctahedron({4, 0, 1}, 2, 3), {4, 0, 1}, "octahedron");
    expectOutward(makeCylinder({0, 0, 0}, 1, 5, 12), {0, 0, 2.5}, "cylinder");
    expectOutward(makeSphere({0, 0, 0}, 3, 6, 12), {0, 0, 0}, "sphere");
}

TEST(SceneShapes, SphereSizeFollowsTheTriangleCount) {
    // The requests run from tiny up to the largest allowed sphere, always with twice as many
    // slices as stacks.
    for (long long n : {8LL, 1000LL, 20000LL, maxSphereTriangles()}) {
        const int stacks = sphereStacksForTriangles(n);
        const SceneMeshData m = makeSphere({0, 0, 0}, 1, stacks, 2 * stacks);
        const FaceDataSummary s =
            summarizeFaceData(m.faceData.data(), static_cast<std::int32_t>(m.faceData.size()));
        // The face count must be within 10% of the request, or within 24 faces for small requests.
        EXPECT_NEAR(double(s.faces), double(n), std::max(0.1 * n, 24.0)) << n;
        EXPECT_LE(m.faceData.size(), 300000u) << n;
        EXPECT_LE(m.vertices.size(), 300000u) << n;
    }
    // Taking 16·s·(s−1)+1 as the face-word count for s stacks, the stack count for 2000 triangles
    // past the maximum must already exceed 300000 words.
    const int over = sphereStacksForTriangles(maxSphereTriangles() + 2000);
    EXPECT_GT(16LL * over * (over - 1) + 1, 300000) << "the limit is tight";
}

TEST(SceneShapes, SphereBandsTogetherAreTheWholeSphereWoundOutward) {
    const int stacks = 6, slices = 12;
    const SceneMeshData whole = makeSphere({1, 2, 3}, 2, stacks, slices);
    const auto faces = [](const SceneMeshData& m) {
        return summarizeFaceData(m.faceData.data(), static_cast<std::int32_t>(m.faceData.size()))
            .faces;
    };
    // band ranges | vertices of each part (poles are one vertex, rings 12)
    const std::vector<std::pair<int, int>> splits[] = {
        {{0, 6}},
        {{0, 1}, {1, 5}, {5, 6}},
        {{0, 2}, {2, 3}, {3, 6}},
    };
    // Three ways to cut the 6 stacks into bands; in each, every part must be wound outward and the
    // parts' faces must add up to the whole sphere's.
    for (const auto& split : splits) {
        std::int64_t total = 0;
        for (const auto& [first, end] : split) {
            const SceneMeshData part = makeSphereBands({1, 2, 3}, 2, stacks, slices, first, end);
            expectOutward(part, {1, 2, 3}, "sphere part");
            std::size_t rings = 0;
            // A part for bands first to end holds rings first through end inclusive, and a pole
            // ring is a single vertex: {1, 5} gives 5 × 12 = 60 vertices, and {0, 1} gives 1 + 12
            // = 13.
            for (int k = first; k <= end; ++k)
                rings += (k == 0 || k == stacks) ? 1 : slices;
            EXPECT_EQ(part.vertices.size(), rings) << first << ".." << end;
            for (const Vec3d& v : part.vertices)
                EXPECT_NEAR(std::hypot(v.x - 1, v.y - 2, v.z - 3), 2.0, 1e-9);
            total += faces(part);
        }
        // The summed face counts equal the whole sphere's, so no face is lost or repeated where
        // two bands meet.
        EXPECT_EQ(total, faces(whole)) << split.size() << " parts";
    }
}

TEST(SceneShapes, PanelCarriesTextureCoordinatesFourEntriesOn) {
    const SceneMeshData m = makeCurvedPanel({0, 10, 5}, 20, 10, 2, 5, 3);
    ASSERT_EQ(m.vertices.size(), 32u); // 15 grid points in 4 blocks of 4 + 4 carriers
    for (std::uint32_t g = 0; g < 15; ++g) {
        // panelVertexIndex puts grid point g in an 8-vertex block, and the vertex 4 slots further
        // on carries its texture coordinates in x and y. The grid is 5 columns by 3 rows, so g = 7
        // gives u = 2/4 = 0.5 and v = 1/2 = 0.5.
        const std::uint32_t j = panelVertexIndex(g);
        const double u = (g % 5) / 4.0, v = (g / 5) / 2.0;
        EXPECT_EQ(m.vertices[j + 4].x, u) << g;
        EXPECT_EQ(m.vertices[j + 4].y, v) << g;
    }
    forEachFace(m, [&](const std::vector<std::uint32_t>& f) {
        for (std::uint32_t i : f)
            EXPECT_LT(i % 8, 4u) << "faces use grid points only";
        const Vec3d n =
            cross(sub(m.vertices[f[1]], m.vertices[f[0]]), sub(m.vertices[f[2]], m.vertices[f[0]]));
        // The normal is built the same way as in expectOutward, and its y component must be
        // negative.
        EXPECT_LT(n.y, 0) << "faces the camera on the -y side";
    });
}

} // namespace
