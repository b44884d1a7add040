// The viewer's window held as a 3D viewer is: real Qt mouse, wheel and key events on the
// offscreen window turn, pan and zoom the pose the keys use, Home puts back the file's picture,
// and a dropped file or File > Open shows another scene as a fresh start would (or keeps the
// current one and says why once).
#include "tests/viewer/viewer_window_fixture.h"

#include <QAction>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "platform/winapi/qt_bridge.h"
#include "viewer/context_build.h"
#include "viewer/mouse_navigation.h"
#include "viewer/navigation.h"
#include "viewer/scene_check.h"

using namespace viewer_test;
namespace fs = std::filesystem;

namespace {

void expectPoseEq(const CameraPose& a, const CameraPose& b) {
    const double* pa = &a.eye.x;
    const double* pb = &b.eye.x;
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(pa[i], pb[i]) << "pose value " << i;
}

std::size_t distinctColours(const wt::Picture& p) {
    return std::set<std::uint32_t>(p.pixels.begin(), p.pixels.end()).size();
}

QWidget* clientOf(HWND window) {
    return winapi::clientAreaOf(window);
}

void mouse(HWND window, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::MouseButtons held) {
    QWidget* w = clientOf(window);
    QMouseEvent event(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A drag with one button from `from` to `to` in two moves.
void drag(HWND window, Qt::MouseButton button, QPoint from, QPoint to) {
    mouse(window, QEvent::MouseButtonPress, from, button, button);
    mouse(window, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button);
    mouse(window, QEvent::MouseMove, to, Qt::NoButton, button);
    mouse(window, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

void wheel(HWND window, int angle) {
    QWidget* w = clientOf(window);
    const QPointF at(40, 40);
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

void key(HWND window, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, modifiers);
    QApplication::sendEvent(clientOf(window), &press);
    QKeyEvent release(QEvent::KeyRelease, k, modifiers);
    QApplication::sendEvent(clientOf(window), &release);
}

// The arithmetic alone, on a copy of the program's pose and window size.
struct Expected {
    std::unique_ptr<ViewerState> state = std::make_unique<ViewerState>();
    Expected() {
        state->pose = viewerState.pose;
        state->moveStep = viewerState.moveStep;
        state->clientWidth = viewerState.clientWidth;
        state->clientHeight = viewerState.clientHeight;
    }
};

// The pose a fresh start in `folder` begins with: the file's own, from an off-screen build.
// (Texture names are looked up from the scene's folder.)
CameraPose filePoseOf(const std::string& folder) {
    const std::string back = fs::current_path().string();
    EXPECT_EQ(::chdir(folder.c_str()), 0);
    const auto state = std::make_unique<ViewerState>();
    EXPECT_EQ(buildOffscreenContext(*state, 8, 8, "trans.dat"), nullptr) << folder;
    releaseRenderContext(*state);
    EXPECT_EQ(::chdir(back.c_str()), 0);
    return state->pose;
}

// The picture an off-screen build of the folder's scene draws at width x height, with the
// camera its file holds (texture names looked up from that folder).
wt::Picture offscreenPicture(const std::string& folder, int width, int height) {
    const std::string back = fs::current_path().string();
    EXPECT_EQ(::chdir(folder.c_str()), 0);
    const auto state = std::make_unique<ViewerState>();
    EXPECT_EQ(buildOffscreenContext(*state, width, height, "trans.dat"), nullptr);
    wt::Picture p;
    if (state->rmDevice) {
        snapshotPose(*state);
        drawFrame(*state);
        p.width = width;
        p.height = height;
        const auto* base = reinterpret_cast<const unsigned char*>(state->rmDevice->GetPixels());
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                base + static_cast<std::size_t>(y) *
                           static_cast<std::size_t>(state->rmDevice->GetStrideBytes()));
            for (int x = 0; x < width; ++x)
                p.pixels.push_back(row[x] & 0x00FFFFFFu);
        }
    }
    releaseRenderContext(*state);
    EXPECT_EQ(::chdir(back.c_str()), 0);
    return p;
}

std::string currentFolder() {
    return fs::current_path().string();
}

// A drag of the file that enters the client area and is dropped there.
void dropFile(HWND window, const std::string& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(clientOf(window), &enter);
    EXPECT_TRUE(enter.isAccepted()) << "the window refuses the drag";
    QDropEvent drop(QPointF(30, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(clientOf(window), &drop);
}

// A small model nobody has imported yet: a unit cube in OBJ, unique to this run.
std::string writeCubeModel(const std::string& name) {
    const std::string path = testTempDir() + "/" + name;
    std::ofstream obj(path);
    obj << "# cube " << ::getpid() << "\n";
    for (int i = 0; i < 8; ++i)
        obj << "v " << (i & 1) << " " << ((i >> 1) & 1) << " " << ((i >> 2) & 1) << "\n";
    obj << "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
    return path;
}

// Runs a command line, returning its exit code and what it printed on one stream.
int runCaptured(const std::string& command, std::string& out) {
    out.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string binDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

// A private model cache for the tests of one process.
class ViewerOpenTest : public ViewerWindowTest {
  protected:
    void SetUp() override {
        ViewerWindowTest::SetUp();
        cache = testTempDir() + "/cache";
        const char* old = std::getenv("XDG_CACHE_HOME");
        hadCache = old != nullptr;
        oldCache = old ? old : "";
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    }
    void TearDown() override {
        wt::setOpenFileNameHandler({});
        if (hadCache)
            ::setenv("XDG_CACHE_HOME", oldCache.c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        ViewerWindowTest::TearDown();
    }
    std::string cache;
    std::string oldCache;
    bool hadCache = false;
};

} // namespace

TEST_F(ViewerWindowTest, LeftDragTurnsThePoseThePaintKeepsItAResizeKeepsItAndKeysGoOn) {
    ASSERT_NE(create(), nullptr);
    paint();
    expectPoseEq(viewerState.homePose, viewerState.pose); // nothing moved yet
    const CameraPose home = viewerState.homePose;
    const wt::Picture first = wt::clientPixels(window);

    Expected expected;
    dragTurn(*expected.state, 30, 10, viewerState.clientWidth);
    dragTurn(*expected.state, 30, 10, viewerState.clientWidth);
    drag(window, Qt::LeftButton, QPoint(100, 100), QPoint(160, 120));
    expectPoseEq(viewerState.pose, expected.state->pose);
    EXPECT_EQ(paint(), 1);
    expectPoseEq(viewerState.savedPose, viewerState.pose);
    const wt::Picture turned = wt::clientPixels(window);
    EXPECT_NE(turned.pixels, first.pixels);
    EXPECT_GT(distinctColours(turned), 100u) << "the scene stays in view";
    expectPoseEq(viewerState.homePose, home); // a drag leaves the file's pose alone

    // A resize rebuilds from the file and keeps the dragged view.
    const CameraPose dragged = viewerState.pose;
    ASSERT_TRUE(wt::setClientSize(window, 420, 300));
    expectPoseEq(viewerState.pose, dragged);
    expectPoseEq(viewerState.homePose, home);

    // The keys go on from the dragged pose.
    Expected up;
    applyNavigationKey(*up.state, kKeyUp);
    key(window, Qt::Key_Up);
    expectPoseEq(viewerState.pose, up.state->pose);

    // A move without the button, or after its release, turns nothing.
    const CameraPose still = viewerState.pose;
    mouse(window, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, Qt::NoButton);
    mouse(window, QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton, Qt::LeftButton);
    mouse(window, QEvent::MouseButtonRelease, QPoint(50, 50), Qt::LeftButton, Qt::NoButton);
    mouse(window, QEvent::MouseMove, QPoint(90, 90), Qt::NoButton, Qt::NoButton);
    expectPoseEq(viewerState.pose, still);
}

TEST_F(ViewerWindowTest, WheelZoomsAndRightOrMiddleDragPans) {
    ASSERT_NE(create(), nullptr);
    paint();
    const wt::Picture first = wt::clientPixels(window);
    const double distance = std::hypot(viewerState.pose.eye.x - viewerState.pose.target.x,
                                       viewerState.pose.eye.y - viewerState.pose.target.y,
                                       viewerState.pose.eye.z - viewerState.pose.target.z);
    for (int i = 0; i < 3; ++i)
        wheel(window, WHEEL_DELTA);
    const CameraPose& p = viewerState.pose;
    EXPECT_NEAR(std::hypot(p.eye.x - p.target.x, p.eye.y - p.target.y, p.eye.z - p.target.z),
                distance * 0.9 * 0.9 * 0.9, 1e-9 * distance);
    paint();
    EXPECT_NE(wt::clientPixels(window).pixels, first.pixels);

    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        SCOPED_TRACE(button);
        Expected expected;
        panView(*expected.state, 25, -5, viewerState.clientWidth, viewerState.clientHeight);
        panView(*expected.state, 25, -5, viewerState.clientWidth, viewerState.clientHeight);
        drag(window, button, QPoint(200, 200), QPoint(250, 190));
        expectPoseEq(viewerState.pose, expected.state->pose);
    }
    // A second button pressed during a drag does not take it over.
    Expected turnOnly;
    dragTurn(*turnOnly.state, 40, 0, viewerState.clientWidth);
    mouse(window, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    mouse(window, QEvent::MouseButtonPress, QPoint(100, 100), Qt::RightButton,
          Qt::LeftButton | Qt::RightButton);
    mouse(window, QEvent::MouseMove, QPoint(140, 100), Qt::NoButton,
          Qt::LeftButton | Qt::RightButton);
    mouse(window, QEvent::MouseButtonRelease, QPoint(140, 100), Qt::RightButton, Qt::LeftButton);
    mouse(window, QEvent::MouseButtonRelease, QPoint(140, 100), Qt::LeftButton, Qt::NoButton);
    expectPoseEq(viewerState.pose, turnOnly.state->pose);
}

TEST_F(ViewerWindowTest, HomeBringsBackTheFirstPictureExactly) {
    ASSERT_NE(create(), nullptr);
    paint();
    const wt::Picture first = wt::clientPixels(window);
    const CameraPose home = viewerState.pose;
    drag(window, Qt::LeftButton, QPoint(100, 100), QPoint(180, 60));
    wheel(window, 2 * WHEEL_DELTA);
    drag(window, Qt::RightButton, QPoint(100, 100), QPoint(130, 140));
    key(window, Qt::Key_Left);
    key(window, Qt::Key_PageUp);
    paint();
    ASSERT_NE(wt::clientPixels(window).pixels, first.pixels);
    // Through a resize too: Home is the file's pose, not the restored one.
    const RECT before = [&] {
        RECT r{};
        GetClientRect(window, &r);
        return r;
    }();
    ASSERT_TRUE(wt::setClientSize(window, 300, 200));
    ASSERT_TRUE(wt::setClientSize(window, before.right, before.bottom));
    key(window, Qt::Key_Home);
    expectPoseEq(viewerState.pose, home);
    EXPECT_EQ(paint(), 1);
    const wt::Picture back = wt::clientPixels(window);
    ASSERT_EQ(back.width, first.width);
    ASSERT_EQ(back.height, first.height);
    EXPECT_TRUE(back.pixels == first.pixels) << "Home does not give the first picture";
    EXPECT_TRUE(messages.empty());
}

TEST_F(ViewerOpenTest, DroppedSceneIsShownAsAFreshStartWould) {
    enterFolder(tinySceneDir());
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(wt::setClientSize(window, 480, 360));
    drag(window, Qt::LeftButton, QPoint(100, 100), QPoint(150, 100));
    paint(); // the dragged pose is the one a rebuild would restore
    ASSERT_EQ(viewerState.savedPoseValid, 1);
    const CameraPose demoPose = filePoseOf(demoSceneDir());

    dropFile(window, demoSceneDir() + "/trans.dat");
    ASSERT_TRUE(pumpUntil([&] { return currentFolder() == fs::canonical(demoSceneDir()); }));
    EXPECT_TRUE(messages.empty()) << messages.front();
    expectPoseEq(viewerState.pose, demoPose);
    expectPoseEq(viewerState.homePose, demoPose);
    ASSERT_NE(viewerState.rmViewport, nullptr);
    EXPECT_EQ(paint(), 1);
    // The picture a fresh start there draws at this size.
    const wt::Picture shown = wt::clientPixels(window);
    EXPECT_EQ(shown.width, 480);
    const wt::Picture fresh = offscreenPicture(demoSceneDir(), shown.width, shown.height);
    EXPECT_GT(distinctColours(fresh), 100u);
    EXPECT_TRUE(shown.pixels == fresh.pixels) << "not the demo as a fresh start shows it";

    // Dropping a folder shows the scene in it, with its own camera.
    dropFile(window, tinySceneDir());
    ASSERT_TRUE(pumpUntil([&] { return currentFolder() == fs::canonical(tinySceneDir()); }));
    expectPoseEq(viewerState.pose, filePoseOf(tinySceneDir()));
    EXPECT_TRUE(messages.empty());
}

TEST_F(ViewerOpenTest, ADroppedFileThatCannotBeShownKeepsTheSceneAndSaysWhyOnce) {
    // A scene file cut short, a file of another kind, a model the import refuses, no file.
    const std::string cut = sceneFolder("cut");
    {
        std::ifstream whole(tinySceneDir() + "/trans.dat", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(whole)), {});
        std::ofstream(cut + "/trans.dat", std::ios::binary) << bytes.substr(0, 100);
    }
    SceneReadError why;
    ASSERT_EQ(::chdir(cut.c_str()), 0);
    ASSERT_FALSE(checkScene("trans.dat", why));
    enterFolder(demoSceneDir());
    std::string cutMessage = fs::canonical(cut).string() + "/trans.dat: ";
    if (why.offset != 0)
        cutMessage += "offset " + std::to_string(why.offset) + ": ";
    cutMessage += why.message;

    const std::string notes = testTempDir() + "/notes.txt";
    std::ofstream(notes) << "not a scene\n";
    const std::string broken = testTempDir() + "/broken.glb";
    std::ofstream(broken, std::ios::binary) << std::string("glTF\2\0\0\0garbage", 15);
    // The import's own line, as scenetool prints it.
    std::string importSays;
    EXPECT_NE(runCaptured("'" + binDir() + "/scenetool' import '" + broken + "' -o '" +
                              testTempDir() + "/broken-out' --quiet 2>&1 >/dev/null",
                          importSays),
              0);
    while (!importSays.empty() && (importSays.back() == '\n' || importSays.back() == ' '))
        importSays.pop_back();
    importSays = importSays.substr(importSays.rfind('\n') + 1);
    ASSERT_FALSE(importSays.empty());

    const struct {
        std::string path;
        std::string message; // empty: any one line naming the file
    } cases[] = {{cut + "/trans.dat", cutMessage},
                 {notes, ""},
                 {broken, importSays},
                 {testTempDir() + "/no-such-model.glb", ""}};

    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(wt::setClientSize(window, 480, 360)); // no resize left to come
    drag(window, Qt::LeftButton, QPoint(100, 100), QPoint(170, 130));
    paint();
    const CameraPose kept = viewerState.pose;
    const wt::Picture shown = wt::clientPixels(window);
    const std::string folder = currentFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        messages.clear();
        dropFile(window, c.path);
        ASSERT_TRUE(pumpUntil([&] { return !messages.empty(); }));
        QTest::qWait(50); // room for a second message, which must not come
        ASSERT_EQ(messages.size(), 1u);
        if (!c.message.empty())
            EXPECT_EQ(messages[0], c.message);
        else
            EXPECT_NE(messages[0].find(fs::path(c.path).filename().string()), std::string::npos)
                << messages[0];
        EXPECT_EQ(messages[0].find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(currentFolder(), folder);
        expectPoseEq(viewerState.pose, kept);
        ASSERT_NE(viewerState.rmViewport, nullptr);
        paint();
        EXPECT_TRUE(wt::clientPixels(window).pixels == shown.pixels) << "the scene changed";
    }
}

TEST_F(ViewerOpenTest, ADroppedModelIsImportedIntoTheLaunchersCacheAndShown) {
    const std::string model = writeCubeModel("cube.obj");
    // The folder the launcher names for it (importing it there).
    std::string named;
    ASSERT_EQ(runCaptured("'" + binDir() + "/sceneview-open' --folder '" + model + "'", named), 0);
    while (!named.empty() && named.back() == '\n')
        named.pop_back();
    EXPECT_EQ(fs::path(named).parent_path(), fs::canonical(cache + "/sceneview/models"));

    ASSERT_NE(create(), nullptr);
    dropFile(window, model);
    ASSERT_TRUE(pumpUntil([&] { return currentFolder() == named; }));
    EXPECT_TRUE(messages.empty());
    expectPoseEq(viewerState.pose, filePoseOf(named));
    EXPECT_EQ(paint(), 1);
    EXPECT_GT(distinctColours(wt::clientPixels(window)), 1u) << "the cube is in view";
}

TEST_F(ViewerOpenTest, FileOpenSitsAboveExitAndOpensTheChosenFile) {
    ASSERT_NE(create(), nullptr);
    QMainWindow* top = winapi::topLevelOf(window);
    ASSERT_NE(top, nullptr);
    QStringList items;
    QAction* open = nullptr;
    for (QAction* popup : top->menuBar()->actions())
        for (QAction* item : popup->menu()->actions()) {
            items << popup->text() + "/" + item->text();
            if (item->text() == "&Open...")
                open = item;
        }
    EXPECT_EQ(items, (QStringList{"&File/&Open...", "&File/E&xit", "&Image/&Copy",
                                  "&Image/ChooseBackground"}));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));

    // Cancel changes nothing.
    int asked = 0;
    std::string filter;
    wt::setOpenFileNameHandler([&](const OPENFILENAMEA& request, std::string&) {
        ++asked;
        for (const char* p = request.lpstrFilter; *p; p += std::strlen(p) + 1)
            filter += std::string(p) + "|";
        return FALSE;
    });
    const CameraPose before = viewerState.pose;
    SendMessageA(window, WM_COMMAND, ID_FILE_OPEN, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(filter,
              "Scenes and models|trans.dat;*.glb;*.gltf;*.obj;*.ply;*.stl;*.dae;*.zae;*.fbx;*.3ds;"
              "*.off;*.3mf|All files|*|");
    EXPECT_EQ(currentFolder(), fs::canonical(demoSceneDir()));
    expectPoseEq(viewerState.pose, before);
    EXPECT_TRUE(messages.empty());

    // Ctrl+O (or the menu item) asks too, and the chosen scene is shown.
    wt::setOpenFileNameHandler([&](const OPENFILENAMEA&, std::string& chosen) {
        ++asked;
        chosen = tinySceneDir() + "/trans.dat";
        return TRUE;
    });
    // A shortcut works in the active window; a compositor without a seat (headless weston)
    // activates none, and there the menu item is chosen instead.
    top->activateWindow();
    if (pumpUntil([&] { return QApplication::activeWindow() == top; }, 2000))
        QTest::keyClick(clientOf(window), Qt::Key_O, Qt::ControlModifier);
    else
        open->trigger();
    ASSERT_TRUE(pumpUntil([&] { return currentFolder() == fs::canonical(tinySceneDir()); }));
    EXPECT_EQ(asked, 2);
    expectPoseEq(viewerState.pose, filePoseOf(tinySceneDir()));
    EXPECT_TRUE(messages.empty());
}

// A binary PLY of an n x n grid of vertices, two triangles a cell.
void writePlyGrid(const std::string& path, int n) {
    std::ofstream out(path, std::ios::binary);
    const long long cells = static_cast<long long>(n - 1) * (n - 1);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << static_cast<long long>(n) * n
        << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << 2 * cells
        << "\nproperty list uchar int vertex_indices\nend_header\n";
    std::string chunk;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const float v[3] = {static_cast<float>(x), static_cast<float>(y),
                                static_cast<float>((x * 7 + y * 13) % 5)};
            chunk.append(reinterpret_cast<const char*>(v), sizeof v);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.clear();
    }
    for (int y = 0; y + 1 < n; ++y) {
        for (int x = 0; x + 1 < n; ++x) {
            const std::int32_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
            const std::int32_t triangles[2][3] = {{a, b, d}, {a, d, c}};
            for (const auto& t : triangles) {
                chunk.push_back(3);
                chunk.append(reinterpret_cast<const char*>(t), sizeof t);
            }
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.clear();
    }
}

TEST_F(ViewerOpenTest, CancelDuringAnImportKeepsTheSceneAndAnotherOpenMeanwhileIsIgnored) {
    // A large model (a binary PLY grid of ten million triangles, about 160 MB) keeps the
    // importer busy for seconds: a model that merely announces more than it holds is refused
    // at once, before the library reads it.
    const std::string slow = testTempDir() + "/slow.ply";
    writePlyGrid(slow, 2237);
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(wt::setClientSize(window, 480, 360));
    drag(window, Qt::LeftButton, QPoint(100, 100), QPoint(130, 90));
    paint();
    const CameraPose kept = viewerState.pose;
    const wt::Picture shown = wt::clientPixels(window);
    const std::string folder = currentFolder();

    QString text;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        QProgressDialog* progress = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible())
                progress = p;
        if (!progress)
            return;
        canceller.stop();
        text = progress->labelText();
        // Another file dropped while the import runs changes nothing.
        dropFile(window, tinySceneDir() + "/trans.dat");
        QTest::qWait(50);
        progress->findChild<QPushButton*>()->click();
    });
    canceller.start(20);
    dropFile(window, slow);
    ASSERT_TRUE(pumpUntil([&] { return !canceller.isActive() || !messages.empty(); }, 20000))
        << "no progress dialog while the import ran";
    ASSERT_TRUE(messages.empty()) << "the slow import ended by itself: " << messages.front();
    EXPECT_EQ(text, QStringLiteral("Opening slow.ply..."));
    // The import's half-made entry goes with it.
    const std::string models = cache + "/sceneview/models";
    const auto leftovers = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(models, ec))
            n += e.path().filename().string().find(".import-") != std::string::npos;
        return n;
    };
    EXPECT_TRUE(pumpUntil([&] { return leftovers() == 0; }));
    QTest::qWait(50);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(currentFolder(), folder);
    expectPoseEq(viewerState.pose, kept);
    paint();
    EXPECT_TRUE(wt::clientPixels(window).pixels == shown.pixels) << "the scene changed";
}
