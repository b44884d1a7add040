// Textures through `scenetool import` and `scenetool render`: a picture in
// each format models carry shows its pixels on a quad, the right way round;
// the formats the viewer reads are kept as their bytes and the others become
// PNG; a glTF base colour factor tints its texture; a forged, oversize or
// broken texture costs one warning and its mesh keeps its colour.
#include "tests/models/model_test_support.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "tools/model/model_mapping.h"
#include "tools/model/model_textures.h"

namespace {

// A 64 x 64 picture in four quarters: red top left, green top right, blue
// bottom left, yellow bottom right.
QImage quarters() {
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y,
                           y < 32 ? (x < 32 ? qRgb(255, 0, 0) : qRgb(0, 255, 0))
                                  : (x < 32 ? qRgb(0, 0, 255) : qRgb(255, 255, 0)));
    return image;
}

std::string le16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string tgaHeader(int type, unsigned w, unsigned h, bool topDown) {
    std::string header(12, '\0');
    header[2] = static_cast<char>(type);
    return header + le16(w) + le16(h) + std::string(1, 24) +
           std::string(1, static_cast<char>(topDown ? 0x20 : 0));
}

std::string bgr(QRgb p) {
    return {static_cast<char>(qBlue(p)), static_cast<char>(qGreen(p)), static_cast<char>(qRed(p))};
}

// Uncompressed true-colour TGA, rows stored bottom up (the format's default).
std::string plainTga(const QImage& image) {
    std::string out = tgaHeader(2, image.width(), image.height(), false);
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x)
            out += bgr(image.pixel(x, y));
    return out;
}

// Run-length TGA, rows top down: even rows as runs of one colour, odd rows
// as raw packets, so both kinds of packet are read.
std::string rleTga(const QImage& image) {
    std::string out = tgaHeader(10, image.width(), image.height(), true);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width();) {
            int n = 1;
            if (y % 2 == 0) {
                while (x + n < image.width() && n < 128 &&
                       image.pixel(x + n, y) == image.pixel(x, y))
                    ++n;
                out += static_cast<char>(0x80 | (n - 1));
                out += bgr(image.pixel(x, y));
            } else {
                n = std::min(128, image.width() - x);
                out += static_cast<char>(n - 1);
                for (int i = 0; i < n; ++i)
                    out += bgr(image.pixel(x + i, y));
            }
            x += n;
        }
    }
    return out;
}

std::string encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality)) << format;
    return bytes.toStdString();
}

// A 2 x 2 quad facing the viewer (+z, y up) whose material has `texture` as
// its diffuse map and a colour of its own.
std::string writeTexturedQuad(const std::string& dir, const std::string& texture,
                              const std::string& bytes) {
    writeText(dir + "/" + texture, bytes);
    writeText(dir + "/quad.obj", "mtllib quad.mtl\n"
                                 "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                                 "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                 "usemtl tex\nf 1/1 2/2 3/3 4/4\n");
    writeText(dir + "/quad.mtl", "newmtl tex\nKd 0.2 0.4 0.6\nmap_Kd " + texture + "\n");
    return dir + "/quad.obj";
}

QImage render(const std::string& sceneDir, const std::string& name) {
    const std::string picture = sceneDir + "/../" + name + ".png";
    const ToolRun run = scenetool(
        {"render", "-o", picture, "--size", "160x120", "--background", "0x000000"}, sceneDir);
    EXPECT_EQ(run.status, 0) << run.err;
    return QImage(QString::fromStdString(picture));
}

// Lit pixels whose hue is one of the quarters' (light scales the channels
// alike, so the proportions stay).
std::function<bool(QRgb)> hue(int r, int g, int b) {
    return [=](QRgb p) {
        const int m = std::max({qRed(p), qGreen(p), qBlue(p)});
        if (m < 40)
            return false;
        const auto near = [m](int channel, int want) {
            return want != 0 ? channel >= m * 8 / 10 : channel <= m * 3 / 10;
        };
        return near(qRed(p), r) && near(qGreen(p), g) && near(qBlue(p), b);
    };
}

