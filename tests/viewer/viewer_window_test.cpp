// The viewer's window procedure on its real window, offscreen: create, size,
// paint, activate, keys, the three commands, destroy, and WinMain's whole run.
#include "tests/viewer/viewer_window_fixture.h"
#include "viewer/context_build.h"
#include "viewer/navigation.h"
#include "viewer/scene_file.h"
#include "viewer/view_motion.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <set>

using namespace viewer_test;

namespace {

// Compares all fifteen doubles of two poses in member order, eye.x first.
void expectPoseEq(const CameraPose& a, const CameraPose& b) {
    const double* pa = &a.eye.x;
    const double* pb = &b.eye.x;
    // Walking 15 doubles from eye.x is valid only if the five vectors lie back to back with no
    // padding, which this assertion pins down.
    static_assert(sizeof(CameraPose) == 15 * sizeof(double));
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(pa[i], pb[i]) << "pose value " << i;
}

// A count of unique pixel values. The paint test takes more than 100 as a sign that a shaded scene
// was drawn rather than a flat fill.
std::size_t distinctColours(const wt::Picture& p) {
    return std::set<std::uint32_t>(p.pixels.begin(), p.pixels.end()).size();
}

// The device's picture (0x00RRGGBB).
wt::Picture devicePicture() {
    // Reads the engine device's own frame buffer so it can be compared with what reached the
    // window.
    wt::Picture p;
    IDirect3DRMDevice* d = viewerState.rmDevice;
    p.width = static_cast<int>(d->GetWidth());
    p.height = static_cast<int>(d->GetHeight());
    const auto* base = reinterpret_cast<const unsigned char*>(d->GetPixels());
    for (int y = 0; y < p.height; ++y) {
        // Rows are stride bytes apart, and the stride can exceed width times four, so each row
        // start is found from the byte base before it is read as 32-bit pixels.
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            base + static_cast<std::size_t>(y) * static_cast<std::size_t>(d->GetStrideBytes()));
        for (int x = 0; x < p.width; ++x)
            p.pixels.push_back(row[x] & 0x00FFFFFFu);
    }
    return p;
}

// The viewer's window is the visible QMainWindow carrying kViewerTitle. The result is null while
// WinMain has not yet shown it.
QMainWindow* viewerTopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* top = qobject_cast<QMainWindow*>(w))
            if (top->isVisible() && top->windowTitle() == QString::fromUtf8(kViewerTitle))
                return top;
    return nullptr;
}

// Searches one level deep, the items of each menu-bar popup. Item text is matched exactly,
// including the & mnemonic marker.
QAction* menuAction(QMainWindow* top, const QString& text) {
    for (QAction* popup : top->menuBar()->actions())
        for (QAction* item : popup->menu()->actions())
            if (item->text() == text)
                return item;
    return nullptr;
}

} // namespace

// Creating the window must build a context, resize it to the real client rectangle, start the
// single timer and set the title, with no message box shown.
TEST_F(ViewerWindowTest, CreateBuildsStartsTheTimerAndTheSizeRebuildsAtTheClientSize) {
    ASSERT_NE(create(), nullptr);
    ViewerState& s = viewerState;
    EXPECT_TRUE(messages.empty());
    EXPECT_GE(rt::callCount("Direct3DRMCreate"), 2); // creation, then the size that follows
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(s.clientWidth, client.right);
    EXPECT_EQ(s.clientHeight, client.bottom);
    ASSERT_NE(s.rmDevice, nullptr);
    ASSERT_NE(s.rmViewport, nullptr);
    EXPECT_EQ(s.rmDevice->GetWidth(), static_cast<DWORD>(client.right));
    EXPECT_EQ(s.rmDevice->GetHeight(), static_cast<DWORD>(client.bottom));
    EXPECT_NE(s.timerId, 0u);
    EXPECT_EQ(wt::runningTimers(), 1);
    EXPECT_EQ(s.backgroundColor, 0u);
    char title[256];
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STREQ(title, kViewerTitle);

    // The timer's ticks arrive as WM_USER + 1 for the window, answered with 0.
    MSG m{};
    // The first queued message is expected to be a timer tick. Dispatching it must return 0 from
    // the window procedure.
    ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.hwnd, window);
    EXPECT_EQ(m.message, WM_USER + 1u);
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, 0);
    EXPECT_EQ(DispatchMessageA(&m), 0);
}

