/*
 * Tests the scene tool's info and check commands in two ways: in process, through runSceneInfo and
 * runSceneCheck with string streams, and as the built executable run by the shell. info prints
 * JSON, parsed here with Qt, describing as much of a file as it could read and any error with its
 * byte offset. check prints nothing on success and one line, "path: offset N: reason", on failure.
 * The exit status is 0 for a file that is shown, 1 for one that is refused, and 2 for an
 * unopenable file or bad arguments. Test files are built with SceneBytes, and each expected offset
 * is a sum of record sizes: a 144-byte header with the textured count, 101-byte names, 4-byte
 * counts and words, and 24-byte vertices.
 */
#include "tools/scenetool/json_text.h"
#include "tools/scenetool/scene_info.h"
#include "viewer/scene_file.h"

#include "tests/support/file_bytes.h"
#include "tests/viewer/scene_bytes.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cstdio>
#include <limits>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// The result of one run: exit status, captured standard output and error, and the parsed JSON when
// info printed any.
struct ToolRun {
    int status;
    std::string out, err;
    QJsonObject json;
};

ToolRun info(const std::string& path) {
    std::ostringstream out, err;
    ToolRun r{runSceneInfo({path}, out, err), out.str(), err.str(), {}};
    // Only non-empty output is parsed; otherwise json stays empty, so its missing keys read as
    // undefined, toBool gives false and toInt gives 0.
    if (!r.out.empty()) {
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &pe);
        // A parse failure is reported with the whole output, but the test goes on.
        EXPECT_EQ(pe.error, QJsonParseError::NoError) << pe.errorString().toStdString() << "\n"
                                                      << r.out;
        r.json = doc.object();
    }
    return r;
}

ToolRun check(const std::string& path) {
    std::ostringstream out, err;
    // check's output is not parsed; its verdict goes to the error stream.
    return {runSceneCheck({path}, out, err), out.str(), err.str(), {}};
}

// The texture the sample files name, written beside them.
void writeFloorTexture(const std::string& folder) {
    // Any small valid BMP will do; check opens the texture that lies beside the scene file.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(0x00336699u);
    ASSERT_TRUE(image.save(QString::fromStdString(folder + "/floor.bmp"), "BMP"));
}

// The sample with its faces whole: a scene the viewer shows.
SceneBytes showableFile() {
    // 12 pose doubles (eye, target, light position, light aim), 5 levels, render mode 1, then a
    // textured count of 1.
    SceneBytes b;
    b.header({5.0, -40.0, 10.0, 0.1, 2.0, 3.0, -3.0, -5.0, 20.0, 0.0, 0.0, 0.0},
             {0.25, 0.5, 0.75, 1.0, 1.0 / 3.0}, 1)
        .u32(1);
    // One face of four indices and then the 0 terminator, using all four vertices.
    b.name("floor.bmp").geometry({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}}, {4, 0, 1, 2, 3, 0});
    b.u32(0xFF0000FF).geometry({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {3, 0, 1, 2, 0});
    return b;
}

SceneBytes sampleFile() {
    SceneBytes b;
    b.header({5.0, -40.0, 10.0, 0.1, 2.0, 3.0, -3.0, -5.0, 20.0, 0.0, 0.0, 0.0},
             {0.25, 0.5, 0.75, 1.0, 1.0 / 3.0}, 1)
        .u32(1);
    // The second face claims 3 indices, but only 2 words follow and there is no terminator; info
    // accepts this and check refuses it.
    b.name("floor.bmp")
        .geometry({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}},
                  {4, 0, 1, 2, 3, 3, 0, 1}); // second face cut short
    b.u32(0xFF0000FF).geometry({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {3, 0, 1, 2, 0});
    return b;
}