bool startsWithPng(const std::string& bytes) {
    return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

struct FormatCase {
    const char* name;
    const char* file;
    std::function<std::string(const QImage&)> encode;
    bool keptAsIs; // written as the same bytes; otherwise converted to PNG
};

std::vector<FormatCase> formatCases() {
    return {
        {"png", "quarters.png", [](const QImage& i) { return encoded(i, "PNG"); }, true},
        {"jpeg", "quarters.jpg", [](const QImage& i) { return encoded(i, "JPEG", 95); }, true},
        {"bmp", "quarters.bmp", [](const QImage& i) { return encoded(i, "BMP"); }, true},
        {"tga_plain", "quarters.tga", plainTga, false},
        {"tga_rle", "quarters.tga", rleTga, false},
        {"tiff", "quarters.tif", [](const QImage& i) { return encoded(i, "TIFF"); }, false},
        {"webp", "quarters.webp", [](const QImage& i) { return encoded(i, "WEBP", 100); }, false},
    };
}

class TextureFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(TextureFormat, ShowsItsPixelsTheRightWayRound) {
    const FormatCase& c = GetParam();
    const std::string dir = freshDir(std::string("format-") + c.name);
    const std::string source = c.encode(quarters());
    ASSERT_FALSE(source.empty());
    const std::string model = writeTexturedQuad(dir, c.file, source);
    const ToolRun run = scenetool({"import", model, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no texture warning";

    const ReadScene scene = readSceneBack(dir + "/quad/trans.dat");
    ASSERT_TRUE(scene.ok) << scene.error;
    ASSERT_EQ(scene.meshes.size(), 1u);
    ASSERT_EQ(scene.meshes[0].kind, MeshKind::textured);
    const std::string written = readFileBytes(dir + "/quad/" + scene.meshes[0].textureName);
    if (c.keptAsIs) {
        EXPECT_EQ(written, source) << "the viewer reads it: kept byte for byte";
    } else {
        EXPECT_TRUE(startsWithPng(written)) << scene.meshes[0].textureName;
        EXPECT_EQ(scene.meshes[0].textureName.substr(scene.meshes[0].textureName.size() - 4),
                  ".png");
    }

    const QImage picture = render(dir + "/quad", c.name);
    ASSERT_FALSE(picture.isNull());
    const Region red = regionOf(picture, hue(1, 0, 0));
    const Region green = regionOf(picture, hue(0, 1, 0));
    const Region blue = regionOf(picture, hue(0, 0, 1));
    const Region yellow = regionOf(picture, hue(1, 1, 0));
    const long long quarter = picture.width() * picture.height() / 50;
    for (const Region* r : {&red, &green, &blue, &yellow})
        EXPECT_GT(r->count, quarter) << "each quarter is drawn in its colour";
    EXPECT_LT(red.x, green.x) << "red left of green";
    EXPECT_LT(blue.x, yellow.x) << "blue left of yellow";
    EXPECT_LT(red.y, blue.y) << "red above blue";
    EXPECT_LT(green.y, yellow.y) << "green above yellow";
}

INSTANTIATE_TEST_SUITE_P(Import, TextureFormat, testing::ValuesIn(formatCases()),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.name);
                         });

// glTF: four quads in a row sharing one white texture, with base colour
// factors red, blue, none and red again.
std::string writeTintedQuads(const std::string& dir) {
    QByteArray buffer;
    auto f32 = [&](float v) { buffer.append(reinterpret_cast<const char*>(&v), 4); };
    for (const float p : {-1.f, -1.f, 0.f, 1.f, -1.f, 0.f, 1.f, 1.f, 0.f, -1.f, 1.f, 0.f})
        f32(p);
    for (const float t : {0.f, 1.f, 1.f, 1.f, 1.f, 0.f, 0.f, 0.f})
        f32(t);
    for (const std::uint16_t i : {0, 1, 2, 0, 2, 3})
        buffer.append(reinterpret_cast<const char*>(&i), 2);
    QImage white(8, 8, QImage::Format_RGB32);
    white.fill(qRgb(255, 255, 255));
    const std::string png = encoded(white, "PNG");
    writeText(dir + "/white.png", png);
    const std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1,2,3]}],
 "nodes":[{"mesh":0,"translation":[-3.3,0,0]},{"mesh":1,"translation":[-1.1,0,0]},
          {"mesh":2,"translation":[1.1,0,0]},{"mesh":0,"translation":[3.3,0,0]}],
 "meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,"material":0}]},
           {"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,"material":1}]},
           {"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,"material":2}]}],
 "materials":[
   {"pbrMetallicRoughness":{"baseColorTexture":{"index":0},"baseColorFactor":[1,0,0,1],"metallicFactor":0}},
   {"pbrMetallicRoughness":{"baseColorTexture":{"index":0},"baseColorFactor":[0,0,1,1],"metallicFactor":0}},
   {"pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicFactor":0}}],
 "textures":[{"source":0}],"images":[{"uri":"white.png"}],
 "buffers":[{"byteLength":92,"uri":"data:application/octet-stream;base64,)" +
        buffer.toBase64().toStdString() + R"("}],
 "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":32},
                {"buffer":0,"byteOffset":80,"byteLength":12}],
 "accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[-1,-1,0],"max":[1,1,0]},
              {"bufferView":1,"componentType":5126,"count":4,"type":"VEC2"},
              {"bufferView":2,"componentType":5123,"count":6,"type":"SCALAR"}]})";
    writeText(dir + "/tinted.gltf", json);
    return dir + "/tinted.gltf";
}