// A paint first copies the pose into savedPose and sets savedPoseValid. The test then checks the
// pixels in the window against the device buffer.
TEST_F(ViewerWindowTest, PaintSnapshotsThePoseAndShowsTheScene) {
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(viewerState.savedPoseValid, 0);
    // A value no other code sets, so the snapshot is seen copying the whole pose, target included.
    viewerState.pose.target.z = 1234.5; // only snapshotted, never used to aim
    EXPECT_EQ(paint(), 1);
    EXPECT_EQ(viewerState.savedPoseValid, 1);
    expectPoseEq(viewerState.savedPose, viewerState.pose);
    const wt::Picture shown = wt::clientPixels(window);
    EXPECT_GT(distinctColours(shown), 100u);
    const wt::Picture device = devicePicture();
    ASSERT_EQ(shown.width, device.width);
    ASSERT_EQ(shown.height, device.height);
    EXPECT_TRUE(shown.pixels == device.pixels);
}

// Moves and paints so the pose differs from the start, then changes the background directly. A
// resize must rebuild at 400 x 300 with that pose and background carried over.
TEST_F(ViewerWindowTest, ResizeKeepsTheViewOfTheLastPaintAndTheBackground) {
    ASSERT_NE(create(), nullptr);
    for (int i = 0; i < 3; ++i)
        SendMessageA(window, WM_KEYDOWN, VK_UP, 0);
    SendMessageA(window, WM_KEYDOWN, VK_RIGHT, 0);
    paint();
    const CameraPose seen = viewerState.pose;
    viewerState.backgroundColor = 0x00102030;
    const std::size_t oneContext = rt::liveObjectCount();

    ASSERT_TRUE(wt::setClientSize(window, 400, 300));
    expectPoseEq(viewerState.pose, seen);
    EXPECT_EQ(viewerState.clientWidth, 400);
    EXPECT_EQ(viewerState.clientHeight, 300);
    EXPECT_EQ(viewerState.rmDevice->GetWidth(), 400u);
    // The camera frame of the new context must stand at the kept eye. The engine stores floats,
    // hence the float comparison.
    const D3DVECTOR at = rt::frameWorldPosition(viewerState.cameraFrame);
    EXPECT_FLOAT_EQ(at.x, static_cast<float>(seen.eye.x));
    EXPECT_FLOAT_EQ(at.y, static_cast<float>(seen.eye.y));
    EXPECT_EQ(rt::sceneBackground(viewerState.sceneFrame) & 0xFFFFFFu, 0x102030u);
    EXPECT_LT(rt::liveObjectCount(), oneContext + 1); // the old context went first
}

// Uses the one-triangle scene so a thousand full builds run quickly. Each one must release the
// last, leaving the engine and GDI object counts flat.
TEST_F(ViewerWindowTest, AThousandRebuildsKeepOneContextAlive) {
    enterFolder(tinySceneDir());
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(wt::setClientSize(window, 64, 48));
    const std::size_t oneContext = rt::liveObjectCount();
    const int gdiObjects = wt::liveGdiObjects();
    const int builds = rt::callCount("Direct3DRMCreate");
    for (int i = 0; i < 1000; ++i)
        SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(64, 48));
    EXPECT_EQ(rt::callCount("Direct3DRMCreate"), builds + 1000);
    // Four CreateLightRGB calls per build: after b earlier builds and 1000 more, 4 × (b + 1000).
    EXPECT_EQ(rt::callCount("CreateLightRGB"), 4 * (builds + 1000)); // every scene loaded
    EXPECT_EQ(rt::liveObjectCount(), oneContext);
    EXPECT_EQ(wt::liveGdiObjects(), gdiObjects);
    EXPECT_TRUE(messages.empty());
}

