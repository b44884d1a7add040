// The picture of a moving view: the coarse copy of the scene (simplified meshes), how faithful
// its picture is to the full one on a wall of spheres and on a model imported by scenetool,
// the switch between the two as the view moves and rests, and the copy's own rules (small meshes
// kept whole, textures and their coordinates carried over, bad coordinates left alone, a
// cancelled build).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/retained/testing.h"
#include "tests/support/picture_difference.h"
#include "tests/viewer/viewer_test_scenes.h"
#include "viewer/coarse_level.h"
#include "viewer/context_build.h"
#include "viewer/navigation.h"
#include "viewer/scene_assembly.h"
#include "viewer/view_motion.h"

namespace rt = retained::testing;

namespace {

const std::string& wallScene() {
    static const std::string path = wallSceneDir() + "/trans.dat";
    return path;
}

// A bumpy ball of about 400,000 triangles written as a binary PLY model and imported with
// scenetool import, as a user would bring a model in.
const std::string& importedScene() {
    static const std::string path = [] {
        const std::string dir = sceneFolder("imported");
        const int stacks = 320, slices = 640;
        std::string body;
        const auto put = [&body](const void* bytes, std::size_t n) {
            body.append(static_cast<const char*>(bytes), n);
        };
        for (int i = 0; i <= stacks; ++i) {
            const double theta = M_PI * i / stacks;
            for (int j = 0; j < slices; ++j) {
                const double phi = 2 * M_PI * j / slices;
                const double r = 1.0 + 0.08 * std::sin(5 * theta) * std::cos(7 * phi);
                const float xyz[3] = {static_cast<float>(r * std::sin(theta) * std::cos(phi)),
                                      static_cast<float>(r * std::cos(theta)),
                                      static_cast<float>(r * std::sin(theta) * std::sin(phi))};
                put(xyz, sizeof xyz);
            }
        }
        const auto at = [&](int i, int j) { return i * slices + (j % slices); };
        long faces = 0;
        for (int i = 0; i < stacks; ++i)
            for (int j = 0; j < slices; ++j) {
                // Counter-clockwise seen from outside (y up, right-handed).
                const std::int32_t tris[2][3] = {{at(i, j), at(i, j + 1), at(i + 1, j)},
                                                 {at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)}};
                for (const auto& t : tris) {
                    const unsigned char three = 3;
                    put(&three, 1);
                    put(t, sizeof t);
                    ++faces;
                }
            }
        const std::string header =
            "ply\nformat binary_little_endian 1.0\nelement vertex " +
            std::to_string((stacks + 1) * slices) +
            "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
            std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
        const std::string model = writeTempFile("imported/ball.ply", header + body);
        const std::string cmd =
            std::string(SCENETOOL_PATH) + " import " + model + " -o " + dir + " --force --quiet";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return dir + "/trans.dat";
    }();
    return path;
}

std::vector<std::uint32_t> drawn(ViewerState& s) {
    drawFrame(s);
    const std::uint32_t* p = s.rmDevice->GetPixels();
    return {p, p + static_cast<std::size_t>(s.rmDevice->GetStrideBytes() / 4) *
                       s.rmDevice->GetHeight()};
}

struct MovingCase {
    const char* name;
    const std::string& (*scene)();
    int width, height;
    std::vector<WPARAM> keys; // the view's moves before the pictures
};

class MovingPictureTest : public ::testing::TestWithParam<MovingCase> {
  protected:
    void SetUp() override { liveBefore = rt::liveObjectCount(); }
    void TearDown() override {
        releaseRenderContext(*state);
        EXPECT_EQ(rt::liveObjectCount(), liveBefore) << "engine objects outlived the release";
    }
    std::unique_ptr<ViewerState> state = std::make_unique<ViewerState>();
    std::size_t liveBefore = 0;
};

