// The render context on a real window of the window layer: the order of the
// build, one message per failing step, the handles a failure leaves, and the
// teardown that gives every object back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/retained/testing.h"
#include "platform/winapi/testing.h"
#include "platform/winapi/winapi.h"
#include "tests/viewer/viewer_test_scenes.h"
#include "viewer/render_context.h"

namespace rt = retained::testing;
namespace wt = winapi::testing;

namespace {

// Class name registered once per process by the fixture and used for every test window.
constexpr const char* kClass = "render context test";

// Hands every message to the default procedure, so the window has no behaviour of its own and the
// tests see only what the render context does to it.
LRESULT CALLBACK plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Each test gets a fresh window, a message box hook that records texts, cleared fault counters and
// a live-object baseline; TearDown releases the context and checks the engine count is back at
// that baseline before the window goes.
class RenderContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The function-local static makes registration run once; a second RegisterClassA for the
        // same name would fail, so every test reuses the first result.
        static const bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = plainProc;
            wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            wc.lpszClassName = kClass;
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        window = CreateWindowExA(0, kClass, "test", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // Every message box the build raises lands in messages and is answered with IDOK; the
        // checks require the test window as owner, no caption and only the error icon.
        wt::setMessageBoxHandler(
            [this](HWND owner, const std::string& text, const char* caption, UINT type) {
                messages.push_back(text);
                EXPECT_EQ(owner, window);
                EXPECT_EQ(caption, nullptr);
                EXPECT_EQ(type, static_cast<UINT>(MB_ICONERROR));
                return IDOK;
            });
        // Faults are cleared before the baseline is read, so objects a build leaves behind are
        // counted against a clean start.
        rt::resetFaults();
        liveBefore = rt::liveObjectCount();
        scene = demoSceneDir() + "/trans.dat";
        enterFolder(demoSceneDir()); // texture names are relative to the scene's folder
    }
    void TearDown() override {
        rt::resetFaults();
        releaseRenderContext(st());
        EXPECT_EQ(rt::liveObjectCount(), liveBefore) << "engine objects outlived the teardown";
        wt::setMessageBoxHandler({});
        DestroyWindow(window);
        // Runs pending Qt deferred deletions left by DestroyWindow, so window-layer objects do not
        // carry over into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ViewerState& st() { return *state; }
    // buildRenderContext answers 1 when every step succeeds and 0 after a failure.
    int build() { return buildRenderContext(st(), window, scene.c_str()); }

    std::unique_ptr<ViewerState> state = std::make_unique<ViewerState>();
    HWND window = nullptr;
    std::vector<std::string> messages;
    std::size_t liveBefore = 0;
    std::string scene;
};

} // namespace

TEST_F(RenderContextTest, BuildMakesEveryObjectAndLoadsTheScene) {
    ASSERT_EQ(build(), 1);
    EXPECT_TRUE(messages.empty());
    ViewerState& s = st();
    for (const void* h :
         {static_cast<const void*>(s.rmRoot), static_cast<const void*>(s.sceneFrame),
          static_cast<const void*>(s.cameraFrame), static_cast<const void*>(s.lightFrame),
          static_cast<const void*>(s.meshRootA), static_cast<const void*>(s.meshRootB),
          static_cast<const void*>(s.rmClipper), static_cast<const void*>(s.rmDevice),
          static_cast<const void*>(s.rmViewport)})
        EXPECT_NE(h, nullptr);
    // The client rectangle starts at (0, 0), so right and bottom are its width and height, which
    // the device must match rather than the 320 x 240 outer size.
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(s.rmDevice->GetWidth(), static_cast<DWORD>(client.right));
    EXPECT_EQ(s.rmDevice->GetHeight(), static_cast<DWORD>(client.bottom));
    EXPECT_EQ(rt::deviceWindow(s.rmDevice), window);
    EXPECT_EQ(rt::clipperWindow(s.rmClipper), window);
    EXPECT_FLOAT_EQ(rt::viewportBack(s.rmViewport), 5000.0f);
    EXPECT_EQ(rt::frameParent(s.cameraFrame), s.sceneFrame);
    EXPECT_EQ(rt::frameParent(s.lightFrame), s.sceneFrame);
    // meshRootA is a root of its own, while meshRootB ends up placed at (20, 50, 0).
    EXPECT_EQ(rt::frameParent(s.meshRootA), nullptr);
    const D3DVECTOR b = rt::frameWorldPosition(s.meshRootB);
    EXPECT_FLOAT_EQ(b.x, 20.0f);
    EXPECT_FLOAT_EQ(b.y, 50.0f);
    EXPECT_FLOAT_EQ(b.z, 0.0f);
    EXPECT_EQ(rt::frameLights(s.lightFrame).size(), 4u);
    EXPECT_FALSE(rt::frameVisuals(rt::frameChildren(s.meshRootA).at(0)).empty());
}