TEST(ScenetoolInfo, DescribesAWellFormedFile) {
    const SceneBytes b = sampleFile();
    const std::string path = writeTempFile("sample.dat", b.bytes);
    const ToolRun r = info(path);
    EXPECT_EQ(r.status, 0) << r.err;
    const QJsonObject& j = r.json;
    EXPECT_EQ(j["file"].toString().toStdString(), path);
    // bytes is the length of the whole file.
    EXPECT_EQ(j["bytes"].toInteger(), static_cast<qint64>(b.size()));
    EXPECT_TRUE(j["ok"].toBool());
    EXPECT_TRUE(j["error"].isNull());
    const QJsonObject h = j["header"].toObject();
    // x components print negated from the file: 5 is stored and -5 is shown, and the same holds
    // for target and light position below.
    EXPECT_EQ(h["eye"].toArray(), (QJsonArray{-5.0, -40.0, 10.0}));
    EXPECT_EQ(h["target"].toArray()[0].toDouble(), -0.1);
    EXPECT_EQ(h["lightPos"].toArray()[0].toDouble(), 3.0);
    EXPECT_EQ(h["moveStep"].toDouble(), 1.0 / 3.0) << "shortest round-trip form reads back exactly";
    EXPECT_EQ(h["spotLevel"].toDouble(), 1.0);
    EXPECT_EQ(h["renderMode"].toInt(), 1);
    EXPECT_EQ(j["texturedMeshCount"].toInt(), 1);
    const QJsonArray meshes = j["meshes"].toArray();
    ASSERT_EQ(meshes.size(), 2);
    const QJsonObject t = meshes[0].toObject();
    EXPECT_EQ(t["kind"].toString(), "textured");
    // The first record starts right after the 144-byte header.
    EXPECT_EQ(t["offset"].toInt(), 144);
    EXPECT_EQ(t["textureName"].toString(), "floor.bmp");
    EXPECT_EQ(t["vertexCount"].toInt(), 4);
    EXPECT_EQ(t["faceDataCount"].toInt(), 8);
    EXPECT_EQ(t["faces"].toInt(), 1) << "only complete faces count";
    const QJsonObject c = meshes[1].toObject();
    EXPECT_EQ(c["kind"].toString(), "coloured");
    // 144 + name 101 + two counts 8 + four 24-byte vertices 96 + eight words 32 = 381.
    EXPECT_EQ(c["offset"].toInt(), 144 + 101 + 8 + 4 * 24 + 8 * 4);
    EXPECT_EQ(c["colourWord"].toString(), "0xFF0000FF");
    EXPECT_EQ(c["colour"].toString(), "0xFFFE0000");
    EXPECT_EQ(c["faces"].toInt(), 1);
}

struct RefusedCase {
    const char* label;
    std::size_t cutAt; // bytes of sampleFile() kept
    int offset;        // of the fault
    int checkOffset;   // of the first fault the viewer's load meets
    bool header;       // header printed
    int meshes;        // meshes printed
};

TEST(ScenetoolInfo, RefusedFilesPrintWhatWasReadAndTheError) {
    const std::size_t full = sampleFile().size();
    // The sample's textured mesh has a face cut short by the end of its words
    // (word 5, at 144 + 101 + 8 + 96 + 5 * 4): the reader takes the words as they
    // are, the viewer's load refuses them, so check stops there first.
    const int cutFace = 144 + 101 + 8 + 96 + 5 * 4;
    // A cut at 100 is still reported at offset 0, the start of the header. A cut at 300 falls in
    // the third vertex, at 144 + 101 + 4 + 48 = 297. A cut two bytes into the colour word is
    // reported at the coloured record's start, 381, after one mesh was printed. Dropping the last
    // byte is reported at the start of the last word.
    const RefusedCase cases[] = {
        {"empty", 0, 0, 0, false, 0},
        {"cut header", 100, 0, 0, false, 0},
        {"no count", 140, 140, 140, true, 0},
        {"cut in the first mesh", 300, 144 + 101 + 4 + 2 * 24, 144 + 101 + 4 + 2 * 24, true, 0},
        {"colourWord of 2 bytes", 144 + 101 + 8 + 96 + 32 + 2, 144 + 101 + 8 + 96 + 32, cutFace,
         true, 1},
        {"cut in last face word", full - 1, static_cast<int>(full) - 4, cutFace, true, 1},
    };
    // Written first so that a missing texture is not check's first fault.
    writeFloorTexture(testTempDir());
    for (const RefusedCase& c : cases) {
        const std::string path =
            writeTempFile("refused.dat", std::string_view(sampleFile().bytes).substr(0, c.cutAt));
        const ToolRun r = info(path);
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_FALSE(r.json["ok"].toBool()) << c.label;
        EXPECT_EQ(r.json["error"].toObject()["offset"].toInt(), c.offset) << c.label << r.out;
        EXPECT_FALSE(r.json["error"].toObject()["message"].toString().isEmpty()) << c.label;
        // The header is printed only when all of its bytes were read.
        EXPECT_EQ(r.json["header"].isNull(), !c.header) << c.label;
        EXPECT_EQ(r.json["meshes"].toArray().size(), c.meshes) << c.label;

        const ToolRun k = check(path);
        EXPECT_EQ(k.status, 1) << c.label;
        EXPECT_TRUE(k.out.empty()) << c.label;
        // check's line starts with the path and the offset of its first fault.
        EXPECT_EQ(k.err.rfind(path + ": offset " + std::to_string(c.checkOffset) + ": ", 0), 0u)
            << c.label << ": " << k.err;
        // Exactly one newline means one line and nothing after it.
        EXPECT_EQ(std::count(k.err.begin(), k.err.end(), '\n'), 1) << c.label;
    }
}

