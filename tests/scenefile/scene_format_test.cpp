// The scene format library without the viewer: the streaming writer against
// the reader, the limits every writer shares with the reader, the tools'
// tables behaving as the viewer's do, and the one face-word walk.
#include "scenefile/face_data.h"
#include "scenefile/scene_reader.h"
#include "scenefile/scene_writer.h"
#include "scenefile/texture_coordinates.h"

#include "tests/support/file_bytes.h"
#include "tests/viewer/scene_bytes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds a mesh from its vertices and face words only, moving both in; the texture name and colour
// word keep their defaults, so the caller sets whichever its kind needs.
SceneMeshData meshOf(std::vector<Vec3d> vertices, std::vector<std::uint32_t> words) {
    SceneMeshData m;
    m.vertices = std::move(vertices);
    m.faceData = std::move(words);
    return m;
}

// Every field gets a distinct value, none of them the default, so a read-back that lost or swapped
// a field would show it.
SceneHeader sampleHeader() {
    SceneHeader h;
    h.eye = {1.5, -40.0, 3.0};
    h.target = {-2.0, 0.5, 0.25};
    h.lightPos = {4.0, 5.0, 6.0};
    h.lightTarget = {0.0, 1.0, 0.0};
    h.ambientLevel = 0.35;
    h.moveStep = 2.5;
    h.renderMode = 1;
    return h;
}

// Holds what the read callback saw, one entry per mesh in file order. The result starts as
// malformed, so a file that cannot be opened reports that together with the opening error.
struct ReadBack {
    SceneRead result = SceneRead::malformed;
    SceneHeader header;
    std::vector<SceneMeshInfo> infos;
    std::vector<std::string> names;
    std::vector<std::vector<SceneVertex>> vertices;
    std::vector<std::vector<std::uint32_t>> words;
    std::string error;
};

// The same tables object serves every mesh of the read, so each mesh's vertices and face words are
// copied inside the callback, before the next mesh is read into the tables.
ReadBack readBack(const std::string& path) {
    ReadBack r;
    SceneReader reader;
    if (!openSceneFile(reader, path.c_str())) {
        r.error = reader.error.message;
        return r;
    }
    SceneMeshTables tables;
    SceneProgress progress;
    r.result = readSceneMeshes(reader, r.header, tables, progress, [&](const SceneMeshInfo& info) {
        r.infos.push_back(info);
        // A mesh without a texture name gives a null pointer; it is stored as an empty string so
        // that names stays aligned with infos.
        r.names.push_back(info.textureName ? info.textureName : "");
        r.vertices.emplace_back(tables.vertexData(), tables.vertexData() + tables.vertexCount());
        r.words.emplace_back(tables.faceWords(), tables.faceWords() + tables.faceDataCount());
    });
    r.error = reader.error.message;
    return r;
}

TEST(SceneFileWriter, WritesWhatTheReaderReadsBack) {
    const std::string path = testTempDir() + "/streamed.dat";
    SceneFileWriter writer;
    ASSERT_TRUE(writer.open(path, sampleHeader())) << writer.error();
    // The face words are one face of 3 corners (0, 1, 2), then the 0 that ends the face data.
    SceneMeshData textured = meshOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {3, 0, 1, 2, 0});
    textured.textureName = "wall.png";
    ASSERT_TRUE(writer.texturedMesh(textured)) << writer.error();
    SceneMeshData coloured = meshOf({{-1, 0, 0.5}, {0, 1, 0}, {1, 0, 0}}, {3, 0, 2, 1, 0});
    coloured.colourWord = 0x00336699;
    ASSERT_TRUE(writer.colouredMesh(coloured)) << writer.error();
    // A mesh with no vertices and no face words is still a record: it is counted and read back
    // with an empty vertex list.
    ASSERT_TRUE(writer.colouredMesh(meshOf({}, {}))) << writer.error();
    ASSERT_TRUE(writer.finish()) << writer.error();
    EXPECT_EQ(writer.records(), 3u);
    EXPECT_EQ(writer.texturedRecords(), 1u);

    // The same scene written whole gives the same bytes.
    SceneData whole;
    // SceneData is a SceneHeader with its meshes, so the header part is assigned through a
    // reference to the base.
    static_cast<SceneHeader&>(whole) = sampleHeader();
    whole.texturedMeshes = {textured};
    whole.colouredMeshes = {coloured, meshOf({}, {})};
    std::ostringstream bytes;
    std::string error;
    ASSERT_TRUE(writeScene(bytes, whole, error)) << error;
    // The streaming writer must give exactly the bytes that writeScene gives for the whole scene.
    EXPECT_EQ(readFileBytes(path), bytes.str());

    const ReadBack r = readBack(path);
    ASSERT_EQ(r.result, SceneRead::ok) << r.error;
    EXPECT_EQ(r.header.eye.x, 1.5);
    EXPECT_EQ(r.header.target.z, 0.25);
    EXPECT_EQ(r.header.renderMode, 1);
    ASSERT_EQ(r.infos.size(), 3u);
    // Textured meshes come first in the file, so record 0 is the textured one, record 1 the
    // coloured one and record 2 the empty one.
    EXPECT_EQ(r.infos[0].kind, MeshKind::textured);
    EXPECT_EQ(r.names[0], "wall.png");
    EXPECT_EQ(r.infos[1].colourWord, 0x00336699u);
    ASSERT_EQ(r.vertices[1].size(), 3u);
    // Vertices come back as floats; the values written are exact in float, so comparing for
    // equality holds.
    EXPECT_EQ(r.vertices[1][0].x, -1.0f); // scene coordinates come back as written
    EXPECT_EQ(r.vertices[1][0].z, 0.5f);
    EXPECT_EQ(r.words[1], (std::vector<std::uint32_t>{3, 0, 2, 1, 0}));
    EXPECT_TRUE(r.vertices[2].empty());
}