TEST_F(RenderContextTest, EachFailingStepShowsItsOneMessage) {
    struct Case {
        const char* operation;
        int nth;
        const char* message;
        // The handle whose create failed, or that belongs to the failing step, and later ones
        // stay absent; earlier ones are present.
        int presentHandles; // how many of the build order's handles exist after the failure
    };
    // Build order of the handles.
    const auto handles = [](ViewerState& s) {
        return std::vector<const void*>{s.rmRoot,    s.sceneFrame,  s.meshRootA,
                                        s.meshRootB, s.cameraFrame, s.lightFrame,
                                        s.rmClipper, s.rmDevice,    s.rmViewport};
    };
    // nth is the failing call's ordinal: CreateFrame #4 is the camera frame, leaving root, scene,
    // meshRootA and meshRootB, so 4; SetPosition #2 fails after the camera frame exists, so 5; a
    // failing SetHWnd leaves the clipper, so 7.
    const Case cases[] = {
        {"Direct3DRMCreate", 1, "Could not create Retained Mode Interface!", 0},
        {"CreateFrame", 1, "Could not create scene!", 1},
        {"CreateFrame", 2, "Could not create scene!", 2},
        {"CreateFrame", 3, "Could not create scene!", 3},
        {"CreateFrame", 4, "Could not create camera frame!", 4},
        {"SetPosition", 2, "Could not set camera position!", 5},
        {"CreateFrame", 5, "Could not create camera frame!", 5}, // the light frame
        {"DirectDrawCreateClipper", 1, "Could not create clipper!", 6},
        {"SetHWnd", 1, "Could not associate clipper with window!", 7},
        {"CreateDeviceFromClipper", 1, "Could not create viewport!", 7},
        {"CreateViewport", 1, "Could not create viewport!", 8},
        {"LoadTexture", 1, "Could not create scene!", 9},
        {"CreateFrame", 6, "Could not create scene!", 9}, // loadScene's first frame
        {"SetOrientation", 1, "Could not create scene!", 9},
    };
    // Messages and faults are reset per case, and the release at its end must null all nine
    // handles and restore the baseline, so each case starts from an empty state.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.nth));
        messages.clear();
        rt::resetFaults();
        rt::failCall(c.operation, c.nth);
        EXPECT_EQ(build(), 0);
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        const auto h = handles(st());
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(h[static_cast<std::size_t>(i)] != nullptr, i < c.presentHandles)
                << "handle " << i;
        releaseRenderContext(st());
        for (const void* p : handles(st()))
            EXPECT_EQ(p, nullptr);
        EXPECT_EQ(rt::liveObjectCount(), liveBefore);
    }
}

// The first SetPosition is meshRootB's placement; making it fail still gives 1 and no message, so
// that status is never checked.
TEST_F(RenderContextTest, MeshRootBPlacementIsNotConsulted) {
    rt::failCall("SetPosition", 1);
    EXPECT_EQ(build(), 1);
    EXPECT_TRUE(messages.empty());
}

// Scenes the load refuses: a missing file, a file cut inside a vertex, a face naming a vertex
// the mesh does not have and a view along no direction (refused by the window as check refuses
// them). Each stops at the last step, with device and viewport made, and only the fixed message.
TEST_F(RenderContextTest, RefusedScenesStopAtTheLastStepWithTheSceneMessage) {
    // Each refused file differs in one part: the cut file ends after a colour, a count of 3 and a
    // single coordinate; the bad one has a face naming vertex 3 of three; the last has eye equal
    // to target, (1, 2, 3) twice.
    SceneBytes cut;
    cut.header().u32(0).u32(0x00FF0000).i32(3).f64(1.0); // cut inside a vertex
    SceneBytes badIndex;
    badIndex.header().u32(0).u32(0xFF).geometry({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {3, 0, 1, 3});
    SceneBytes noDirection;
    noDirection.header({1, 2, 3, 1, 2, 3, 5, -5, 20, 0, 0, 0}).u32(0);
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing file", noSceneDir() + "/trans.dat"},
        {"cut inside a vertex", writeTempFile("cut.dat", cut.bytes)},
        {"face index out of range", writeTempFile("bad-index.dat", badIndex.bytes)},
        {"view along no direction", writeTempFile("no-direction.dat", noDirection.bytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        // Reassigning scene redirects build() to this case's file.
        scene = c.path;
        EXPECT_EQ(build(), 0);
        EXPECT_EQ(messages, std::vector<std::string>{"Could not create scene!"});
        // The scene load is the last step, so device and viewport already exist when it refuses
        // the file.
        EXPECT_NE(st().rmDevice, nullptr);
        EXPECT_NE(st().rmViewport, nullptr);
    }
}

TEST_F(RenderContextTest, ZeroClientAreaStopsAtTheViewport) {
    // A minimised window has a zero client area; where minimising is not honoured the test is
    // skipped rather than run on a full-size window.
    ShowWindow(window, SW_MINIMIZE);
    if (!IsIconic(window))
        GTEST_SKIP() << "this platform does not minimise windows";
    RECT client{};
    GetClientRect(window, &client);
    ASSERT_EQ(client.right * client.bottom, 0);
    EXPECT_EQ(build(), 0);
    EXPECT_EQ(messages, std::vector<std::string>{"Could not create viewport!"});
    // The clipper is made before the device, so the failure leaves the clipper and no device.
    EXPECT_EQ(st().rmDevice, nullptr);
    EXPECT_NE(st().rmClipper, nullptr);
}

TEST_F(RenderContextTest, RebuildReleasesThePreviousContextFirst) {
    ASSERT_EQ(build(), 1);
    const std::size_t oneContext = rt::liveObjectCount();
    // Twenty further builds keep the engine count at one context's worth, so each build releases
    // the previous context before making its own.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(build(), 1);
    EXPECT_EQ(rt::liveObjectCount(), oneContext);
    // A failed rebuild does not keep the old context either.
    rt::failCall("CreateViewport", 1);
    EXPECT_EQ(build(), 0);
    EXPECT_LT(rt::liveObjectCount(), oneContext);
}

TEST_F(RenderContextTest, TeardownIsSafeTwiceAndOnAnEmptyState) {
    // Release must accept a state with no handles and a state already released.
    releaseRenderContext(st()); // nothing built yet
    ASSERT_EQ(build(), 1);
    releaseRenderContext(st());
    releaseRenderContext(st());
    EXPECT_EQ(rt::liveObjectCount(), liveBefore);
}
