// `scenetool export`: the round trip (export, import, draw at the same size
// and pose) gives the original picture; glTF files pass the Khronos
// validator and carry the camera; scenes the viewer refuses are refused with
// check's words.
#include "tests/models/model_test_support.h"

#include "tools/model/model_mapping.h"
#include "tools/scenegen/generated_scenes.h"
#include "tools/scenegen/scene_shapes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Share of pixels where some channel differs by more than `tolerance`.
double differing(const QImage& a, const QImage& b, int tolerance) {
    // Pictures of different sizes count as wholly different. Returning 1.0 fails both thresholds,
    // and the loop never reads past the smaller image.
    if (a.size() != b.size())
        return 1.0;
    // The count of differing pixels. At 320x240 it can reach at most 76800.
    long long n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // The boolean adds 0 or 1, so a pixel counts once however many channels differ. With
            // tolerance 24, (100,50,0) against (130,50,0) counts, because red differs by 30.
            n += std::abs(qRed(p) - qRed(q)) > tolerance ||
                 std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                 std::abs(qBlue(p) - qBlue(q)) > tolerance;
        }
    // The result is a share in [0, 1]. For example, 1536 differing pixels of a 320x240 picture
    // gives 0.02.
    return static_cast<double>(n) / (static_cast<double>(a.width()) * a.height());
}

// Share of pixels drawn in one picture and not the other (on the background
// colour 0x406080, which no test scene draws).
double silhouetteDifference(const QImage& a, const QImage& b) {
    long long n = 0;
    // Masking off alpha leaves only RGB to compare. A pixel counts as drawn when any channel
    // differs from the background.
    auto drawn = [](QRgb p) { return (p & 0xFFFFFF) != 0x406080; };
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += drawn(a.pixel(x, y)) != drawn(b.pixel(x, y));
    return static_cast<double>(n) / (static_cast<double>(a.width()) * a.height());
}

// Red rises with x (0..252) and green with y (0..248), and blue forms 8x8 checks of 0 or 255.
// Misplaced or flipped texture coordinates therefore change the picture.
void writeTexture(const std::string& path) {
    QImage image(64, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 8, ((x / 8 + y / 8) % 2) * 255));
    // ASSERT_TRUE in a void helper returns only from writeTexture. The caller goes on and writes
    // the scene anyway.
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

// The header values shared by the two hand-made scenes: the eye sits 32 units back and 8 up,
// looking at (0, 0, 2).
SceneData baseScene() {
    SceneData s;
    s.eye = {0.0, -32.0, 8.0};
    s.target = {0.0, 0.0, 2.0};
    s.lightPos = {10.0, -40.0, 30.0};
    s.ambientLevel = 0.3;
    s.directionalLevel = 0.6;
    s.pointLevel = 0.3;
    s.spotLevel = 0.3;
    s.renderMode = 1;
    return s;
}

// Takes the mesh by value and returns the changed copy, so a make* call can be wrapped inline.
SceneMeshData textured(SceneMeshData mesh, const char* name) {
    mesh.textureName = name;
    return mesh;
}

SceneMeshData coloured(SceneMeshData mesh, std::uint32_t word) {
    mesh.colourWord = word;
    return mesh;
}

// `name` labels failures and the output folders. `dir` holds trans.dat, plus tex.png for the
// textured scenes.
struct RoundTripScene {
    const char* name;
    std::string dir;
};

// The demo; a large textured panel (coordinates carried four entries on);
// small textured meshes of 4, 8 and 12 vertices (fixed corners, and none on
// vertices 8 to 11).
std::vector<RoundTripScene> roundTripScenes() {
    std::vector<RoundTripScene> scenes;
    std::string error;
    const std::string demo = freshDir("demo");
    // EXPECT rather than ASSERT, because this function returns a value. A failed write still adds
    // the scene, and its render then fails.
    EXPECT_TRUE(writeGeneratedScene(demo, makeDemoScene(), error)) << error;
    scenes.push_back({"demo", demo});

    const std::string large = freshDir("large-textured");
    writeTexture(large + "/tex.png");
    SceneData a = baseScene();
    a.texturedMeshes.push_back(textured(makeCurvedPanel({0, 4, 6}, 30, 14, 4, 12, 7), "tex.png"));
    // A coloured sphere sits beside the textured panel, so coloured and textured meshes go through
    // the same export in one scene.
    a.colouredMeshes.push_back(coloured(makeSphere({0, -6, 1}, 3, 10, 20), 0x0030C0E0));
    EXPECT_TRUE(writeSceneFile(large + "/trans.dat", a, error)) << error;
    scenes.push_back({"large-textured", large});

    const std::string small = freshDir("small-textured");
    writeTexture(small + "/tex.png");
    SceneData b = baseScene();
    b.texturedMeshes.push_back(textured(makeFloor(15, -15, -10, 20, 0), "tex.png"));
    b.texturedMeshes.push_back(textured(makeBox({-7, 0, 3}, 5, 5, 5), "tex.png"));
    b.texturedMeshes.push_back(textured(makeCylinder({7, 0, 0}, 3, 7, 6), "tex.png"));
    EXPECT_TRUE(writeSceneFile(small + "/trans.dat", b, error)) << error;
    scenes.push_back({"small-textured", small});
    return scenes;
}