// A header known only after the records (the import's camera) replaces the
// one given at open: the file is the one written with it from the start.
TEST(SceneFileWriter, HeaderGivenAtTheEnd) {
    const std::string path = testTempDir() + "/header-at-end.dat";
    SceneMeshData textured = meshOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {3, 0, 1, 2, 0});
    textured.textureName = "wall.png";
    const SceneMeshData coloured = meshOf({{-1, 0, 0.5}, {0, 1, 0}, {1, 0, 0}}, {3, 0, 2, 1, 0});
    SceneFileWriter writer;
    // The default header given here is the one that finish replaces below.
    ASSERT_TRUE(writer.open(path, SceneHeader{})) << writer.error();
    ASSERT_TRUE(writer.texturedMesh(textured)) << writer.error();
    ASSERT_TRUE(writer.colouredMesh(coloured)) << writer.error();
    ASSERT_TRUE(writer.finish(sampleHeader())) << writer.error();

    SceneData whole;
    static_cast<SceneHeader&>(whole) = sampleHeader();
    whole.texturedMeshes = {textured};
    whole.colouredMeshes = {coloured};
    std::ostringstream bytes;
    std::string error;
    ASSERT_TRUE(writeScene(bytes, whole, error)) << error;
    EXPECT_EQ(readFileBytes(path), bytes.str());
    const ReadBack r = readBack(path);
    ASSERT_EQ(r.result, SceneRead::ok) << r.error;
    EXPECT_EQ(r.header.eye.y, -40.0);
    EXPECT_EQ(r.infos.size(), 2u);
}

// What the reader would refuse, the streaming writer refuses before writing it.
TEST(SceneFileWriter, RefusesWhatTheReaderRefuses) {
    struct Case {
        const char* what;
        bool textured;
        SceneMeshData mesh;
        const char* error;
    };
    // 101 bytes is one past the 100-byte limit named in the error.
    SceneMeshData longName = meshOf({}, {});
    longName.textureName = std::string(101, 'n');
    SceneMeshData nul = meshOf({}, {});
    // The explicit length keeps the embedded NUL, which a plain literal would end at.
    nul.textureName = std::string("a\0b", 3);
    // Each limit is tried one past its edge. The textured vertex limit, 299996, is 4 below the
    // table capacity, matching the 4-entry offset at which a textured mesh's coordinates are read
    // (see the stale-table test below).
    const std::vector<Case> cases = {
        {"coloured vertices", false, meshOf(std::vector<Vec3d>(kMeshTableCapacity + 1), {}),
         "more than 300000 vertices"},
        {"textured vertices", true,
         meshOf(std::vector<Vec3d>(kMaxLargeTexturedVertexCount + 1), {}),
         "more than 299996 vertices"},
        {"face words", false, meshOf({}, std::vector<std::uint32_t>(kMeshTableCapacity + 1)),
         "more than 300000 face data words"},
        {"long texture name", true, longName, "texture name longer than 100 bytes"},
        {"NUL in texture name", true, nul, "texture name contains a NUL"},
    };
    // A fresh writer for each case, so a refusal can be checked against a record count of zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneFileWriter writer;
        ASSERT_TRUE(writer.open(testTempDir() + "/refused.dat", sampleHeader()));
        EXPECT_FALSE(c.textured ? writer.texturedMesh(c.mesh) : writer.colouredMesh(c.mesh));
        EXPECT_NE(writer.error().find(c.error), std::string::npos) << writer.error();
        EXPECT_EQ(writer.records(), 0u);
    }
    // Once a coloured mesh is written, a textured one is refused, because textured records must
    // come first.
    SceneFileWriter order;
    ASSERT_TRUE(order.open(testTempDir() + "/order.dat", sampleHeader()));
    ASSERT_TRUE(order.colouredMesh(meshOf({}, {})));
    EXPECT_FALSE(order.texturedMesh(meshOf({}, {})));
    EXPECT_NE(order.error().find("after the coloured"), std::string::npos) << order.error();

    // Opening fails in a folder that does not exist; a writer whose open failed refuses meshes
    // afterwards.
    SceneFileWriter closed;
    EXPECT_FALSE(closed.open(testTempDir() + "/no-such-folder/x.dat", sampleHeader()));
    EXPECT_NE(closed.error().find("cannot create"), std::string::npos) << closed.error();
    EXPECT_FALSE(closed.colouredMesh(meshOf({}, {})));
}

