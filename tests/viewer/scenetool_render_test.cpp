// scenetool render, run as the program: pictures of the demo scene, keys,
// background, and the viewer's messages on failure.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/viewer/viewer_test_scenes.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string err;
};

// Runs `render` through the shell with `args` pasted in as they stand, so they must already be
// shell-safe. Stderr goes to one fixed file that each call overwrites. That file is then read back
// whole in 4096-byte chunks; if it cannot be opened, `err` stays empty.
ToolRun scenetool(const std::string& args) {
    const std::string errFile = testTempDir() + "/render-stderr.txt";
    const std::string cmd = std::string(SCENETOOL_PATH) + " render " + args + " 2>" + errFile;
    ToolRun r;
    const int raw = std::system(cmd.c_str());
    // A process ended by a signal gets -1, which no real exit code (0 to 255) can equal.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (std::FILE* f = std::fopen(errFile.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            r.err.append(buf, n);
        std::fclose(f);
    }
    return r;
}

std::string out(const std::string& name) {
    return testTempDir() + "/" + name;
}

// Share of pixels that differ between two pictures of one size.
double differing(const QImage& a, const QImage& b) {
    // Counts exact QRgb mismatches, alpha included, walking `a`'s size, so `b` must be at least as
    // large.
    long long n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    // Example: 320x200 is 64000 pixels, so 12800 differing pixels gives 0.2.
    return static_cast<double>(n) / (a.width() * a.height());
}

} // namespace

TEST(ScenetoolRender, DrawsTheDemoSceneAtTheAskedSize) {
    const std::string scene = demoSceneDir() + "/trans.dat";
    ASSERT_EQ(scenetool(scene + " -o " + out("plain.png") + " --size 320x200").status, 0);
    const QImage plain(QString::fromStdString(out("plain.png")));
    ASSERT_EQ(plain.size(), QSize(320, 200));
    std::set<QRgb> colours;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            colours.insert(plain.pixel(x, y));
    // At least 501 distinct colours among 64000 pixels rules out a flat or blank picture.
    EXPECT_GT(colours.size(), 500u) << "textured, shaded scene expected";

    // Default size, BMP.
    ASSERT_EQ(scenetool(scene + " -o " + out("default.bmp")).status, 0);
    // With no `--size` the picture is 1280x720, and the `.bmp` name alone picks the format.
    EXPECT_EQ(QImage(QString::fromStdString(out("default.bmp"))).size(), QSize(1280, 720));
}

TEST(ScenetoolRender, KeysMoveTheCameraAndOppositeKeysComeBack) {
    const std::string scene = demoSceneDir() + "/trans.dat";
    ASSERT_EQ(scenetool(scene + " -o " + out("k0.png") + " --size 320x200").status, 0);
    ASSERT_EQ(scenetool(scene + " -o " + out("k1.png") + " --size 320x200 --keys Up,Up").status, 0);
    ASSERT_EQ(scenetool(scene + " -o " + out("k2.png") +
                        " --size 320x200 --keys Up,Up,Left,PageUp,PageDown,Right,Down,Down")
                  .status,
              0);
    const QImage k0(QString::fromStdString(out("k0.png")));
    const QImage k1(QString::fromStdString(out("k1.png")));
    const QImage k2(QString::fromStdString(out("k2.png")));
    // The two Up presses must change more than a fifth of the picture, over 12800 of 64000 pixels.
    EXPECT_GT(differing(k0, k1), 0.2);
    // Every key in k2 is undone by its opposite, so under 64 pixels (0.1%) may differ.
    EXPECT_LT(differing(k0, k2), 0.001); // back where it started, up to rounding
}

TEST(ScenetoolRender, BackgroundColourFillsTheEmptySky) {
    const std::string scene = demoSceneDir() + "/trans.dat";
    ASSERT_EQ(
        scenetool(scene + " -o " + out("bg.png") + " --size 320x200 --background 0x203040").status,
        0);
    const QImage bg(QString::fromStdString(out("bg.png")));
    // The mask drops the alpha byte. The top-left pixel is taken to be sky in this scene at this
    // size.
    EXPECT_EQ(bg.pixel(0, 0) & 0xFFFFFFu, 0x203040u);
}