TEST(TextureTint, BaseColourFactorTintsTheTextureOncePerPair) {
    const std::string dir = freshDir("tint");
    const std::string model = writeTintedQuads(dir);
    const ToolRun run = scenetool({"import", model, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const ReadScene scene = readSceneBack(dir + "/tinted/trans.dat");
    ASSERT_TRUE(scene.ok) << scene.error;
    // The two red quads may come as one mesh (the import joins meshes of one material).
    ASSERT_GE(scene.meshes.size(), 3u);
    std::set<std::string> names;
    for (const ReadMesh& m : scene.meshes) {
        ASSERT_EQ(m.kind, MeshKind::textured);
        names.insert(m.textureName);
    }
    EXPECT_EQ(names.size(), 3u) << "red, blue and the untinted texture, each written once";
    std::map<QRgb, int> tints;
    for (const std::string& name : names) {
        const std::string bytes = readFileBytes(dir + "/tinted/" + name);
        if (bytes == readFileBytes(dir + "/white.png")) {
            ++tints[qRgb(255, 255, 255)];
            continue;
        }
        const QImage written(QString::fromStdString(dir + "/tinted/" + name));
        ASSERT_FALSE(written.isNull()) << name;
        ++tints[written.pixel(3, 3) | 0xFF000000u];
    }
    EXPECT_EQ(tints, (std::map<QRgb, int>{
                         {qRgb(255, 0, 0), 1}, {qRgb(0, 0, 255), 1}, {qRgb(255, 255, 255), 1}}));

    const QImage picture = render(dir + "/tinted", "tinted");
    ASSERT_FALSE(picture.isNull());
    const Region red = regionOf(picture, hue(1, 0, 0));
    const Region blue = regionOf(picture, hue(0, 0, 1));
    const Region white = regionOf(picture, hue(1, 1, 1));
    ASSERT_GT(blue.count, 50);
    ASSERT_GT(white.count, 50);
    EXPECT_GT(red.count, blue.count) << "two red quads";
    EXPECT_LT(blue.x, white.x) << "blue second, white third";
    long long redLeft = 0, redRight = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (hue(1, 0, 0)(picture.pixel(x, y))) {
                redLeft += x < blue.x;
                redRight += x > white.x;
            }
    EXPECT_GT(redLeft, 50) << "a red quad first";
    EXPECT_GT(redRight, 50) << "and last";
}

// Textures that cannot be used: one warning naming the model, the texture and
// the reason; the mesh keeps its material's colour and nothing but the scene
// is written, which the viewer then shows.
struct BadTexture {
    const char* name;
    std::string bytes;
    const char* reason; // part of the warning
};

std::vector<BadTexture> badTextures() {
    std::string cutPng = encoded(quarters(), "PNG");
    cutPng.resize(cutPng.size() / 2);
    std::string hugeBmp = encoded(quarters(), "BMP");
    // Width and height of the info header: 20000 x 20000.
    hugeBmp.replace(18, 8, le16(20000) + le16(0) + le16(20000) + le16(0));
    return {
        {"huge.tga", tgaHeader(2, 65535, 65535, false) + std::string(300, '\x11'),
         "65535 x 65535 pixels is larger than 16384 pixels a side"},
        {"budget.tga", tgaHeader(10, 16000, 16000, false) + "\xFF\x10\x20\x30",
         "16000 x 16000 pixels would take 1000000 KiB decoded, more than the"},
        {"huge.bmp", hugeBmp, "20000 x 20000 pixels is larger than 16384 pixels a side"},
        {"cut.png", cutPng, "cannot be"},
        {"noise.png", std::string(64, '\x01'), "is in a format that cannot be read"},
        {"missing.png", "", "not found or unreadable"},
    };
}

TEST(TextureRefusal, OneWarningAndTheMeshKeepsItsColour) {
    for (const BadTexture& t : badTextures()) {
        SCOPED_TRACE(t.name);
        const std::string dir = freshDir("bad-texture");
        const std::string model = writeTexturedQuad(dir, t.name, t.bytes);
        if (t.bytes.empty())
            ::unlink((dir + "/" + t.name).c_str());
        const ToolRun run = scenetool({"import", model, "--quiet"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = run.lines();
        ASSERT_EQ(lines.size(), 1u) << run.err;
        const std::string& line = lines[0];
        EXPECT_EQ(line.rfind("scenetool: " + model + ": texture '" + t.name + "' ", 0), 0u) << line;
        EXPECT_NE(line.find(t.reason), std::string::npos) << line;
        const std::string tail = "; its meshes keep their colour";
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;

        const ReadScene scene = readSceneBack(dir + "/quad/trans.dat");
        ASSERT_TRUE(scene.ok) << scene.error;
        ASSERT_EQ(scene.meshes.size(), 1u);
        EXPECT_EQ(scene.meshes[0].kind, MeshKind::coloured);
        EXPECT_EQ(
            scene.meshes[0].colourWord,
            colourWordForRgb(channelFromUnit(0.2), channelFromUnit(0.4), channelFromUnit(0.6)));
        EXPECT_EQ(folderEntries(dir + "/quad"), std::vector<std::string>{"trans.dat"});
        const ToolRun check = scenetool({"check", dir + "/quad/trans.dat"});
        EXPECT_EQ(check.status, 0) << check.err;
    }
}

} // namespace

// Models made where file names ignore case name their textures in another
// case than the files have: the one file of the folder that matches apart
// from case is taken, none when two do.
TEST(TextureLookup, ANameInAnotherCaseFindsTheOneFileThatMatches) {
    struct Case {
        const char* named;
        std::vector<const char*> files;
        bool found;
    };
    for (const Case& c : {Case{"QUARTERS.PNG", {"quarters.png"}, true},
                          Case{"Sub/Quarters.Png", {"quarters.png"}, true},
                          Case{"quarters.PNG", {"quarters.png", "QUARTERS.png"}, false},
                          Case{"quarters.png.bak", {"quarters.png"}, false}}) {
        SCOPED_TRACE(c.named);
        const std::string dir = freshDir("case");
        const std::string model = writeTexturedQuad(dir, "named-texture", "");
        ::unlink((dir + "/named-texture").c_str());
        writeText(dir + "/quad.mtl",
                  std::string("newmtl tex\nKd 0.2 0.4 0.6\nmap_Kd ") + c.named + "\n");
        for (const char* f : c.files)
            writeText(dir + "/" + f, encoded(quarters(), "PNG"));
        const ToolRun run = scenetool({"import", model, "--quiet"});
        ASSERT_EQ(run.status, 0) << run.err;
        const ReadScene scene = readSceneBack(dir + "/quad/trans.dat");
        ASSERT_TRUE(scene.ok) << scene.error;
        ASSERT_EQ(scene.meshes.size(), 1u);
        EXPECT_EQ(scene.meshes[0].kind == MeshKind::textured, c.found) << run.err;
        EXPECT_EQ(run.err.empty(), c.found) << run.err;
    }
}

// The decoded pictures of the written images stay within the budget (the
// viewer's, 1 GiB, by default): past it a texture is refused with one warning
// and its meshes keep their colour; an image named again is counted once; a
// smaller one still fits the room that is left.
TEST(TextureBudget, WrittenPicturesStayWithinTheBudget) {
    const std::string dir = freshDir("budget");
    const std::string sceneDir = dir + "/scene";
    ASSERT_EQ(::mkdir(sceneDir.c_str(), 0700), 0);
    for (const char* name : {"a.png", "b.png", "c.png"})
        writeText(dir + "/" + name, encoded(quarters(), "PNG")); // 64 x 64: 16 KiB decoded
    writeText(dir + "/small.tga", plainTga(quarters().scaled(32, 32)));
    std::ostringstream err;
    ModelTextures textures(EmbeddedImages{}, dir + "/model.obj", sceneDir, err, 2 * 16384 + 4096);
    EXPECT_EQ(textures.nameFor("a.png"), "a.png");
    EXPECT_EQ(textures.nameFor("b.png"), "b.png");
    EXPECT_EQ(textures.nameFor("a.png"), "a.png") << "counted once";
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(textures.nameFor("c.png"), "");
    EXPECT_EQ(err.str(), "scenetool: " + dir +
                             "/model.obj: texture 'c.png' cannot be used: "
                             "picture of 64 x 64 pixels would take 16 KiB decoded, more than the "
                             "4 KiB it may take; its meshes keep their colour\n");
    EXPECT_EQ(textures.nameFor("small.tga"), "small.png") << "32 x 32 takes the 4 KiB left";
    const std::string said = err.str();
    EXPECT_EQ(textures.nameFor("c.png"), "") << "still refused";
    EXPECT_EQ(err.str(), said) << "and not said twice";
    std::vector<std::string> written = folderEntries(sceneDir);
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"a.png", "b.png", "small.png"}));
}