QImage render(const std::string& sceneDir, const std::string& picture,
              const std::string& background = "0x000000") {
    // Every picture is drawn at 320x240, so the two pictures in a comparison always have equal
    // sizes.
    const ToolRun r = scenetool(
        {"render", "-o", picture, "--size", "320x240", "--background", background}, sceneDir);
    EXPECT_EQ(r.status, 0) << sceneDir << ": " << r.err;
    // A failed render leaves no file, and the QImage is then null, which callers assert against.
    return QImage(QString::fromStdString(picture));
}

// Exports, imports the result keeping its units, and gives the imported scene
// the original's header (pose, lights, step, render mode) so both pictures
// are taken alike.
std::string roundTrip(const RoundTripScene& scene, const std::string& format) {
    const std::string out = freshDir(std::string("out-") + scene.name);
    const std::string model = out + "/model." + format;
    // The format comes from the output file's extension.
    const ToolRun exported = scenetool({"export", scene.dir + "/trans.dat", "-o", model});
    EXPECT_EQ(exported.status, 0) << exported.err;
    // --keep-units keeps the model's coordinates as exported, so the imported geometry lines up
    // with the original's.
    const ToolRun imported =
        scenetool({"import", model, "-o", out + "/back", "--keep-units", "--quiet"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    const std::string original = readFileBytes(scene.dir + "/trans.dat");
    std::string back = readFileBytes(out + "/back/trans.dat");
    // The header is the first kSceneHeaderSize bytes. Copying the original's header over it leaves
    // geometry and materials as the only difference between the two pictures.
    EXPECT_GE(back.size(), kSceneHeaderSize);
    if (back.size() >= kSceneHeaderSize)
        back.replace(0, kSceneHeaderSize, original.substr(0, kSceneHeaderSize));
    // The patched bytes are written back, so the render below reads the scene with the original
    // header.
    writeText(out + "/back/trans.dat", back);
    return out + "/back";
}

TEST(ModelExportRoundTrip, GltfAndObjGiveBackThePicture) {
    for (const RoundTripScene& scene : roundTripScenes()) {
        const QImage original = render(scene.dir, scene.dir + "/original.png");
        ASSERT_FALSE(original.isNull());
        for (const char* format : {"glb", "gltf", "obj"}) {
            const std::string back = roundTrip(scene, format);
            const QImage picture = render(back, back + "/picture.png");
            ASSERT_FALSE(picture.isNull());
            // Polygons come back as triangles, so Gouraud normals at polygon
            // corners weigh their faces a little differently: a few pixels
            // on such corners differ.
            EXPECT_LT(differing(original, picture, 24), 0.02) << scene.name << " via " << format;
            EXPECT_LT(differing(original, picture, 2), 0.10) << scene.name << " via " << format;
        }
    }
}

TEST(ModelExportRoundTrip, PlyAndStlKeepTheShape) {
    for (const RoundTripScene& scene : roundTripScenes()) {
        // The 0x406080 background is what lets silhouetteDifference tell drawn pixels from empty
        // ones.
        const QImage original = render(scene.dir, scene.dir + "/original.png", "0x406080");
        for (const char* format : {"ply", "stl"}) {
            const std::string back = roundTrip(scene, format);
            const QImage picture = render(back, back + "/picture.png", "0x406080");
            // Only the silhouette is compared. 0.005 of a 320x240 picture is 384 pixels.
            EXPECT_LT(silhouetteDifference(original, picture), 0.005)
                << scene.name << " via " << format;
        }
    }
}

TEST(ModelExport, GltfCarriesTheCamera) {
    // Index 0 is the demo. roundTripScenes still writes all three scene folders.
    const RoundTripScene scene = roundTripScenes()[0];
    const std::string out = freshDir("camera") + "/demo.gltf";
    ASSERT_EQ(scenetool({"export", scene.dir + "/trans.dat", "-o", out}).status, 0);
    const QJsonObject root =
        QJsonDocument::fromJson(QByteArray::fromStdString(readFileBytes(out))).object();
    const QJsonArray cameras = root["cameras"].toArray();
    ASSERT_EQ(cameras.size(), 1);
    const QJsonObject perspective = cameras[0].toObject()["perspective"].toObject();
    // 2*atan(0.5) is about 0.9273 rad (about 53.13 degrees): the vertical view in which half the
    // height equals half the distance.
    EXPECT_NEAR(perspective["yfov"].toDouble(), 2 * std::atan(0.5), 1e-9);
    // Exact equality holds because 5000 is stored exactly as a double.
    EXPECT_EQ(perspective["zfar"].toDouble(), 5000.0);
    const ReadScene read = readSceneBack(scene.dir + "/trans.dat");
    // The scene's eye is mapped into model space with y up through modelFromScene. The translation
    // must match it exactly.
    const Vec3d eye = modelFromScene(read.state->pose.eye, UpAxis::y);
    bool found = false;
    // Every node that carries a camera is checked, and `found` requires that at least one exists.
    for (const QJsonValue& node : root["nodes"].toArray()) {
        const QJsonObject n = node.toObject();
        if (!n.contains("camera"))
            continue;
        found = true;
        const QJsonArray t = n["translation"].toArray();
        EXPECT_DOUBLE_EQ(t[0].toDouble(), eye.x);
        EXPECT_DOUBLE_EQ(t[1].toDouble(), eye.y);
        EXPECT_DOUBLE_EQ(t[2].toDouble(), eye.z);
    }
    EXPECT_TRUE(found);
}

TEST(ModelExport, KhronosValidatorFindsNoError) {
    const std::string validator = GLTF_VALIDATOR_MODULES;
    // The test is skipped rather than failed when the validator package or node is missing.
    if (!pathExists(validator + "/gltf-validator/package.json"))
        GTEST_SKIP() << "gltf-validator not installed in " << validator
                     << " (scripts/install-deps installs it)";
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node not installed";
    std::vector<std::string> scenes;
    for (const RoundTripScene& s : roundTripScenes())
        scenes.push_back(s.dir + "/trans.dat");
    // The edge scenes of scenegen that the viewer accepts.
    const std::string edges = freshDir("edges");
    // scenegen writes all its edge scenes. Only the four named below, which the viewer accepts,
    // are exported.
    ASSERT_EQ(std::system((shellQuote(SCENEGEN_PATH) + " edges " + shellQuote(edges)).c_str()), 0);
    for (const char* name : {"colour-top-byte", "empty-geometry", "header-only", "render-mode-2"})
        scenes.push_back(edges + "/" + name + ".dat");
    for (const std::string& scene : scenes) {
        for (const char* format : {"glb", "gltf"}) {
            const std::string out = freshDir("validate") + "/model." + format;
            const ToolRun exported = scenetool({"export", scene, "-o", out});
            ASSERT_EQ(exported.status, 0) << scene << ": " << exported.err;
            const std::string report = out + ".report.json";
            // The validator's stdout and stderr go to a report file, which is printed when the
            // test fails.
            const std::string cmd = "node " + shellQuote(GLTF_VALIDATE_SCRIPT) + " " +
                                    shellQuote(validator) + " " + shellQuote(out) + " >" +
                                    shellQuote(report) + " 2>&1";
            const int raw = std::system(cmd.c_str());
            // WEXITSTATUS pulls the exit code out of system()'s raw status. A nonzero value means
            // the validator reported an error or could not run.
            EXPECT_EQ(WEXITSTATUS(raw), 0) << scene << " as " << format << ":\n"
                                           << readFileBytes(report);
        }
    }
}

TEST(ModelExport, RefusesWhatTheViewerRefusesWithChecksWords) {
    const std::string dir = freshDir("refused");
    const std::string edges = dir + "/edges";
    ::mkdir(edges.c_str(), 0700);
    ASSERT_EQ(std::system((shellQuote(SCENEGEN_PATH) + " edges " + shellQuote(edges)).c_str()), 0);
    for (const char* name : {"cut-header", "cut-in-vertex", "negative-vertex-count",
                             "textured-299997", "name-without-nul"}) {
        const std::string scene = edges + "/" + name + ".dat";
        const ToolRun check = scenetool({"check", scene});
        // check must refuse each scene with status 1. Otherwise, comparing export's words with
        // check's would prove nothing.
        ASSERT_EQ(check.status, 1) << name;
        const ToolRun exported = scenetool({"export", scene, "-o", dir + "/x.glb"});
        EXPECT_EQ(exported.status, 1) << name;
        // The message must be byte for byte check's stderr, not merely a refusal.
        EXPECT_EQ(exported.err, check.err) << name;
        // A refused export leaves no output file behind.
        EXPECT_FALSE(pathExists(dir + "/x.glb"));
    }
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // These are usage errors, each with status 2: no -o, an unsupported .fbx output, -o without a
    // value, an unknown option, and an input that does not exist.
    const Case cases[] = {
        {{"export", edges + "/header-only.dat"}, 2},
        {{"export", edges + "/header-only.dat", "-o", dir + "/x.fbx"}, 2},
        {{"export", edges + "/header-only.dat", "-o"}, 2},
        {{"export", edges + "/header-only.dat", "--what", "-o", dir + "/x.glb"}, 2},
        {{"export", dir + "/missing.dat", "-o", dir + "/x.glb"}, 2},
    };
    for (const Case& c : cases) {
        const ToolRun r = scenetool(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    // None of the refused runs may leave x.glb behind.
    EXPECT_FALSE(pathExists(dir + "/x.glb"));
}

} // namespace