// The mesh limit is the reader's: the last mesh allowed is written, the next
// refused, by the streaming writer and by the whole-scene check alike.
TEST(SceneFileWriter, MeshLimitAtItsEdge) {
    const std::string path = testTempDir() + "/many.dat";
    SceneFileWriter writer;
    ASSERT_TRUE(writer.open(path, sampleHeader()));
    const SceneMeshData empty = meshOf({}, {});
    // Writes exactly kMaxSceneMeshes empty meshes; every one must be accepted.
    for (std::uint32_t i = 0; i < kMaxSceneMeshes; ++i)
        ASSERT_TRUE(writer.colouredMesh(empty)) << i << ": " << writer.error();
    EXPECT_FALSE(writer.colouredMesh(empty));
    EXPECT_EQ(writer.error(), "more than 262144 meshes (the viewer's limit)");
    // A refused mesh leaves the writer able to finish: the file holds the meshes written before
    // it.
    ASSERT_TRUE(writer.finish()) << writer.error();
    const ReadBack r = readBack(path);
    EXPECT_EQ(r.result, SceneRead::ok) << r.error;
    EXPECT_EQ(r.infos.size(), kMaxSceneMeshes);

    // validateScene counts textured and coloured meshes together; an empty text means the scene is
    // valid.
    SceneData scene;
    scene.colouredMeshes.assign(kMaxSceneMeshes, empty);
    EXPECT_EQ(validateScene(scene), "");
    scene.texturedMeshes.push_back(empty);
    EXPECT_EQ(validateScene(scene), "more than 262144 meshes (the viewer's limit)");
}