// The coarse picture differs from the full one in at most 5 % of the pixels the model covers
// (a pixel differs when a channel is more than 8 levels off) and shows no cracks (the imported
// model comes in several meshes whose seams must stay closed), while the copy has at most half
// the triangles; once the view rests the full picture is back, bit for bit.
TEST_P(MovingPictureTest, CoarsePictureIsFaithfulAndTheFullOneComesBack) {
    const MovingCase& c = GetParam();
    ViewerState& s = *state;
    SceneReadError load;
    ASSERT_EQ(buildOffscreenContext(s, c.width, c.height, c.scene().c_str(), &load), nullptr)
        << load.message;
    for (WPARAM key : c.keys)
        applyNavigationKey(s, key);
    const std::vector<std::uint32_t> full = drawn(s);
    EXPECT_EQ(s.coarseOnScreen, 0);

    ASSERT_TRUE(buildCoarseLevelNow(s));
    const std::uint64_t fullTriangles = countTriangles(collectMeshes(s.meshRootA));
    const std::uint64_t coarseTriangles = countTriangles(collectMeshes(s.meshRootCoarse));
    EXPECT_LE(coarseTriangles * 2, fullTriangles);
    EXPECT_GT(coarseTriangles, 0u);

    noteViewMoving(s, 1000);
    const std::vector<std::uint32_t> moving = drawn(s);
    EXPECT_EQ(s.coarseOnScreen, 1);
    const PictureDifference d = comparePictures(full.data(), moving.data(), c.width, c.height,
                                                s.rmDevice->GetStrideBytes(), 0, 8);
    EXPECT_GT(d.covered, c.width * c.height / 8) << "the model is in view";
    EXPECT_LE(d.share(), 0.05) << d.differing << " of " << d.covered << " pixels differ";
    EXPECT_EQ(d.holes, 0) << "the coarse surface has cracks";
    EXPECT_NE(full, moving) << "the moving picture is the coarse copy's";

    EXPECT_FALSE(viewComesToRest(s, 1000 + kRestMs - 1));
    EXPECT_TRUE(viewComesToRest(s, 1000 + kRestMs));
    EXPECT_TRUE(drawn(s) == full);
    EXPECT_EQ(s.coarseOnScreen, 0);
}