TEST(ScenetoolRender, TheViewersMessageOnFailure) {
    const ToolRun missing = scenetool(noSceneDir() + "/trans.dat -o " + out("none.png"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Could not create scene!"), std::string::npos) << missing.err;

    // Seventy zero bytes give a file the viewer must refuse, exiting with 1 rather than 2 like the
    // usage errors below.
    const std::string cut = writeTempFile("cut-render.dat", std::string(70, '\0'));
    const ToolRun malformed = scenetool(cut + " -o " + out("cut.png"));
    EXPECT_EQ(malformed.status, 1);
    EXPECT_NE(malformed.err.find("Could not create scene!"), std::string::npos);

    const ToolRun unwritable =
        scenetool(demoSceneDir() + "/trans.dat -o " + noSceneDir() + "/no/such/dir/x.png");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos);
}

// render and check give the same reason for a scene the viewer refuses.
TEST(ScenetoolRender, PrintsTheReasonCheckGives) {
    const std::string dir = testTempDir() + "/reasons";
    // The mkdir must succeed, so this test needs a temp dir where `reasons` does not exist yet.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    SceneBytes badIndex;
    badIndex.header().u32(0).u32(0xFF).geometry({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {3, 0, 1, 7});
    SceneBytes missingTexture;
    missingTexture.header().u32(1).name("absent.png").geometry({{0, 0, 0}}, {});
    SceneBytes level;
    level.header({1, -40, 10, 0, 0, 0, 5, -5, 20, 0, 0, 0}, {0.25, 1e300, 0.75, 1.0, 2.0}).u32(0);
    for (const SceneBytes* b : {&badIndex, &missingTexture, &level}) {
        // Each scene overwrites the same `trans.dat`, so check and render read one path and their
        // prefixes match.
        const std::string scene = writeTempFile("reasons/trans.dat", b->bytes);
        const std::string checkErr = dir + "/check.txt";
        const int raw = std::system(
            (std::string(SCENETOOL_PATH) + " check " + scene + " 2>" + checkErr).c_str());
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
        std::string reason;
        if (std::FILE* f = std::fopen(checkErr.c_str(), "rb")) {
            char buf[1024];
            // Only one read of at most 1024 bytes is taken, which is enough for check's single
            // line.
            reason.assign(buf, std::fread(buf, 1, sizeof buf, f));
            std::fclose(f);
        }
        // "FILE: offset N: reason\n" from check; render says "offset N: reason" too.
        reason = reason.substr(scene.size() + 2);
        // Removes check's trailing newline, which assumes it printed something.
        reason.pop_back();
        const ToolRun r = scenetool(scene + " -o " + out("refused.png"));
        EXPECT_EQ(r.status, 1);
        // Render must put check's exact reason in parentheses after its own message.
        EXPECT_NE(r.err.find("Could not create scene! (" + reason + ")"), std::string::npos)
            << r.err << " / " << reason;
    }
}

// 40 meshes naming one large texture decode it once: the render's peak memory stays near
// one decoded picture, not forty.
TEST(ScenetoolRender, OneLargeTextureNamedByManyMeshesIsDecodedOnce) {
    const std::string dir = testTempDir() + "/shared-texture";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // A 2048x2048 picture at 4 bytes a pixel is 16 MiB once decoded.
    QImage picture(2048, 2048, QImage::Format_RGB32); // 16 MiB decoded
    picture.fill(0x00808080u);
    ASSERT_TRUE(picture.save(QString::fromStdString(dir + "/big.png"), "PNG"));
    SceneBytes b;
    b.header().u32(40);
    for (int i = 0; i < 40; ++i)
        b.name("big.png").geometry({{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}},
                                   {4, 0, 1, 2, 3, 0});
    const std::string scene = writeTempFile("shared-texture/trans.dat", b.bytes);
    const std::string image = out("shared.png");
    // The test uses fork and exec rather than system so that wait4 can report the child's own peak
    // memory.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's stderr is sent to /dev/null.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(SCENETOOL_PATH, SCENETOOL_PATH, "render", scene.c_str(), "-o", image.c_str(),
                "--size", "64x48", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Each decode holds Qt's picture and the engine's copy (32 MiB); forty of them would
    // pass a gigabyte. Sanitizer builds carry their own overhead on top.
    EXPECT_LT(usage.ru_maxrss, 400 * 1024) << "peak " << usage.ru_maxrss << " KiB";
}

TEST(ScenetoolRender, BadArgumentsAreRefused) {
    const std::string scene = demoSceneDir() + "/trans.dat";
    // Each case is appended to the scene path. The empty one leaves out `-o` altogether.
    const char* cases[] = {
        "",                                 // no -o
        " -o x.jpg",                        // unknown format
        " -o x.png --size 0x100",           // zero side
        " -o x.png --size 100",             // no height
        " -o x.png --size 99999x10",        // too large
        " -o x.png --keys Up,Jump",         // unknown key
        " -o x.png --keys Up,,Down",        // empty key
        " -o x.png --background 0x1000000", // beyond 24 bits
        " -o x.png --background red",       // not hexadecimal
        " -o x.png --frobnicate",           // unknown option
        " other.dat -o x.png",              // two scene files
    };
    for (const char* c : cases) {
        const ToolRun r = scenetool(scene + c);
        // Usage errors exit with 2, unlike scene failures (1), and carry the subcommand's prefix.
        EXPECT_EQ(r.status, 2) << c;
        EXPECT_NE(r.err.find("scenetool render:"), std::string::npos) << c;
    }
}