// Minimised or zero-sized WM_SIZE values are still written to clientWidth and clientHeight, but no
// build starts and rmRoot keeps the same object.
TEST_F(ViewerWindowTest, ZeroAndMinimisedSizesAreStoredButDoNotRebuild) {
    ASSERT_NE(create(), nullptr);
    IDirect3DRM* root = viewerState.rmRoot;
    const int builds = rt::callCount("Direct3DRMCreate");
    SendMessageA(window, WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_EQ(viewerState.clientWidth, 0);
    EXPECT_EQ(viewerState.clientHeight, 0);
    SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 0));
    EXPECT_EQ(viewerState.clientWidth, 300);
    EXPECT_EQ(rt::callCount("Direct3DRMCreate"), builds);
    EXPECT_EQ(viewerState.rmRoot, root);

    // A real minimise needs platform support. Without it the rest of the test cannot run.
    ShowWindow(window, SW_MINIMIZE);
    if (!IsIconic(window))
        GTEST_SKIP() << "this platform does not minimise windows";
    EXPECT_EQ(rt::callCount("Direct3DRMCreate"), builds);
    // Set after the last paint, so 77 in savedPose shows that the iconic paint still took its
    // snapshot.
    viewerState.pose.eye.x = 77.0;
    EXPECT_EQ(paint(), 0);                        // default processing only...
    EXPECT_EQ(viewerState.savedPose.eye.x, 77.0); // ...after the snapshot
    EXPECT_EQ(viewerState.savedPoseValid, 1);
}

TEST_F(ViewerWindowTest, KeysMoveTheCameraAndAPaintFollows) {
    ASSERT_NE(create(), nullptr);
    paint();
    const CameraPose before = viewerState.pose;
    const int updates = rt::callCount("Update");
    // Forward moves the eye by moveStep along viewDir scaled to unit length. With step 2 and
    // viewDir (0, 3, 4), n is 5 and the eye moves by (0, 1.2, 1.6).
    EXPECT_EQ(SendMessageA(window, WM_KEYDOWN, VK_UP, 0x01480001), 0);
    const Vec3d& d = before.viewDir;
    const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const double step = viewerState.moveStep;
    EXPECT_NEAR(viewerState.pose.eye.x, before.eye.x + step * d.x / n, 1e-9);
    EXPECT_NEAR(viewerState.pose.eye.y, before.eye.y + step * d.y / n, 1e-9);
    EXPECT_NEAR(viewerState.pose.eye.z, before.eye.z + step * d.z / n, 1e-9);
    // The repaint after a key is not drawn within SendMessage, so messages are pumped until Update
    // runs. That paint then snapshots the moved pose.
    ASSERT_TRUE(pumpUntil([&] { return rt::callCount("Update") > updates; }));
    expectPoseEq(viewerState.savedPose, viewerState.pose);

    // Any other key: nothing moves, the window is painted again all the same.
    const CameraPose moved = viewerState.pose;
    const int updates2 = rt::callCount("Update");
    EXPECT_EQ(SendMessageA(window, WM_KEYDOWN, VK_SPACE, 0), 0);
    expectPoseEq(viewerState.pose, moved);
    EXPECT_TRUE(pumpUntil([&] { return rt::callCount("Update") > updates2; }));

    // Alt combinations are system keys: default processing, no move.
    SendMessageA(window, WM_SYSKEYDOWN, VK_UP, 1 << 29);
    expectPoseEq(viewerState.pose, moved);
}

