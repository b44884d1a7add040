// How a model lands in the scene file: axes, winding, colours and texture
// coordinates, on the mapping functions and through `scenetool import` on
// small models written here, read back with the viewer's reader and drawn.
#include "tests/models/model_test_support.h"

#include "scenefile/mesh_colour.h"
#include "tools/model/model_mapping.h"

#include <cmath>

namespace {

// Each case pairs an RGB with the colour the viewer draws for the word chosen for it, so the
// expectation is what is shown, not the input: a channel of 255 shows as 0xFE, while (200, 100,
// 50) shows exactly as 0xFFC86432.
TEST(ModelMapping, ColourWordShowsTheNearestColour) {
    struct Case {
        std::uint8_t r, g, b;
        std::uint32_t shown; // what the viewer draws for the word chosen
    };
    const Case cases[] = {
        {0, 0, 0, 0xFF000000u},      {255, 255, 255, 0xFFFEFEFEu}, {128, 64, 254, 0xFF8040FEu},
        {1, 2, 3, 0xFF010203u},      {255, 0, 0, 0xFFFE0000u},     {0, 0, 255, 0xFF0000FEu},
        {200, 100, 50, 0xFFC86432u},
    };
    for (const Case& c : cases) {
        const std::uint32_t word = colourWordForRgb(c.r, c.g, c.b);
        EXPECT_EQ(word >> 24, 0u);
        EXPECT_EQ(meshColourFromWord(word), c.shown)
            << int(c.r) << "," << int(c.g) << "," << int(c.b) << " word " << std::hex << word;
    }
    // No other word shows a colour nearer, channel by channel.
    for (int target = 0; target < 256; ++target) {
        // Only the red channel is swept. For each target red, with green and blue at 0, the red
        // that is drawn (bits 16 to 23 of the shown colour) must be at least as close to the
        // target as the red drawn for any of the words 0 to 255.
        const std::uint32_t shown =
            (meshColourFromWord(colourWordForRgb(static_cast<std::uint8_t>(target), 0, 0)) >> 16) &
            0xFF;
        for (std::uint32_t w = 0; w < 256; ++w) {
            const int other = static_cast<int>((meshColourFromWord(w) >> 16) & 0xFF);
            EXPECT_LE(std::abs(static_cast<int>(shown) - target), std::abs(other - target));
        }
    }
}

// NaN must come out as 0, so the function cannot leave it to a plain float-to-integer conversion,
// which C++ does not define for NaN.
TEST(ModelMapping, ChannelFromUnitRoundsAndClamps) {
    EXPECT_EQ(channelFromUnit(0.5), 128);
    EXPECT_EQ(channelFromUnit(1.0), 255);
    EXPECT_EQ(channelFromUnit(7.0), 255);
    EXPECT_EQ(channelFromUnit(-1.0), 0);
    EXPECT_EQ(channelFromUnit(std::nan("")), 0);
}

// Traced from the cases: for a y-up model, (1, 2, 3) becomes (-1, -3, 2), so x is negated, model y
// goes to scene z and model z goes to scene -y. For a z-up model only x is negated. Each result is
// also mapped back to check that modelFromScene exactly inverts sceneFromModel.
TEST(ModelMapping, AxesMirrorXAndPutTheUpAxisOnZ) {
    struct Case {
        UpAxis up;
        Vec3d model, scene;
    };
    const Case cases[] = {
        {UpAxis::y, {1, 2, 3}, {-1, -3, 2}},
        {UpAxis::z, {1, 2, 3}, {-1, 2, 3}},
        {UpAxis::y, {0, 0, 5}, {0, -5, 0}}, // y-up front (+z) faces the camera at -y
    };
    for (const Case& c : cases) {
        const Vec3d s = sceneFromModel(c.model, c.up);
        EXPECT_EQ(s.x, c.scene.x);
        EXPECT_EQ(s.y, c.scene.y);
        EXPECT_EQ(s.z, c.scene.z);
        const Vec3d back = modelFromScene(s, c.up);
        EXPECT_EQ(back.x, c.model.x);
        EXPECT_EQ(back.y, c.model.y);
        EXPECT_EQ(back.z, c.model.z);
    }
    // Negating x flips handedness, so swapping the last two indices keeps each face turned the
    // same way: (4, 5, 6) becomes (4, 6, 5).
    EXPECT_EQ(sceneWinding(4, 5, 6), (std::array<std::uint32_t, 3>{4, 6, 5}));
}

TEST(ModelMapping, TexturedLayoutPutsCarriersFourEntriesOn) {
    struct Case {
        std::uint32_t real, entries;
    };
    // Entries come in blocks of eight: four real vertices, then their four carriers. The count is
    // therefore 8 * ceil(real / 4), but never below 24. For example, 13 real vertices need 4
    // blocks, giving 32, and 149996 need 37499 blocks, giving 299992. Anything from 1 to 12 stays
    // at 24.
    for (const Case c : {Case{1, 24}, Case{4, 24}, Case{8, 24}, Case{9, 24}, Case{12, 24},
                         Case{13, 32}, Case{149996, 299992}}) {
        EXPECT_EQ(texturedEntryCount(c.real), c.entries) << c.real;
        EXPECT_GE(texturedEntryCount(c.real), 20u);
    }
    EXPECT_LE(texturedEntryCount(kMaxTexturedRealVertices),
              static_cast<std::uint32_t>(kMaxLargeTexturedVertexCount));
    // Real vertex i sits at 8 * (i / 4) + i % 4, so 4 lands at 8 and 8 at 16, leaving entries 4 to
    // 7 of each block for carriers.
    const std::uint32_t expected[] = {0, 1, 2, 3, 8, 9, 10, 11, 16};
    for (std::uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(texturedEntryIndex(i), expected[i]);
    // engineV flips v as 1 - v (0.25 gives 0.75), and modelV undoes it. The second check only asks
    // for near equality because 1 - (1 - 0.3) can differ from 0.3 in the last bit.
    EXPECT_EQ(engineV(0.25), 0.75);
    EXPECT_DOUBLE_EQ(modelV(engineV(0.3)), 0.3);
}

// Two triangles, one coloured and one textured, at known places.
std::string writeMappingModel() {
    const std::string dir = freshDir("mapping");
    // The coloured triangle uses vertices 1 to 3. The textured one uses 4 to 6 with texture
    // coordinates 1 to 3. The texture's file name holds a space, which the import is expected to
    // replace with an underscore, as the check on textureName shows.
    writeText(dir + "/m.obj", "mtllib m.mtl\n"
                              "v 0 0 0\nv 2 0 0\nv 0 3 0\n"
                              "v 10 0 0\nv 12 0 0\nv 10 4 1\n"
                              "vt 0.25 0.5\nvt 1 0\nvt 0 1\n"
                              "usemtl red\nf 1 2 3\n"
                              "usemtl tex\nf 4/1 5/2 6/3\n");
    // Kd 0.5 0.25 1.0 becomes channels 128, 64 and 255 through channelFromUnit, which the colour
    // word shows as 0xFF8040FE.
    writeText(dir + "/m.mtl", "newmtl red\nKd 0.5 0.25 1.0\n"
                              "newmtl tex\nKd 1 1 1\nmap_Kd tex ture.png\n");
    QImage texture(4, 4, QImage::Format_RGB32);
    texture.fill(qRgb(10, 200, 30));
    EXPECT_TRUE(texture.save(QString::fromStdString(dir + "/tex ture.png"), "PNG"));
    return dir;
}

// Scene entries are floats, so the expected doubles are cast to float first and compared within a
// few units in the last place.
void expectEntry(const VertexEntry& e, double x, double y, double z) {
    EXPECT_FLOAT_EQ(e.x, static_cast<float>(x));
    EXPECT_FLOAT_EQ(e.y, static_cast<float>(y));
    EXPECT_FLOAT_EQ(e.z, static_cast<float>(z));
}

TEST(ModelImportMapping, PositionsWindingColourAndCoordinatesLandAsTheRulesSay) {
    const std::string dir = writeMappingModel();
    // With --keep-units the positions keep the model's own numbers (no "scaled by" box fitting,
    // unlike the next test), so they can be checked directly. The output lands in a directory
    // named after the model (m/) beside it.
    const ToolRun run = scenetool({"import", dir + "/m.obj", "--keep-units", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "--quiet with nothing wrong says nothing";
    ASSERT_TRUE(pathExists(dir + "/m/trans.dat"));
    const ReadScene scene = readSceneBack(dir + "/m/trans.dat");
    ASSERT_TRUE(scene.ok) << scene.error;
    ASSERT_EQ(scene.meshes.size(), 2u);

    // Textured records come first: 3 real vertices laid out in a block of
    // four, its carriers four entries on, padded to 24 entries.
    const ReadMesh& t = scene.meshes[0];
    EXPECT_EQ(t.kind, MeshKind::textured);
    EXPECT_EQ(t.textureName, "tex_ture.png");
    EXPECT_TRUE(pathExists(dir + "/m/tex_ture.png"));
    ASSERT_EQ(t.vertices.size(), 24u);
    expectEntry(t.vertices[0], -10, 0, 0); // model (10, 0, 0): x mirrored, y up -> z
    expectEntry(t.vertices[1], -12, 0, 0);
    expectEntry(t.vertices[2], -10, -1, 4); // model z (front) -> scene -y
    // faceData is a count of 3, the three indices in scene winding (the model's 0, 1, 2 written as
    // 0, 2, 1), and a 0 that ends the list.
    EXPECT_EQ(t.faceData, (std::vector<std::uint32_t>{3, 0, 2, 1, 0}));
    // The viewer's own rule gives each real vertex its (u, 1 - v).
    ASSERT_GE(t.textureUvs.size(), 3u);
    const float uv[3][2] = {{0.25f, 0.5f}, {1.0f, 1.0f}, {0.0f, 0.0f}};
    for (int i = 0; i < 3; ++i) {
        // Each UV record is (vertex index, u, 1 - v): vt (1, 0) becomes (1, 1) and vt (0, 1)
        // becomes (0, 0).
        EXPECT_EQ(t.textureUvs[i][0], static_cast<float>(i));
        EXPECT_FLOAT_EQ(t.textureUvs[i][1], uv[i][0]) << i;
        EXPECT_FLOAT_EQ(t.textureUvs[i][2], uv[i][1]) << i;
    }

    const ReadMesh& c = scene.meshes[1];
    EXPECT_EQ(c.kind, MeshKind::coloured);
    EXPECT_EQ(meshColourFromWord(c.colourWord), 0xFF8040FEu) << std::hex << c.colourWord;
    // Unlike the textured mesh, the coloured mesh carries no padding, only its three vertices.
    ASSERT_EQ(c.vertices.size(), 3u);
    expectEntry(c.vertices[0], 0, 0, 0);
    expectEntry(c.vertices[1], -2, 0, 0);
    expectEntry(c.vertices[2], 0, 0, 3);
    EXPECT_EQ(c.faceData, (std::vector<std::uint32_t>{3, 0, 2, 1, 0}));
    // Seen from the front (scene -y) the written triangle is a front face:
    // cross(v1 - v0, v2 - v0) points at the camera.
    const VertexEntry& a = c.vertices[c.faceData[1]];
    const VertexEntry& b = c.vertices[c.faceData[2]];
    const VertexEntry& d = c.vertices[c.faceData[3]];
    // ny is the y component of cross(b - a, d - a). Traced: a = (0, 0, 0), b = (0, 0, 3), d = (-2,
    // 0, 0) gives 3 * -2 - 0 = -6, pointing toward -y where the front camera stands.
    const double ny = (b.z - a.z) * (d.x - a.x) - (b.x - a.x) * (d.z - a.z);
    EXPECT_LT(ny, 0.0);
}

TEST(ModelImportMapping, ScalesToAHundredUnitBoxAndSaysSo) {
    const std::string dir = writeMappingModel();
    // Without --keep-units the model is fitted and the tool reports this on stderr even without
    // --quiet. -o chooses the output directory.
    const ToolRun run = scenetool({"import", dir + "/m.obj", "-o", dir + "/scaled"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("scaled by"), std::string::npos) << run.err;
    const ReadScene scene = readSceneBack(dir + "/scaled/trans.dat");
    ASSERT_TRUE(scene.ok) << scene.error;
    // Bounds are taken only over vertices that faces use, so the padding entries of textured
    // meshes cannot widen the box.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const ReadMesh& m : scene.meshes) {
        // Face records are four words (count, then three indices), and a 0 where a count would be
        // ends them.
        for (std::size_t i = 0; i < m.faceData.size() && m.faceData[i] != 0; i += 4)
            for (std::size_t k = 1; k <= 3; ++k) {
                const VertexEntry& e = m.vertices[m.faceData[i + k]];
                const float p[3] = {e.x, e.y, e.z};
                for (int j = 0; j < 3; ++j) {
                    lo[j] = std::min(lo[j], static_cast<double>(p[j]));
                    hi[j] = std::max(hi[j], static_cast<double>(p[j]));
                }
            }
    }
    const double diagonal =
        std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                  (hi[2] - lo[2]) * (hi[2] - lo[2]));
    EXPECT_NEAR(diagonal, 100.0, 1e-3);
    // The midpoint of each axis's range must be the origin, so the fitted box is centred as well
    // as sized.
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(lo[j] + hi[j], 0.0, 1e-3) << "centred on axis " << j;
    // The camera sees the whole box from in front, above, within the back plane.
    const CameraPose& s = scene.state->pose;
    EXPECT_LT(s.eye.y, 0.0);
    EXPECT_GT(s.eye.z, 0.0);
    // The eye's distance from the origin, where the box is centred. Since the box's diagonal is
    // 100, every part of it lies within 50 of the origin.
    const double distance = std::sqrt(s.eye.x * s.eye.x + s.eye.y * s.eye.y + s.eye.z * s.eye.z);
    EXPECT_GT(distance, 60.0);
    // distance + 50 is the farthest any part of the box can be from the eye, and that must stay
    // below 5000. Distance above 60 likewise keeps the eye outside the box's enclosing sphere.
    EXPECT_LT(distance + 50.0, 5000.0);
    // The light must lie farther out than the eye in the y-z plane.
    EXPECT_GT(std::hypot(s.lightPos.y, s.lightPos.z), distance) << "light behind the camera";
    EXPECT_GT(s.lightPos.z, s.eye.z) << "light above the camera";
    EXPECT_NEAR(scene.state->moveStep, 1.0, 1e-9);
    EXPECT_EQ(scene.state->renderMode, 1);
}

// A unit cube with one colour per side (counter-clockwise seen from outside,
// as models are wound) and a blue marker cube to its right (+x).
std::string writeOrientationModel() {
    const std::string dir = freshDir("orientation");
    std::string obj = "mtllib c.mtl\n";
    // Corner i of a cube is at the centre ± h on each axis, taking + on x, y and z when bits 1, 2
    // and 4 of i are set.
    auto cube = [&](double cx, double cy, double cz, double h, int base) {
        for (int i = 0; i < 8; ++i)
            obj += "v " + std::to_string(cx + ((i & 1) ? h : -h)) + " " +
                   std::to_string(cy + ((i & 2) ? h : -h)) + " " +
                   std::to_string(cz + ((i & 4) ? h : -h)) + "\n";
        (void)base;
    };
    // The main cube spans x from -1 to 1 and the marker from 2.6 to 3.4, so their colour regions
    // stay apart in the picture.
    cube(0, 0, 0, 1, 1);
    cube(3, 0, 0, 0.4, 9);
    auto face = [&](const char* mtl, int a, int b, int c, int d) {
        obj += std::string("usemtl ") + mtl + "\nf " + std::to_string(a) + " " + std::to_string(b) +
               " " + std::to_string(c) + " " + std::to_string(d) + "\n";
    };
    // Corner i+1 has x = i&1, y = i&2, z = i&4 (1-based OBJ indices).
    for (int o : {0, 8}) {
        // o shifts the marker's indices past the main cube's eight vertices.
        const bool main = o == 0;
        // For example, the +z quad 5, 6, 8, 7 is corners 4, 5, 7, 6: (-, -), (+, -), (+, +), (-,
        // +) in x and y, counter-clockwise seen from +z.
        face(main ? "front" : "marker", o + 5, o + 6, o + 8, o + 7);  // +z
        face(main ? "back" : "marker", o + 2, o + 1, o + 3, o + 4);   // -z
        face(main ? "top" : "marker", o + 3, o + 7, o + 8, o + 4);    // +y
        face(main ? "bottom" : "marker", o + 1, o + 2, o + 6, o + 5); // -y
        face(main ? "right" : "marker", o + 2, o + 4, o + 8, o + 6);  // +x
        face(main ? "left" : "marker", o + 1, o + 5, o + 7, o + 3);   // -x
    }
    writeText(dir + "/c.obj", obj);
    // Right, left and marker colours are chosen so that only red (front), green (top) and blue
    // (marker) should be found. Yellow (back) and cyan (bottom) must not appear at all.
    writeText(dir + "/c.mtl", "newmtl front\nKd 1 0 0\nnewmtl back\nKd 1 1 0\n"
                              "newmtl top\nKd 0 1 0\nnewmtl bottom\nKd 0 1 1\n"
                              "newmtl right\nKd 0.5 0.5 0.5\nnewmtl left\nKd 0.5 0.5 0.5\n"
                              "newmtl marker\nKd 0 0 1\n");
    return dir;
}

// The colour tests are loose: one channel above 40 and more than three times each of the others,
// so shaded pixels still count. Grey, with equal channels, matches none of them.
bool isRed(QRgb p) {
    return qRed(p) > 40 && qRed(p) > 3 * qGreen(p) && qRed(p) > 3 * qBlue(p);
}
bool isGreen(QRgb p) {
    return qGreen(p) > 40 && qGreen(p) > 3 * qRed(p) && qGreen(p) > 3 * qBlue(p);
}
bool isBlue(QRgb p) {
    return qBlue(p) > 40 && qBlue(p) > 3 * qRed(p) && qBlue(p) > 3 * qGreen(p);
}
// Yellow and cyan need two strong channels, each more than three times the third.
bool isYellow(QRgb p) {
    return qRed(p) > 40 && qGreen(p) > 40 && qRed(p) > 3 * qBlue(p) && qGreen(p) > 3 * qBlue(p);
}
bool isCyan(QRgb p) {
    return qGreen(p) > 40 && qBlue(p) > 40 && qGreen(p) > 3 * qRed(p) && qBlue(p) > 3 * qRed(p);
}

TEST(ModelImportMapping, ModelAppearsUprightUnmirroredWithItsOutsideShown) {
    const std::string dir = writeOrientationModel();
    ASSERT_EQ(scenetool({"import", dir + "/c.obj", "--quiet"}).status, 0);
    const std::string picture = dir + "/c.png";
    // render is given the imported scene's directory dir/c as its second argument, while the
    // picture path goes in its options.
    const ToolRun render = scenetool({"render", "-o", picture, "--size", "320x240"}, dir + "/c");
    ASSERT_EQ(render.status, 0) << render.err;
    const QImage image(QString::fromStdString(picture));
    ASSERT_FALSE(image.isNull());
    const Region front = regionOf(image, isRed);
    const Region top = regionOf(image, isGreen);
    const Region marker = regionOf(image, isBlue);
    EXPECT_GT(front.count, 500) << "the front side faces the camera";
    EXPECT_GT(top.count, 50) << "seen a little from above";
    // Image rows count downward, so a smaller y for the green region means the top is drawn above
    // the front.
    EXPECT_LT(top.y, front.y) << "up is up";
    EXPECT_GT(marker.count, 50);
    // The marker sits at model x = 3, so it must appear to the right of the front in the picture.
    EXPECT_GT(marker.x, front.x) << "the model's +x is on the right, not mirrored";
    EXPECT_EQ(regionOf(image, isYellow).count, 0) << "the back side is hidden (culled)";
    EXPECT_EQ(regionOf(image, isCyan).count, 0) << "the bottom is hidden";
}

TEST(ModelImportMapping, SingleSidedSurfaceIsSeenFromTheSideItFaces) {
    // One square facing -z (away from a y-up model's front): the camera goes
    // behind it rather than showing nothing.
    const std::string dir = freshDir("facing");
    // The quad (0,0), (0,1), (1,1), (1,0) is clockwise seen from +z, so it faces -z. A y-up import
    // sends model z to scene -y, so the face turns toward scene +y, which is why the camera is
    // expected there.
    writeText(dir + "/p.obj", "v 0 0 0\nv 0 1 0\nv 1 1 0\nv 1 0 0\nf 1 2 3 4\n");
    ASSERT_EQ(scenetool({"import", dir + "/p.obj", "--quiet"}).status, 0);
    const ReadScene scene = readSceneBack(dir + "/p/trans.dat");
    ASSERT_TRUE(scene.ok);
    EXPECT_GT(scene.state->pose.eye.y, 0.0) << "camera on the back (+y) side";
    const std::string picture = dir + "/p.png";
    ASSERT_EQ(scenetool({"render", "-o", picture, "--size", "160x120"}, dir + "/p").status, 0);
    // The square must cover more than a twentieth of the picture by coverage's measure, so it has
    // not been culled away.
    EXPECT_GT(coverage(QImage(QString::fromStdString(picture)), 0), 0.05);
}

} // namespace