// A tool's tables keep what earlier meshes left past a mesh's vertices, as the
// viewer's do: the texture coordinates of a large textured mesh read there.
TEST(SceneMeshTables, KeepEntriesPastTheMeshLikeTheViewersTables) {
    // A textured mesh of 20 vertices (its coordinates read entries 4..23),
    // then a coloured mesh of 30.
    const std::string path = testTempDir() + "/stale.dat";
    // Entry i holds (-i, 100 + i), so the entry a coordinate came from can be read off it: entry
    // 20 gives (-20, 120).
    std::vector<Vec3d> big(30);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = {-static_cast<double>(i), 100.0 + static_cast<double>(i), 0.0};
    // Twenty identical vertices and face words holding only the terminator.
    SceneMeshData small = meshOf(std::vector<Vec3d>(20, Vec3d{-1.0, 2.0, 0.0}), {0});
    small.textureName = "t.png";
    SceneFileWriter w;
    ASSERT_TRUE(w.open(path, sampleHeader()));
    ASSERT_TRUE(w.texturedMesh(small));
    ASSERT_TRUE(w.colouredMesh(meshOf(big, {0})));
    ASSERT_TRUE(w.finish());

    // Declared outside the lambda so that the second read finds whatever the first left in the
    // tables.
    SceneMeshTables tables; // kept across both reads, as the viewer keeps its tables
    auto texturedCoordinates = [&] {
        std::vector<std::pair<float, float>> uv;
        SceneReader reader;
        EXPECT_TRUE(openSceneFile(reader, path.c_str()));
        SceneHeader header;
        SceneProgress progress;
        // Only the first mesh, the textured one, is walked; the coloured mesh is just read into
        // the tables.
        int mesh = 0;
        EXPECT_EQ(readSceneMeshes(reader, header, tables, progress,
                                  [&](const SceneMeshInfo&) {
                                      if (mesh++ != 0)
                                          return;
                                      // Twenty coordinates are taken from the vertex table; they
                                      // read entries 4 to 23, of which 20 to 23 lie past the
                                      // mesh's own 20 vertices.
                                      forEachTextureCoordinate(tables.vertexData(), 20,
                                                               [&](std::int32_t, float u, float v) {
                                                                   uv.emplace_back(u, v);
                                                               });
                                  }),
                  SceneRead::ok);
        return uv;
    };
    const auto first = texturedCoordinates();
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first[0], (std::pair<float, float>(-1.0f, 2.0f))); // entry 4
    // On the first read no mesh has yet written entry 20, so it reads as zero.
    EXPECT_EQ(first[16], (std::pair<float, float>(0.0f, 0.0f))); // entry 20: nothing there yet
    const auto second = texturedCoordinates();
    ASSERT_EQ(second.size(), 20u);
    EXPECT_EQ(second[0], (std::pair<float, float>(-1.0f, 2.0f)));
    // The coloured mesh of the first read filled entries 0 to 29. The textured mesh of the second
    // read rewrites only entries 0 to 19, so entry 20 still holds the coloured mesh's vertex 20.
    EXPECT_EQ(second[16], (std::pair<float, float>(-20.0f, 120.0f))); // left by the coloured mesh
}

// The one walk over face words: complete faces, the terminator, a face whose
// corners run past the words, and what summarize and check make of each.
TEST(FaceData, OneWalkForEveryUse) {
    // faces, terminated and wordsUsed are what summarizeFaceData should give; whole and error are
    // what checkFaceData should give for a mesh of 4 vertices.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> words;
        std::uint32_t faces;
        bool terminated;
        std::int32_t wordsUsed;
        bool whole; // checkFaceData with 4 vertices
        const char* error;
    };
    // A trace of the first case: 3,0,1,2 is one face of 4 words, 4,0,1,2,3 a second of 5 words,
    // and the 0 at word 9 ends the data, so 10 words are used and the 99 after it is never read.
    // In the corners-past-the-words case, word 4 announces 5 corners but only 2 words follow, so
    // the walk stops after the first face, unterminated. In the out-of-range case, vertex index 4
    // is one past 0..3 for 4 vertices, yet the summary still counts the face and the terminator.
    const std::vector<Case> cases = {
        {"two faces and the end", {3, 0, 1, 2, 4, 0, 1, 2, 3, 0, 99}, 2, true, 10, true, ""},
        {"no terminator", {3, 0, 1, 2}, 1, false, 4, true, ""},
        {"empty", {}, 0, false, 0, true, ""},
        {"only the end", {0, 7, 7}, 0, true, 1, true, ""},
        {"corners past the words",
         {3, 0, 1, 2, 5, 1, 2},
         1,
         false,
         4,
         false,
         "face data word 4: a face of 5 corners, but only 2 words follow in the record"},
        {"index out of range",
         {3, 0, 4, 1, 0},
         1,
         true,
         5,
         false,
         "face data word 2: vertex index 4 out of range (the mesh has 4 vertices)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto count = static_cast<std::int32_t>(c.words.size());
        const FaceDataSummary s = summarizeFaceData(c.words.data(), count);
        EXPECT_EQ(s.faces, c.faces);
        EXPECT_EQ(s.terminated, c.terminated);
        EXPECT_EQ(s.wordsUsed, c.wordsUsed);
        SceneReadError error;
        // 1000 is the file offset of the first word; a reported error's offset must lie at or
        // after it.
        EXPECT_EQ(checkFaceData(c.words.data(), count, 4, 1000, error), c.whole);
        EXPECT_EQ(error.message, c.error);
        if (!c.whole) {
            EXPECT_GE(error.offset, 1000u);
        }
        std::uint32_t walked = 0;
        // forEachFace visits exactly the complete faces that summarizeFaceData counts.
        forEachFace(c.words.data(), count,
                    [&](const std::uint32_t*, std::uint32_t, std::uint64_t) { ++walked; });
        EXPECT_EQ(walked, c.faces);
    }
}

} // namespace