// Takes and dispatches the window's messages (its timer's ticks among them) as the program's
// loop does, until done() or timeoutMs have passed.
bool dispatchUntil(const std::function<bool()>& done, int timeoutMs) {
    // The deadline is checked only before each GetMessageA. A quit (0) or error (negative) also
    // ends the wait with false.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    MSG m{};
    while (!done()) {
        if (std::chrono::steady_clock::now() > end || GetMessageA(&m, nullptr, 0, 0) <= 0)
            return false;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return true;
}

// A scene big enough for a coarse copy: once the copy is built after the first picture, a key
// draws it; the timer brings back the full picture at rest, exactly the picture of a view that
// never moved; Copy during a move takes the full picture.
TEST_F(ViewerWindowTest, AMovingViewDrawsTheCoarseCopyAndTheFullPictureAtRest) {
    // The wall scene, drawn at the 384 x 216 size the scene's spheres are scaled for.
    enterFolder(wallSceneDir());
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(wt::setClientSize(window, 384, 216));
    EXPECT_EQ(paint(), 1);
    // The coarse copy is built during dispatched messages after the first picture, so messages are
    // dispatched until meshRootCoarse is set. The long limit covers building it from 400,000
    // triangles.
    ASSERT_TRUE(dispatchUntil([] { return viewerState.meshRootCoarse != nullptr; }, 120000));

    // The same views drawn still, off screen.
    auto still = std::make_unique<ViewerState>();
    // A null result is taken as a successful build.
    ASSERT_EQ(buildOffscreenContext(*still, 384, 216, kSceneFileName), nullptr);
    // Keys accumulate on the still state, so afterDown is up then down, the same order as the
    // window below. The row pointer steps by stride / 4 because it counts 32-bit pixels.
    const auto stillPicture = [&](WPARAM key) {
        applyNavigationKey(*still, key);
        drawFrame(*still);
        wt::Picture p{384, 216, {}};
        const std::uint32_t* row = still->rmDevice->GetPixels();
        for (int y = 0; y < 216; ++y, row += still->rmDevice->GetStrideBytes() / 4)
            p.pixels.insert(p.pixels.end(), row, row + 384);
        return p;
    };
    const wt::Picture afterUp = stillPicture(VK_UP);
    const wt::Picture afterDown = stillPicture(VK_DOWN);
    // Releases the still state's engine objects so TearDown's live-object count matches.
    releaseRenderContext(*still);

    SendMessageA(window, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(paint(), 1);
    EXPECT_EQ(viewerState.coarseOnScreen, 1);
    // While coarseOnScreen is 1, the window shows the coarse copy, which must differ from the full
    // picture.
    EXPECT_FALSE(wt::clientPixels(window).pixels == afterUp.pixels);
    // With no further key, dispatched messages bring back the full picture and clear
    // coarseOnScreen. The window must then match the still view exactly.
    ASSERT_TRUE(dispatchUntil([] { return viewerState.coarseOnScreen == 0; }, 10000));
    EXPECT_TRUE(wt::clientPixels(window).pixels == afterUp.pixels);

    SendMessageA(window, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(paint(), 1);
    EXPECT_EQ(viewerState.coarseOnScreen, 1);
    // Copy while the coarse copy is shown first draws the full picture. The clipboard and the
    // window both end up equal to the still view.
    SendMessageA(window, WM_COMMAND, ID_IMAGE_COPY, 0);
    EXPECT_EQ(viewerState.coarseOnScreen, 0);
    EXPECT_TRUE(wt::clipboardImage().pixels == afterDown.pixels);
    EXPECT_TRUE(wt::clientPixels(window).pixels == afterDown.pixels);
}

// WM_ACTIVATE is passed to the device's HandleActivate and answered with 0.
TEST_F(ViewerWindowTest, ActivationReachesTheDevice) {
    ASSERT_NE(create(), nullptr);
    const int before = rt::callCount("HandleActivate");
    EXPECT_EQ(SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0), 0);
    EXPECT_EQ(rt::callCount("HandleActivate"), before + 1);
    // With QueryInterface made to fail, the device interface is not reached, so HandleActivate is
    // not called, yet the message still returns 0.
    rt::failCall("QueryInterface");
    EXPECT_EQ(SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0), 0);
    EXPECT_EQ(rt::callCount("HandleActivate"), before + 1);
}

// Copy puts a bitmap of clientWidth x clientHeight on the clipboard, taken from the shown pixels.
TEST_F(ViewerWindowTest, CopyPutsTheClientAreaOfTheLastSizeOnTheClipboard) {
    ASSERT_NE(create(), nullptr);
    paint();
    const wt::Picture shown = wt::clientPixels(window);
    SendMessageA(window, WM_COMMAND, ID_IMAGE_COPY, 0);
    wt::Picture copied = wt::clipboardImage();
    ASSERT_EQ(copied.width, viewerState.clientWidth);
    ASSERT_EQ(copied.height, viewerState.clientHeight);
    EXPECT_TRUE(copied.pixels == shown.pixels);

    // The size of the last size message, not a fresh client rectangle.
    viewerState.clientWidth = 100;
    viewerState.clientHeight = 50;
    SendMessageA(window, WM_COMMAND, ID_IMAGE_COPY, 0);
    copied = wt::clipboardImage();
    ASSERT_EQ(copied.width, 100);
    ASSERT_EQ(copied.height, 50);
    for (int y = 0; y < 50; y += 7)
        for (int x = 0; x < 100; x += 9)
            EXPECT_EQ(copied.at(x, y), shown.at(x, y));
}

// The dialog's answer is a COLORREF and the background is kept as 0x00RRGGBB, so the red and blue
// bytes swap: 0x00123456 becomes 0x00563412. A grey with equal bytes stays 0x00808080.
TEST_F(ViewerWindowTest, ChooseBackgroundAppliesTheChosenColourAndCancelKeepsTheOld) {
    ASSERT_NE(create(), nullptr);
    struct Case {
        BOOL accept;
        COLORREF answer;
        std::uint32_t background; // expected afterwards
    };
    // The Cancel case follows the 0x00123456 case, so the background it must keep is that case's
    // result.
    const Case cases[] = {
        {TRUE, 0x000000FF, 0x00FF0000},                                  // pure red
        {TRUE, 0x00FF0000, 0x000000FF},                                  // pure blue
        {TRUE, 0x00123456, 0x00563412}, {FALSE, 0x0000FF00, 0x00563412}, // Cancel: as it was
        {TRUE, 0x00808080, 0x00808080},
    };
    // Each case checks the request the viewer sends: opening colour, flags, no owner window and
    // the state's own customColors array.
    for (const Case& c : cases) {
        bool asked = false;
        wt::setChooseColorHandler([&](CHOOSECOLORA& request) {
            asked = true;
            EXPECT_EQ(request.rgbResult, 0x00808080u); // always opens on grey
            EXPECT_EQ(request.Flags, CC_RGBINIT | CC_FULLOPEN);
            EXPECT_EQ(request.lpCustColors, viewerState.customColors);
            EXPECT_EQ(request.hwndOwner, nullptr);
            request.rgbResult = c.answer;
            return c.accept;
        });
        SendMessageA(window, WM_COMMAND, ID_IMAGE_CHOOSEBACKGROUND, 0);
        EXPECT_TRUE(asked);
        EXPECT_EQ(viewerState.backgroundColor, c.background);
        EXPECT_EQ(rt::sceneBackground(viewerState.sceneFrame) & 0xFFFFFFu, c.background);
        paint();
        // The demo's top-left pixel shows only background, so after a paint it must equal the new
        // colour.
        EXPECT_EQ(wt::clientPixels(window).at(0, 0), c.background); // the sky of the demo
    }
}

// lpCustColors points at viewerState.customColors, so an edit made in one dialog is offered in the
// next, even after Cancel.
TEST_F(ViewerWindowTest, CustomColoursAreOfferedAgainForTheRun) {
    ASSERT_NE(create(), nullptr);
    wt::setChooseColorHandler([](CHOOSECOLORA& request) {
        request.lpCustColors[2] = 0x00ABCDEF;
        return FALSE;
    });
    SendMessageA(window, WM_COMMAND, ID_IMAGE_CHOOSEBACKGROUND, 0);
    COLORREF offered = 0;
    wt::setChooseColorHandler([&](CHOOSECOLORA& request) {
        offered = request.lpCustColors[2];
        return FALSE;
    });
    SendMessageA(window, WM_COMMAND, ID_IMAGE_CHOOSEBACKGROUND, 0);
    EXPECT_EQ(offered, 0x00ABCDEFu);
}

// Command ids the viewer does not handle, with the id in the low word and zero above, go to
// default processing. No dialog opens and the pose, background and window stay as they were.
TEST_F(ViewerWindowTest, UnknownCommandGoesToDefaultProcessingOnly) {
    ASSERT_NE(create(), nullptr);
    paint();
    const CameraPose before = viewerState.pose;
    bool asked = false;
    wt::setChooseColorHandler([&](CHOOSECOLORA&) { return asked = true; });
    EXPECT_EQ(SendMessageA(window, WM_COMMAND, 40002, 0), 0);
    EXPECT_EQ(SendMessageA(window, WM_COMMAND, MAKEWPARAM(40007, 0), 0), 0);
    EXPECT_FALSE(asked);
    expectPoseEq(viewerState.pose, before);
    EXPECT_EQ(viewerState.backgroundColor, 0u);
    EXPECT_TRUE(IsWindow(window));
}

// Exit only posts the quit with code 0 and leaves destroying the window to the program's end.
TEST_F(ViewerWindowTest, ExitPostsTheQuitWithCodeZero) {
    ASSERT_NE(create(), nullptr);
    SendMessageA(window, WM_COMMAND, ID_FILE_EXIT, 0);
    EXPECT_EQ(drainUntilQuit(), 0);
    EXPECT_TRUE(IsWindow(window)); // the window is not destroyed first
}

// WM_DESTROY kills the timer and zeroes timerId, releases every engine object and nulls the
// pointers, then posts the quit with code 0.
TEST_F(ViewerWindowTest, DestroyStopsTheTimerReleasesEverythingAndQuits) {
    ASSERT_NE(create(), nullptr);
    ASSERT_EQ(wt::runningTimers(), 1);
    DestroyWindow(window);
    EXPECT_EQ(wt::runningTimers(), 0);
    EXPECT_EQ(viewerState.timerId, 0u);
    EXPECT_EQ(viewerState.rmRoot, nullptr);
    EXPECT_EQ(viewerState.lightFrame, nullptr);
    EXPECT_EQ(viewerState.meshRootA, nullptr);
    EXPECT_EQ(viewerState.meshRootB, nullptr);
    EXPECT_EQ(rt::liveObjectCount(), liveBefore);
    EXPECT_EQ(drainUntilQuit(), 0);
}

// With no scene file in the folder, creation still returns a window and the timer still starts.
// The failed build shows one message box and posts the quit.
TEST_F(ViewerWindowTest, FailedFirstBuildShowsOneMessageAndEndsTheRun) {
    enterFolder(noSceneDir());
    ASSERT_NE(create(), nullptr); // the window is still created
    EXPECT_EQ(wt::runningTimers(), 1);
    // Lets the size and paint messages that follow creation run. None of them may show a second
    // message box.
    QTest::qWait(50); // sizes and paints that follow
    EXPECT_EQ(messages, std::vector<std::string>{"Could not create scene!"});
    EXPECT_EQ(drainUntilQuit(), 0);
    // A key while the frames are half built moves the pose and nothing breaks.
    SendMessageA(window, WM_KEYDOWN, VK_PRIOR, 0);
    EXPECT_EQ(viewerState.pose.eye.z, 2.0);
}

TEST_F(ViewerWindowTest, PaintWithoutAViewportGoesToDefaultProcessing) {
    ASSERT_NE(create(), nullptr);
    // Releases the global context, leaving no viewport. The paint then falls to default processing
    // but still takes its snapshot.
    releaseRenderContext();
    EXPECT_EQ(paint(), 0);
    EXPECT_EQ(viewerState.savedPoseValid, 1);
}

// ---- WinMain's whole run ----------------------------------------------------

class WinMainTest : public ViewerWindowTest {
  protected:
    // WinMain registers the class itself, so the class left by the fixture's SetUp is removed
    // first.
    void SetUp() override {
        ViewerWindowTest::SetUp();
        // WinMain registers the class itself.
        UnregisterClassA(kViewerTitle, GetModuleHandleA(nullptr));
    }
    // A test that exits from the menu leaves the viewer's top-level open, so every one still shown
    // is closed before the base TearDown.
    void TearDown() override {
        // Exit leaves the window to the program's end: close what is left.
        while (QMainWindow* top = viewerTopLevel()) {
            top->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        ViewerWindowTest::TearDown();
        // Leave the class registered for the other tests.
        if (!IsWindow(window))
            registerViewerWindowClass(GetModuleHandleA(nullptr));
    }
    // Runs WinMain while `drive` acts on the visible viewer window.
    int runWith(std::function<void(QMainWindow*)> drive) {
        // WinMain blocks in its message loop, so the driving step runs from a 10 ms poll timer
        // inside that loop. Once the window is visible, the timer stops, is deleted later and
        // hands the window to drive, once only.
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [poll, drive] {
            if (QMainWindow* top = viewerTopLevel()) {
                poll->stop();
                poll->deleteLater();
                drive(top);
            }
        });
        poll->start();
        return WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWDEFAULT);
    }
};