TEST(ScenetoolInfo, NonFiniteHeaderValuesStayValidJson) {
    SceneBytes b;
    // NaN and infinity have no JSON number form, so they print as strings; 4.9e-324, the smallest
    // subnormal double, sits in the directional level slot and must read back exactly.
    b.header({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
              -0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             {1e308, 4.9e-324, 0.1, 0.2, 0.3}, 0)
        .u32(0);
    const ToolRun r = info(writeTempFile("nonfinite.dat", b.bytes));
    // A textured count of 0 and no further bytes make a complete file, so info exits 0.
    EXPECT_EQ(r.status, 0);
    const QJsonArray eye = r.json["header"].toObject()["eye"].toArray();
    EXPECT_EQ(eye[0].toString(), "NaN");
    EXPECT_EQ(eye[1].toString(), "Infinity");
    EXPECT_EQ(r.json["header"].toObject()["directionalLevel"].toDouble(), 4.9e-324);
}

TEST(ScenetoolInfo, TextureNamesPrintAsUtf8OrEscaped) {
    struct NameCase {
        std::string name, json; // name in the file, string as it stands in the JSON text
    };
    const NameCase cases[] = {
        {"\xEB\xB0\x94\xEB\x8B\xA5.bmp", "\"\xEB\xB0\x94\xEB\x8B\xA5.bmp\""}, // UTF-8 kept
        {"\xB9\xD9\xB4\xDA.bmp", "\"\\u00B9\\u00D9\\u00B4\\u00DA.bmp\""},     // CP949 escaped
        {"a\"b\\c\x01.bmp", "\"a\\\"b\\\\c\\u0001.bmp\""},
        {"\xC0\xAF", "\"\\u00C0\\u00AF\""},            // overlong: not UTF-8
        {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""}, // surrogate: not UTF-8
    };
    for (const NameCase& c : cases) {
        SceneBytes b;
        // A default header, then one textured mesh with the name under test and no geometry.
        b.header().u32(1).name(c.name).geometry({}, {});
        const ToolRun r = info(writeTempFile("names.dat", b.bytes));
        EXPECT_EQ(r.status, 0);
        // The raw text is searched, because parsing the JSON would undo the escapes being tested.
        EXPECT_NE(r.out.find("\"textureName\": " + c.json), std::string::npos) << r.out;
    }
}

TEST(ScenetoolInfo, UnopenableFileAndBadArgumentsExitTwo) {
    const std::string fifo = testTempDir() + "/tool-fifo";
    // mkfifo fails if the FIFO already exists, so the test needs a fresh temporary folder.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A missing file, a directory, a FIFO and a device are all refused with "cannot open" and exit
    // 2, with nothing on standard output.
    for (const std::string& path :
         {testTempDir() + "/missing.dat", testTempDir(), fifo, std::string("/dev/zero")}) {
        const ToolRun r = info(path);
        EXPECT_EQ(r.status, 2) << path;
        EXPECT_TRUE(r.out.empty()) << path;
        EXPECT_EQ(r.err.rfind(path + ": cannot open", 0), 0u) << r.err;
        EXPECT_EQ(check(path).status, 2) << path;
    }
    std::ostringstream out, err;
    // info takes at most one file, and an unknown option is also a usage error with status 2.
    EXPECT_EQ(runSceneInfo({"a.dat", "b.dat"}, out, err), 2);
    EXPECT_EQ(runSceneCheck({"--frobnicate"}, out, err), 2);
    EXPECT_TRUE(out.str().empty());
}

// ---- The executable ----------------------------------------------------------

ToolRun runTool(const std::string& args, const std::string& cwd = ".") {
    const std::string outFile = testTempDir() + "/tool.out", errFile = testTempDir() + "/tool.err";
    // SCENETOOL_PATH is a string literal joined at compile time. args reach the shell unquoted, so
    // the shell splits them into words. Output goes to files that are read back afterwards, and
    // standard input comes from /dev/null.
    const std::string cmd = "cd '" + cwd + "' && '" SCENETOOL_PATH "' " + args + " >'" + outFile +
                            "' 2>'" + errFile + "' </dev/null";
    const int raw = std::system(cmd.c_str());
    // A tool that ended by a signal gets status -1, which no expectation accepts.
    ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", "", {}};
    r.out = readFileBytes(outFile);
    r.err = readFileBytes(errFile);
    return r;
}

TEST(ScenetoolProgram, CommandsHelpVersionAndExitStatus) {
    const std::string dir = testTempDir() + "/cwd";
    // mkdir fails if the folder exists, so the test needs a fresh temporary folder.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    writeTempFile("cwd/trans.dat", showableFile().bytes);
    writeFloorTexture(dir);

    ToolRun r = runTool("info", dir); // FILE defaults to trans.dat
    EXPECT_EQ(r.status, 0) << r.err;
    // The output begins with the file as it was named, the relative trans.dat.
    EXPECT_NE(
        r.out.find("{\"file\": \"trans.dat\", \"bytes\": " + std::to_string(showableFile().size())),
        std::string::npos)
        << r.out;
    r = runTool("check", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // Success is silent on both streams.
    EXPECT_TRUE(r.out.empty() && r.err.empty());
    // A cut at 200 falls inside the first record's 101-byte name, which runs from 144 to 245, so
    // it is reported at the record's start.
    r = runTool("check " + writeTempFile("cut.dat", sampleFile().bytes.substr(0, 200)));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": offset 144: "), std::string::npos) << r.err;

    r = runTool("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("info [FILE]"), std::string::npos);
    EXPECT_NE(r.out.find("check [FILE]"), std::string::npos);
    r = runTool("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("scenetool ") + SV_VERSION + "\n");
    // Running with no command at all is a usage error.
    EXPECT_EQ(runTool("").status, 2);
    r = runTool("frobnicate");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown command"), std::string::npos);
    // A file that does not exist gives status 2, not 1.
    EXPECT_EQ(runTool("info " + dir + "/nothing-here.dat").status, 2);
}

} // namespace

// ---- One verdict: check refuses what the viewer's load refuses ---------------

namespace {

// A 24-bit BMP of w x h pixels; without pixel data when `pixels` is false (the
// headers alone announce the size).
std::string bmpBytes(int w, int h, bool pixels = true) {
    // Rows are padded to a multiple of 4 bytes: w = 2 gives 6 bytes, rounded up to 8, so a 2 × 2
    // picture has 16 bytes of data.
    const std::uint32_t stride = (static_cast<std::uint32_t>(w) * 3 + 3) / 4 * 4;
    const std::uint32_t data = stride * static_cast<std::uint32_t>(h);
    SceneBytes b;
    // The 14-byte file header: signature, file size, reserved word and pixel offset 54 (14 + 40).
    b.raw("BM").u32(54 + data).u32(0).u32(54);
    // The 40-byte info header. Planes (1) and bit depth (24) are two 16-bit fields packed in one
    // word. Then come no compression, the data size, the resolution and the colour counts.
    b.u32(40).i32(w).i32(h).u32(1 | (24 << 16)).u32(0).u32(data).u32(2835).u32(2835).u32(0).u32(0);
    if (pixels)
        b.bytes.append(data, '\x40');
    return b.bytes;
}

// Four vertices, all used by the face {4, 0, 1, 2, 3, 0}.
const std::vector<std::array<double, 3>> kQuad = {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}};

} // namespace