const MovingCase kMovingCases[] = {
    {"WallAsWritten", wallScene, 384, 216, {}},
    {"WallCloserAndTurned",
     wallScene,
     384,
     216,
     {kKeyUp, kKeyUp, kKeyUp, kKeyUp, kKeyUp, kKeyLeft}},
    {"ImportedModel", importedScene, 320, 240, {}},
    {"ImportedModelClose", importedScene, 320, 240, std::vector<WPARAM>(40, kKeyUp)},
};
INSTANTIATE_TEST_SUITE_P(Views, MovingPictureTest, ::testing::ValuesIn(kMovingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Motion and rest: the timer ends the motion kRestMs after the last move, and asks for a paint
// only when the coarse picture is on screen.
TEST(ViewMotionTest, RestComesAfterTheQuietTimeAndAsksForAPaintOnlyOverACoarsePicture) {
    struct Case {
        bool moved;
        std::int32_t coarseOnScreen;
        std::int64_t quietMs;
        bool paint;       // what viewComesToRest answers
        bool stillMoving; // viewMoving afterwards
    };
    const Case cases[] = {
        {true, 1, 0, false, true},
        {true, 1, kRestMs - 1, false, true},
        {true, 1, kRestMs, true, false},
        {true, 0, kRestMs, false, false},
        {false, 1, kRestMs * 10, false, false},
    };
    for (const Case& c : cases) {
        auto s = std::make_unique<ViewerState>();
        if (c.moved)
            noteViewMoving(*s, 5000);
        s->coarseOnScreen = c.coarseOnScreen;
        EXPECT_EQ(viewComesToRest(*s, 5000 + c.quietMs), c.paint) << c.quietMs;
        EXPECT_EQ(s->viewMoving != 0, c.stillMoving) << c.quietMs;
    }
    // A later move starts the quiet time again.
    auto s = std::make_unique<ViewerState>();
    noteViewMoving(*s, 0);
    noteViewMoving(*s, kRestMs - 10);
    s->coarseOnScreen = 1;
    EXPECT_FALSE(viewComesToRest(*s, kRestMs));
    EXPECT_TRUE(viewComesToRest(*s, 2 * kRestMs - 10));
}

// Meshes made in the test on a bare engine root.
class CoarseMeshTest : public ::testing::Test {
  protected:
    void SetUp() override {
        liveBefore = rt::liveObjectCount();
        ASSERT_EQ(Direct3DRMCreate(&rm), D3DRM_OK);
    }
    void TearDown() override {
        for (IDirect3DRMMeshBuilder* m : meshes)
            m->Release();
        if (rm)
            rm->Release();
        EXPECT_EQ(rt::liveObjectCount(), liveBefore);
    }
    // A square grid of n x n quads (two triangles each) in the plane z = 0 bent by `bend`,
    // texture coordinates from x and y when textured.
    IDirect3DRMMeshBuilder* grid(int n, double bend, bool textured) {
        std::vector<D3DVECTOR> v;
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x) {
                const double fx = static_cast<double>(x) / n, fy = static_cast<double>(y) / n;
                v.push_back({static_cast<float>(fx), static_cast<float>(fy),
                             static_cast<float>(bend * std::sin(3 * fx) * std::cos(2 * fy))});
            }
        std::vector<DWORD> faces;
        const auto at = [n](int x, int y) { return static_cast<DWORD>(y * (n + 1) + x); };
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                faces.insert(faces.end(),
                             {4, at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
        IDirect3DRMMeshBuilder* mesh = nullptr;
        EXPECT_EQ(rm->CreateMeshBuilder(&mesh), D3DRM_OK);
        EXPECT_EQ(mesh->AddFaces(static_cast<DWORD>(v.size()), v.data(), 0, nullptr, faces.data(),
                                 static_cast<DWORD>(faces.size()), nullptr),
                  D3DRM_OK);
        mesh->SetColor(0xFF3366CC);
        if (textured)
            for (std::size_t i = 0; i < v.size(); ++i)
                mesh->SetTextureCoordinates(static_cast<DWORD>(i), v[i].x, 1 - v[i].y);
        meshes.push_back(mesh);
        return mesh;
    }
    IDirect3DRM* rm = nullptr;
    std::vector<IDirect3DRMMeshBuilder*> meshes;
    std::size_t liveBefore = 0;
};

TEST_F(CoarseMeshTest, SmallMeshesAndMeshesWithBadCoordinatesAreKeptWhole) {
    IDirect3DRMMeshBuilder* small = grid(6, 0.0, false); // 72 triangles
    IDirect3DRMMeshBuilder* broken = grid(40, 0.0, false);
    D3DRMMESHGEOMETRY g{};
    ASSERT_EQ(broken->GetGeometry(&g), D3DRM_OK);
    // A coordinate beyond the floats: the mesh as the engine holds it, changed after the fact
    // the way a forged file could have given it.
    const_cast<D3DVALUE*>(g.positions)[7] = std::nanf("");
    const CoarseLevelOptions options;
    for (IDirect3DRMMeshBuilder* m : {small, broken}) {
        const CoarseMesh c = simplifyMesh(m, 1.0f, options);
        EXPECT_EQ(c.whole, m);
        EXPECT_TRUE(c.vertices.empty() && c.faceData.empty());
    }
    IDirect3DRMFrame* frame = makeCoarseFrame(rm, {simplifyMesh(small, 1.0f, options)});
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->GetVisualCount(), 1u);
    EXPECT_EQ(frame->GetVisual(0), small); // shared, not copied
    frame->Release();
}

// A flat textured grid folds down to a few triangles; every vertex kept is one of the mesh's own,
// with its own texture coordinates, and the mesh's colour and texture go with it.
TEST_F(CoarseMeshTest, TexturedMeshKeepsItsVerticesCoordinatesColourAndTexture) {
    IDirect3DRMMeshBuilder* mesh = grid(60, 0.0, true);
    IDirect3DRMTexture* texture = nullptr;
    const std::uint32_t pixels[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    ASSERT_EQ(rt::createTexture(rm, 2, 2, pixels, &texture), D3DRM_OK);
    ASSERT_EQ(mesh->SetTexture(texture), D3DRM_OK);
    texture->Release();
    D3DRMMESHGEOMETRY g{};
    ASSERT_EQ(mesh->GetGeometry(&g), D3DRM_OK);

    const CoarseMesh c = simplifyMesh(mesh, 1.0f, CoarseLevelOptions{});
    ASSERT_EQ(c.whole, nullptr);
    EXPECT_LT(c.faceData.size() / 4, g.triangleCount / 10);
    EXPECT_EQ(c.colour, 0xFF3366CCu);
    EXPECT_EQ(c.texture, texture);
    ASSERT_EQ(c.u.size(), c.vertices.size());
    for (std::size_t i = 0; i < c.vertices.size(); ++i) {
        bool found = false;
        for (std::size_t k = 0; k < g.vertexCount && !found; ++k)
            found = g.positions[3 * k] == c.vertices[i].x &&
                    g.positions[3 * k + 1] == c.vertices[i].y &&
                    g.positions[3 * k + 2] == c.vertices[i].z && g.u[k] == c.u[i] &&
                    g.v[k] == c.v[i];
        EXPECT_TRUE(found) << "vertex " << i;
    }
    for (std::size_t w = 0; w < c.faceData.size(); w += 4) {
        EXPECT_EQ(c.faceData[w], 3u);
        for (int k = 1; k <= 3; ++k)
            EXPECT_LT(c.faceData[w + k], c.vertices.size());
    }

    IDirect3DRMFrame* frame = makeCoarseFrame(rm, {c}); // a copy of c: c stays for the checks
    ASSERT_NE(frame, nullptr);
    D3DRMMESHGEOMETRY made{};
    ASSERT_EQ(frame->GetVisual(0)->GetGeometry(&made), D3DRM_OK);
    EXPECT_EQ(made.triangleCount, c.faceData.size() / 4);
    EXPECT_EQ(made.texture, texture);
    ASSERT_NE(made.u, nullptr);
    EXPECT_EQ(made.u[made.vertexCount - 1], c.u.back());
    frame->Release();
}

// A bent grid is simplified only as far as the error allows: a tighter bound keeps more.
TEST_F(CoarseMeshTest, TheErrorBoundLimitsTheSimplification) {
    IDirect3DRMMeshBuilder* mesh = grid(80, 0.3, false);
    CoarseLevelOptions loose, tight;
    loose.maxError = 1e-2f;
    tight.maxError = 1e-4f;
    const std::size_t looseTriangles = simplifyMesh(mesh, 1.0f, loose).faceData.size() / 4;
    const CoarseMesh t = simplifyMesh(mesh, 1.0f, tight);
    const std::size_t tightTriangles = t.whole ? 80 * 80 * 2 : t.faceData.size() / 4;
    EXPECT_GT(looseTriangles, 0u);
    EXPECT_LT(looseTriangles * 3, tightTriangles);
}

TEST_F(CoarseMeshTest, ACancelledBuildStopsBeforeTheNextMesh) {
    const std::vector<IDirect3DRMMeshBuilder*> list{grid(30, 0.2, false), grid(30, 0.1, false)};
    std::vector<CoarseMesh> out;
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(simplifyMeshes(list, CoarseLevelOptions{}, cancelled, out));
    EXPECT_TRUE(out.empty());
    const std::atomic<bool> running{false};
    EXPECT_TRUE(simplifyMeshes(list, CoarseLevelOptions{}, running, out));
    EXPECT_EQ(out.size(), 2u);
}

} // namespace