// The menu's Exit must end WinMain with 0 and leave no timer, engine object or message box behind.
TEST_F(WinMainTest, ExitFromTheMenuEndsWithZeroAndNothingLeftRunning) {
    const int code = runWith([](QMainWindow* top) {
        QAction* exit = menuAction(top, "E&xit");
        ASSERT_NE(exit, nullptr);
        exit->trigger();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(wt::runningTimers(), 0);
    EXPECT_EQ(viewerState.rmRoot, nullptr);
    EXPECT_EQ(rt::liveObjectCount(), liveBefore);
    EXPECT_TRUE(messages.empty());
}

// Closing the window itself must end the run the same way.
TEST_F(WinMainTest, CloseBoxEndsWithZero) {
    const int code = runWith([](QMainWindow* top) { top->close(); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(wt::runningTimers(), 0);
    EXPECT_EQ(rt::liveObjectCount(), liveBefore);
}

TEST_F(WinMainTest, FailedBuildEndsWithZeroAfterOneMessage) {
    enterFolder(noSceneDir());
    // WinMain is called directly here, with no driving step, because the failed build ends the run
    // by itself after its message box.
    const int code = WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWDEFAULT);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(messages, std::vector<std::string>{"Could not create scene!"});
    EXPECT_EQ(wt::runningTimers(), 0);
    EXPECT_EQ(rt::liveObjectCount(), liveBefore);
}

TEST_F(WinMainTest, RefusedClassEndsWithZeroAndNoMessage) {
    // Registered first, so WinMain's own registration fails. It must then return 0 without a
    // message box or a timer.
    ASSERT_NE(registerViewerWindowClass(GetModuleHandleA(nullptr)), 0); // taken already
    EXPECT_EQ(WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWDEFAULT), 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(wt::runningTimers(), 0);
}

// A failed rebuild shows a message box. Size and paint messages that arrive while it is open must
// not start another build.
TEST_F(ViewerWindowTest, ResizeDuringAFailureMessageDoesNotBuildAgain) {
    ASSERT_NE(create(), nullptr);
    paint();
    enterFolder(noSceneDir()); // the next rebuild fails
    int builds = 0;
    wt::setMessageBoxHandler([&](HWND, const std::string& text, const char*, UINT) {
        messages.push_back(text);
        // The count taken while the box is open is the baseline. A nested WM_SIZE that built again
        // would raise it.
        builds = rt::callCount("Direct3DRMCreate");
        // The user resizes and paints while the box is open.
        SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(200, 100));
        SendMessageA(window, WM_PAINT, 0, 0);
        return IDOK;
    });
    SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200));
    EXPECT_EQ(messages, std::vector<std::string>{"Could not create scene!"});
    EXPECT_EQ(rt::callCount("Direct3DRMCreate"), builds);
    // The nested size of 200 x 100 is the last stored, even though it built nothing.
    EXPECT_EQ(viewerState.clientWidth, 200); // sizes are stored all the same
    // Sizes after the failure do not build either; the run ends.
    SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(320, 240));
    EXPECT_EQ(rt::callCount("Direct3DRMCreate"), builds);
    EXPECT_EQ(drainUntilQuit(), 0);
}

