// The off-screen render context: the same build steps and messages as the window build, on an
// off-screen device of the asked size; the handles a failure leaves and the release that gives
// every object back; a paint through snapshotPose and drawFrame.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/retained/testing.h"
#include "tests/viewer/viewer_test_scenes.h"
#include "viewer/context_build.h"
#include "viewer/navigation.h"

namespace rt = retained::testing;

namespace {

class OffscreenContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rt::resetFaults();
        liveBefore = rt::liveObjectCount();
        enterFolder(demoSceneDir()); // texture names are relative to the scene's folder
    }
    void TearDown() override {
        rt::resetFaults();
        releaseRenderContext(st());
        EXPECT_EQ(rt::liveObjectCount(), liveBefore) << "engine objects outlived the release";
    }
    ViewerState& st() { return *state; }
    const char* build(const char* scene = kSceneFileName) {
        return buildOffscreenContext(st(), 96, 64, scene);
    }
    // The handles in build order.
    std::vector<const void*> handles() {
        ViewerState& s = st();
        return {s.rmRoot,      s.sceneFrame, s.meshRootA, s.meshRootB,
                s.cameraFrame, s.lightFrame, s.rmDevice,  s.rmViewport};
    }
    // The device's picture, 0x00RRGGBB, rows top to bottom.
    std::vector<std::uint32_t> picture() {
        IDirect3DRMDevice* d = st().rmDevice;
        const std::uint32_t* px = d->GetPixels();
        const int stride = d->GetStrideBytes() / 4;
        std::vector<std::uint32_t> out;
        for (int y = 0; y < static_cast<int>(d->GetHeight()); ++y)
            for (int x = 0; x < static_cast<int>(d->GetWidth()); ++x)
                out.push_back(px[y * stride + x] & 0xFFFFFF);
        return out;
    }
    // Pixels that differ from the first (the background in the corner).
    static int covered(const std::vector<std::uint32_t>& p) {
        int n = 0;
        for (std::uint32_t c : p)
            n += c != p.front();
        return n;
    }

    std::unique_ptr<ViewerState> state = std::make_unique<ViewerState>();
    std::size_t liveBefore = 0;
};

} // namespace

TEST_F(OffscreenContextTest, BuildsAtTheAskedSizeLoadsTheSceneAndPaints) {
    ASSERT_EQ(build(), nullptr);
    for (const void* h : handles())
        EXPECT_NE(h, nullptr);
    EXPECT_EQ(st().rmClipper, nullptr); // no window, no clipper
    EXPECT_EQ(st().rmDevice->GetWidth(), 96u);
    EXPECT_EQ(st().rmDevice->GetHeight(), 64u);
    EXPECT_EQ(rt::deviceWindow(st().rmDevice), nullptr);
    EXPECT_EQ(rt::viewportBack(st().rmViewport), kViewportBack);
    EXPECT_FALSE(rt::frameVisuals(rt::frameChildren(st().meshRootA).back()).empty());

    const int updates = rt::callCount("Update");
    snapshotPose(st());
    EXPECT_EQ(st().savedPoseValid, 1);
    drawFrame(st());
    EXPECT_EQ(rt::callCount("Update"), updates + 1);
    const std::vector<std::uint32_t> first = picture();
    EXPECT_GT(covered(first), 96 * 64 / 4) << "the scene is drawn";

    // A navigation key then a paint: the camera moves, the picture changes.
    applyNavigationKey(st(), kKeyUp);
    drawFrame(st());
    EXPECT_NE(picture(), first);
}

TEST_F(OffscreenContextTest, WithoutAScenePathNothingIsLoaded) {
    ASSERT_EQ(build(nullptr), nullptr);
    EXPECT_TRUE(rt::frameChildren(st().meshRootA).empty());
    EXPECT_TRUE(rt::frameLights(st().lightFrame).empty());
}

TEST_F(OffscreenContextTest, ARebuildReleasesTheEarlierContextFirst) {
    ASSERT_EQ(build(), nullptr);
    const std::size_t oneContext = rt::liveObjectCount();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(build(), nullptr);
    EXPECT_EQ(rt::liveObjectCount(), oneContext);
}

TEST_F(OffscreenContextTest, EachFailingStepGivesTheWindowBuildsMessage) {
    struct Case {
        const char* operation;
        int nth;
        const char* scene;
        const char* message;
        int presentHandles; // how many of the build order's handles exist after the failure
    };
    const Case cases[] = {
        {"Direct3DRMCreate", 1, kSceneFileName, kMsgNoRetainedMode, 0},
        {"CreateFrame", 1, kSceneFileName, kMsgNoScene, 1},
        {"CreateFrame", 3, kSceneFileName, kMsgNoScene, 3},
        {"CreateFrame", 4, kSceneFileName, kMsgNoCameraFrame, 4},
        {"SetPosition", 2, kSceneFileName, kMsgNoCameraPosition, 5},
        {"CreateFrame", 5, kSceneFileName, kMsgNoCameraFrame, 5}, // the light frame
        {"CreateDeviceOffscreen", 1, kSceneFileName, kMsgNoViewport, 6},
        {"CreateViewport", 1, kSceneFileName, kMsgNoViewport, 7},
        {"CreateFrame", 6, kSceneFileName, kMsgNoScene, 8}, // the scene load's first frame
        {"LoadTexture", 1, kSceneFileName, kMsgNoScene, 8},
        {nullptr, 0, "no-such-scene.dat", kMsgNoScene, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation ? c.operation : c.scene) + " #" +
                     std::to_string(c.nth));
        rt::resetFaults();
        if (c.operation)
            rt::failCall(c.operation, c.nth);
        const char* message = build(c.scene);
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message, c.message);
        const auto h = handles();
        for (std::size_t i = 0; i < h.size(); ++i)
            EXPECT_EQ(h[i] != nullptr, static_cast<int>(i) < c.presentHandles) << "handle " << i;
        releaseRenderContext(st());
        for (const void* p : handles())
            EXPECT_EQ(p, nullptr);
        EXPECT_EQ(rt::liveObjectCount(), liveBefore);
    }
}