TEST(ScenetoolCheck, RefusesWhatTheViewerRefusesNamingFieldTextureOrWord) {
    const std::string dir = testTempDir() + "/verdict";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    writeTempFile("verdict/small.bmp", bmpBytes(2, 2));
    writeTempFile("verdict/announces-16384.bmp", bmpBytes(16384, 16384, false));
    writeTempFile("verdict/notimage.bmp", "this is no picture at all");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using Pose = std::array<double, 12>;
    using Levels = std::array<double, 5>;
    // A valid baseline; each case changes one field of it.
    const Pose pose = {1, -40, 10, 0, 0, 0, 5, -5, 20, 0, 0, 0};
    const Levels levels = {0.25, 0.5, 0.75, 1.0, 2.0};
    const auto withPose = [&](std::size_t at, double v) {
        Pose p = pose;
        p[at] = v;
        return p;
    };
    const auto withLevel = [&](std::size_t at, double v) {
        Levels l = levels;
        l[at] = v;
        return l;
    };
    struct Case {
        const char* label;
        SceneBytes file;
        int offset;           // -1: shown (exit 0)
        const char* mentions; // part of the reason
    };
    const auto headerOnly = [](const Pose& p, const Levels& l) {
        SceneBytes b;
        b.header(p, l).u32(0);
        return b;
    };
    const auto coloured = [&](const std::vector<std::uint32_t>& words) {
        SceneBytes b;
        b.header(pose, levels).u32(0).u32(0xFF).geometry(kQuad, words);
        return b;
    };
    const auto textured = [&](std::initializer_list<const char*> names) {
        SceneBytes b;
        b.header(pose, levels).u32(static_cast<std::uint32_t>(names.size()));
        for (const char* n : names)
            b.name(n).geometry(kQuad, {4, 0, 1, 2, 3, 0});
        return b;
    };
    // Word 0 of the coloured mesh's face data; the second textured record.
    const int word0 = 144 + 4 + 4 + 96 + 4;
    // word0 = 144 + colour 4 + vertex count 4 + vertices 96 + face count 4 = 252. secondRecord =
    // 144 + name 101 + counts 8 + vertices 96 + six words 24 = 373.
    const int secondRecord = 144 + 101 + 8 + 96 + 6 * 4;
    // Pose faults are reported at the start of their 24-byte field (eye 0, target 24, light
    // position 48, light aim 72), even when a later component is bad. A zero view or light
    // direction is reported at the target or the aim. Levels sit 8 bytes apart from 96, so spot
    // (index 3) is at 120. 3e38 and -3e38 each fit in single precision, but their difference does
    // not. A word fault gives that word's offset: index 4 is word 4, at word0 + 16.
    const Case cases[] = {
        {"a plain scene", coloured({4, 0, 1, 2, 3, 0}), -1, ""},
        {"eye equal to target", headerOnly({3, 4, 5, 3, 4, 5, 5, -5, 20, 0, 0, 0}, levels), 24,
         "is zero"},
        {"light position equal to its aim",
         headerOnly({1, -40, 10, 0, 0, 0, 5, -5, 20, 5, -5, 20}, levels), 72, "is zero"},
        {"NaN eye", headerOnly(withPose(1, nan), levels), 0, "not a number"},
        {"infinite target", headerOnly(withPose(5, inf), levels), 24, "beyond single"},
        {"target beyond single precision", headerOnly(withPose(4, 1e39), levels), 24,
         "beyond single"},
        {"light position beyond single precision", headerOnly(withPose(8, -1e300), levels), 48,
         "beyond single"},
        {"NaN light aim", headerOnly(withPose(11, nan), levels), 72, "not a number"},
        {"view direction overflowing single",
         headerOnly({3e38, -40, 10, -3e38, 0, 0, 5, -5, 20, 0, 0, 0}, levels), 24, "beyond single"},
        {"ambient level overflowing", headerOnly(pose, withLevel(0, 1e300)), 96, "ambient"},
        {"spot level NaN", headerOnly(pose, withLevel(3, nan)), 120, "spot"},
        {"vertex index = vertex count", coloured({4, 0, 1, 2, 4, 0}), word0 + 4 * 4,
         "vertex index 4 out of range"},
        {"huge vertex index", coloured({3, 0, 0xFFFFFFFFu, 1}), word0 + 2 * 4, "out of range"},
        {"face cut short by its words", coloured({4, 0, 1}), word0, "only 2 words follow"},
        {"face after the terminator is not looked at", coloured({3, 0, 1, 2, 0, 9, 9}), -1, ""},
        {"missing texture", textured({"small.bmp", "nowhere.bmp"}), secondRecord,
         "\"nowhere.bmp\": cannot open"},
        {"texture that is no picture", textured({"notimage.bmp"}), 144, "\"notimage.bmp\""},
        {"one texture over the budget", textured({"small.bmp", "announces-16384.bmp"}),
         secondRecord, "\"announces-16384.bmp\": picture of 16384 x 16384"},
        {"the same texture many times", textured({"small.bmp", "small.bmp", "small.bmp"}), -1, ""},
    };
    // Every case overwrites the same trans.dat in the folder that holds the textures.
    for (const Case& c : cases) {
        const std::string path = writeTempFile("verdict/trans.dat", c.file.bytes);
        const ToolRun r = check(path);
        // An offset of -1 means check must accept the file silently.
        if (c.offset < 0) {
            EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
            EXPECT_TRUE(r.err.empty()) << c.label;
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_EQ(r.err.rfind(path + ": offset " + std::to_string(c.offset) + ": ", 0), 0u)
            << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.label << ": " << r.err;
        // Even when several faults exist, only the first is reported, on one line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.label << ": " << r.err;
    }
}

// Texture names are file names, byte for byte, relative to the scene's folder.
TEST(ScenetoolCheck, TextureNamesAreBytesAndNeverQtResources) {
    const std::string dir = testTempDir() + "/names";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // A name whose bytes are not UTF-8, used as the file name exactly.
    const std::string latin1 = "caf\xE9.bmp"; // not UTF-8
    writeTempFile("names/" + latin1, bmpBytes(2, 2));
    writeTempFile("names/:colon.bmp", bmpBytes(2, 2));
    struct Case {
        std::string name;
        bool shown;
    };
    // Qt would look a name beginning with ':' up among its built-in resources
    // (and find no ":colon.bmp" there); it is a file of that name.
    const Case cases[] = {{latin1, true},
                          {":colon.bmp", true},
                          {"caf\xC3\xA9.bmp", false}}; // the UTF-8 spelling is another file
    // A name is looked up as those exact bytes in the scene's folder, so the UTF-8 respelling
    // names a file that was never written.
    for (const Case& c : cases) {
        SceneBytes b;
        b.header().u32(1).name(c.name).geometry(kQuad, {4, 0, 1, 2, 3, 0});
        const ToolRun r = check(writeTempFile("names/trans.dat", b.bytes));
        EXPECT_EQ(r.status, c.shown ? 0 : 1) << c.name << ": " << r.err;
        if (!c.shown) {
            EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
        }
    }
}

// info and check stop at the same record at the viewer's mesh limit, and
// info's output stays bounded by the meshes it may describe.
TEST(ScenetoolInfo, StopsAtTheMeshLimitLikeCheck) {
    SceneBytes b;
    // No textured meshes, so every record that follows is coloured.
    b.header().u32(0);
    std::string empty;
    {
        // An empty coloured record: colour word, zero vertex count and zero word count, 12 bytes.
        SceneBytes m;
        m.u32(0xFF).geometry({}, {});
        empty = m.bytes;
    }
    // Room for every record is reserved once, before the appends.
    b.bytes.reserve(b.size() + empty.size() * (kMaxSceneMeshes + 2));
    // Two records past the limit, so reading stops before the end of the file.
    for (std::uint32_t i = 0; i < kMaxSceneMeshes + 2; ++i)
        b.raw(empty);
    const std::string path = writeTempFile("limit.dat", b.bytes);
    const ToolRun r = info(path);
    // The zero-based record kMaxSceneMeshes is the first one over the limit, so its offset is 144
    // plus that many 12-byte records.
    const std::uint64_t limitOffset = 144 + std::uint64_t{kMaxSceneMeshes} * empty.size();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.json["error"].toObject()["offset"].toInteger(), static_cast<qint64>(limitOffset));
    // info lists exactly the meshes that come before the limit.
    EXPECT_EQ(r.json["meshes"].toArray().size(), static_cast<qsizetype>(kMaxSceneMeshes));
    EXPECT_LT(r.out.size(), std::size_t{kMaxSceneMeshes} * 200) << "about one line per mesh";
    const ToolRun k = check(path);
    EXPECT_EQ(k.status, 1);
    // check's reason begins with "more than".
    EXPECT_EQ(k.err.rfind(path + ": offset " + std::to_string(limitOffset) + ": more than ", 0), 0u)
        << k.err;
}