// Closing the window from inside the failure message box must still stop the timer, release the
// engine objects and post the quit.
TEST_F(ViewerWindowTest, WindowClosedDuringAFailureMessageLeavesNothingBehind) {
    ASSERT_NE(create(), nullptr);
    enterFolder(noSceneDir());
    wt::setMessageBoxHandler([&](HWND, const std::string& text, const char*, UINT) {
        messages.push_back(text);
        SendMessageA(window, WM_CLOSE, 0, 0); // default processing destroys the window
        return IDOK;
    });
    SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(viewerState.rmRoot, nullptr);
    EXPECT_EQ(wt::runningTimers(), 0);
    EXPECT_EQ(rt::liveObjectCount(), liveBefore);
    EXPECT_EQ(drainUntilQuit(), 0);
}

// The handler destroys the window before returning a choice. The colour is still stored, swapped
// from 0x000000FF to 0x00FF0000, with no engine object leaked.
TEST_F(ViewerWindowTest, WindowDestroyedDuringTheColourDialogIsNotTouchedAfterwards) {
    ASSERT_NE(create(), nullptr);
    wt::setChooseColorHandler([&](CHOOSECOLORA& request) {
        DestroyWindow(window);
        request.rgbResult = 0x000000FF;
        return TRUE;
    });
    SendMessageA(window, WM_COMMAND, ID_IMAGE_CHOOSEBACKGROUND, 0);
    EXPECT_EQ(viewerState.backgroundColor, 0x00FF0000u);
    EXPECT_EQ(rt::liveObjectCount(), liveBefore);
}
