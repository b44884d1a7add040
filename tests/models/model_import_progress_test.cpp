// Progress of `scenetool import` on a model of more than a million triangles:
// shown on a terminal (the read, then the writing), never with --quiet or when
// stderr is not a terminal.
#include "tests/models/model_test_support.h"

#include <cstdint>

namespace {

// A binary PLY height field of side x side quads (2 triangles each).
std::string writeGridPly(const std::string& path, std::uint32_t side) {
    const std::uint32_t points = side + 1;
    std::string ply =
        "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(points * points) +
        "\nproperty float x\nproperty float y\nproperty float z\n"
        "element face " +
        std::to_string(side * side * 2) + "\nproperty list uchar int vertex_indices\nend_header\n";
    auto put = [&](const void* p, std::size_t n) { ply.append(static_cast<const char*>(p), n); };
    for (std::uint32_t y = 0; y < points; ++y)
        for (std::uint32_t x = 0; x < points; ++x) {
            const float v[3] = {static_cast<float>(x), static_cast<float>((x * y) % 7) * 0.1f,
                                static_cast<float>(y)};
            put(v, sizeof v);
        }
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::int32_t a = static_cast<std::int32_t>(y * points + x), b = a + 1,
                               c = a + static_cast<std::int32_t>(points), d = c + 1;
            const std::int32_t triangles[2][3] = {{a, c, b}, {b, c, d}};
            for (const auto& t : triangles) {
                const unsigned char three = 3;
                put(&three, 1);
                put(t, 12);
            }
        }
    writeText(path, ply);
    return path;
}

const std::string& bigModel() {
    static const std::string path = writeGridPly(freshDir("big") + "/grid.ply", 720);
    return path;
}

TEST(ModelImportProgress, ShownOnATerminalForAMillionTriangles) {
    if (std::system("script --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script (util-linux) is needed to give the import a terminal";
    const std::string dir = freshDir("progress");
    const std::string log = dir + "/terminal.txt";
    const std::string cmd = "script -qec " +
                            shellQuote(shellQuote(SCENETOOL_PATH) + " import " +
                                       shellQuote(bigModel()) + " -o " + shellQuote(dir + "/s")) +
                            " " + shellQuote(log) + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string shown = readFileBytes(log);
    EXPECT_NE(shown.find("\rscenetool: reading "), std::string::npos) << shown.substr(0, 400);
    EXPECT_NE(shown.find("\rscenetool: writing 100%"), std::string::npos);
    EXPECT_LT(shown.find("reading"), shown.find("writing")) << "the read first, then the writing";
    EXPECT_TRUE(readSceneBack(dir + "/s/trans.dat").ok);
}

TEST(ModelImportProgress, NothingWhenQuietOrNotATerminal) {
    const std::string dir = freshDir("no-progress");
    const ToolRun piped = scenetool({"import", bigModel(), "-o", dir + "/a"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.find("reading"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find("writing"), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find("scaled by"), std::string::npos) << "notes still come";
    if (std::system("script --version >/dev/null 2>&1") != 0)
        return;
    const std::string log = dir + "/terminal.txt";
    const std::string cmd =
        "script -qec " +
        shellQuote(shellQuote(SCENETOOL_PATH) + " import " + shellQuote(bigModel()) + " -o " +
                   shellQuote(dir + "/b") + " --quiet") +
        " " + shellQuote(log) + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string shown = readFileBytes(log);
    EXPECT_EQ(shown.find("scenetool:"), std::string::npos) << shown.substr(0, 400);
}

} // namespace
