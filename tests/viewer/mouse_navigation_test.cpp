// Mouse navigation arithmetic on a state record with real engine frames: turning about the
// target, the tilt held short of the vertical, zooming that never reaches the target, panning
// that keeps the point under the cursor, Home. Every expected pose is worked out here from the
// geometry (angles, distances, the engine's projection of the placed camera frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "platform/retained/retained.h"
#include "platform/retained/testing.h"
#include "viewer/mouse_navigation.h"
#include "viewer/navigation.h"

namespace rt = retained::testing;

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// A state with scene, camera and light frames (what the navigation places).
struct Frames {
    std::unique_ptr<ViewerState> state = std::make_unique<ViewerState>();
    std::size_t liveBefore = rt::liveObjectCount();

    Frames() {
        ViewerState& s = *state;
        EXPECT_EQ(Direct3DRMCreate(&s.rmRoot), 0);
        EXPECT_EQ(s.rmRoot->CreateFrame(nullptr, &s.sceneFrame), 0);
        EXPECT_EQ(s.rmRoot->CreateFrame(s.sceneFrame, &s.cameraFrame), 0);
        EXPECT_EQ(s.rmRoot->CreateFrame(s.sceneFrame, &s.lightFrame), 0);
    }
    ~Frames() {
        ViewerState& s = *state;
        for (IDirect3DRMFrame* f : {s.lightFrame, s.cameraFrame, s.sceneFrame})
            f->Release();
        s.rmRoot->Release();
        EXPECT_EQ(rt::liveObjectCount(), liveBefore);
    }
    ViewerState& st() { return *state; }
    CameraPose& pose() { return state->pose; }
    void aim(Vec3d eye, Vec3d target, Vec3d viewDir) {
        pose().eye = eye;
        pose().target = target;
        pose().viewDir = viewDir;
        pose().lightPos = {-7, -9, 30};
        pose().lightTarget = {1, 2, 0};
    }
};

Vec3d vec(const D3DVECTOR& v) {
    return {v.x, v.y, v.z};
}
Vec3d minus(const Vec3d& a, const Vec3d& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3d plus(const Vec3d& a, const Vec3d& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3d times(const Vec3d& v, double s) {
    return {v.x * s, v.y * s, v.z * s};
}
double norm(const Vec3d& v) {
    return std::sqrt(dot(v, v));
}
double elevationOf(const Vec3d& v) {
    return std::atan2(v.z, std::hypot(v.x, v.y)) / kDegree;
}
double azimuthOf(const Vec3d& v) {
    return std::atan2(v.y, v.x) / kDegree;
}
double angleBetween(const Vec3d& a, const Vec3d& b) {
    return std::atan2(norm(cross(a, b)), dot(a, b)) / kDegree;
}
// a - b wrapped into (-180, 180].
double angleDifference(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d <= -180)
        d += 360;
    if (d > 180)
        d -= 360;
    return d;
}

void expectNearVec(const Vec3d& a, const Vec3d& b, double tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}
void expectSameVec(const Vec3d& a, const Vec3d& b) {
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
}

// Where the engine draws the world point p with the camera frame as placed, in a viewport of
// width x height with the viewer's field: x = cx + s X / Z, y = cy - s Y / Z in the camera's
// axes, s = min(width, height) / (2 field).
struct Screen {
    double x;
    double y;
};
Screen project(IDirect3DRMFrame* camera, const Vec3d& p, int width, int height) {
    const Vec3d rel = minus(p, vec(rt::frameWorldPosition(camera)));
    const double z = dot(rel, vec(rt::frameWorldDirection(camera)));
    const double s = std::min(width, height) / (2.0 * kViewportField);
    return {width * 0.5 + s * dot(rel, vec(rt::frameWorldRight(camera))) / z,
            height * 0.5 - s * dot(rel, vec(rt::frameWorldUp(camera))) / z};
}
// The world point the engine draws at (x, y) at distance depth along the camera's direction.
Vec3d unproject(IDirect3DRMFrame* camera, Screen at, double depth, int width, int height) {
    const double s = std::min(width, height) / (2.0 * kViewportField);
    const Vec3d eye = vec(rt::frameWorldPosition(camera));
    const double right = (at.x - width * 0.5) * depth / s;
    const double up = -(at.y - height * 0.5) * depth / s;
    return plus(plus(plus(eye, times(vec(rt::frameWorldDirection(camera)), depth)),
                     times(vec(rt::frameWorldRight(camera)), right)),
                times(vec(rt::frameWorldUp(camera)), up));
}

// --- Turning and tilting ------------------------------------------------------------------

struct TurnCase {
    const char* name;
    Vec3d eye;
    Vec3d target;
    Vec3d viewDir;
    double turn;
    double tilt;
};

class TurnAboutTarget : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnAboutTarget, MovesTheCameraRigidlyAboutTheTarget) {
    const TurnCase& c = GetParam();
    Frames f;
    f.aim(c.eye, c.target, c.viewDir);
    const CameraPose before = f.pose();
    turnAboutTarget(f.st(), c.turn, c.tilt);
    const CameraPose& after = f.pose();

    // The target and the light stay; the camera keeps its distance to the target, the length
    // of its view direction and the angle between the two.
    expectSameVec(after.target, before.target);
    expectSameVec(after.lightPos, before.lightPos);
    expectSameVec(after.lightTarget, before.lightTarget);
    EXPECT_NEAR(norm(minus(after.eye, after.target)), norm(minus(before.eye, before.target)), 1e-9);
    EXPECT_NEAR(norm(after.viewDir), norm(before.viewDir), 1e-9);
    EXPECT_NEAR(angleBetween(after.viewDir, minus(after.target, after.eye)),
                angleBetween(before.viewDir, minus(before.target, before.eye)), 1e-6);

    // The view's elevation tilts by the asked amount, held within 85 degrees of level unless
    // it was beyond that already (then it may only come back).
    const double e0 = elevationOf(before.viewDir);
    const double expected = std::clamp(e0 + c.tilt, std::min(-85.0, e0), std::max(85.0, e0));
    EXPECT_NEAR(elevationOf(after.viewDir), expected, 1e-7);
    // Its heading turns by the asked amount (a vertical view has none).
    if (std::hypot(before.viewDir.x, before.viewDir.y) > 1e-9) {
        EXPECT_NEAR(angleDifference(azimuthOf(after.viewDir), azimuthOf(before.viewDir)), c.turn,
                    1e-7);
    }

    // The camera frame is where the pose says.
    expectNearVec(vec(rt::frameWorldPosition(f.st().cameraFrame)), after.eye, 1e-4);
    EXPECT_NEAR(angleBetween(vec(rt::frameWorldDirection(f.st().cameraFrame)), after.viewDir), 0,
                1e-2);
}

INSTANTIATE_TEST_SUITE_P(
    Poses, TurnAboutTarget,
    ::testing::Values(
        TurnCase{"QuarterTurnAboutATargetOffTheOrigin", {10, 0, 5}, {10, 20, 5}, {0, 20, 0}, 90, 0},
        TurnCase{
            "TurnAndTiltFromAboveAtAnAngle", {-3, 7, 12}, {4, -2, 1.5}, {7, -9, -10.5}, -37, 20},
        TurnCase{"TiltClampedShortOfStraightUp", {0, -10, 0}, {0, 0, 0}, {0, 10, 0}, 0, 150},
        TurnCase{"TiltClampedShortOfStraightDown", {5, 5, 5}, {5, 15, 5}, {0, 10, 0}, 12, -150},
        TurnCase{"ViewBeyondTheLimitDoesNotGoFurther", {0, 0, 10}, {0, 0, 0}, {0, 0, -10}, 30, -10},
        TurnCase{"ViewBeyondTheLimitMayComeBack", {0, 0, 10}, {0, 0, 0}, {0, 0, -10}, 0, 30},
        TurnCase{"ViewTurnedAwayFromTheTargetKeepsItsAngle",
                 {1, -30, 2},
                 {0, 0, 0},
                 {5, 8, -1},
                 45,
                 -10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MouseNavigation, AWholeWindowWidthOfDragIsOneTurnAndTheModelFollowsTheCursor) {
    Frames f;
    const int width = 800;
    const int height = 600;
    f.aim({4, -40, 10}, {4, 0, 2}, {0, 40, -8});
    const CameraPose start = f.pose();
    dragTurn(f.st(), width, 0, width);
    expectNearVec(f.pose().eye, start.eye, 1e-9);
    expectNearVec(f.pose().viewDir, start.viewDir, 1e-9);

    // The near side of the model (a point between the camera and the target) moves the way the
    // cursor does, sideways and down.
    const Vec3d nearSide = plus(start.target, times(minus(start.eye, start.target), 0.5));
    const Screen was = project(f.st().cameraFrame, nearSide, width, height);
    dragTurn(f.st(), 20, 0, width);
    const Screen right = project(f.st().cameraFrame, nearSide, width, height);
    EXPECT_GT(right.x, was.x + 1.0);
    dragTurn(f.st(), 0, 20, width);
    const Screen down = project(f.st().cameraFrame, nearSide, width, height);
    EXPECT_GT(down.y, right.y + 1.0);
    EXPECT_GT(f.pose().eye.z, start.eye.z) << "a downward drag shows the model from higher up";

    // A quarter width is a quarter turn.
    f.aim({4, -40, 10}, {4, 0, 2}, {0, 40, -8});
    dragTurn(f.st(), width / 4, 0, width);
    EXPECT_NEAR(angleDifference(azimuthOf(f.pose().viewDir), azimuthOf(start.viewDir)), 90, 1e-9);
    // No window width, no turn.
    const CameraPose held = f.pose();
    dragTurn(f.st(), 50, 50, 0);
    expectSameVec(f.pose().eye, held.eye);
}

// --- Zooming --------------------------------------------------------------------------------

TEST(MouseNavigation, WheelNotchesMoveTheEyeByTenPercentOfItsDistanceToTheTarget) {
    // Notches forward and back, several at once, and a fine wheel's fractions of one.
    for (const int delta : {120, -120, 360, -360, 15, -45, 1}) {
        SCOPED_TRACE(delta);
        Frames f;
        f.aim({3, -25, 14}, {-2, 6, 1}, {-5, 31, -13});
        const CameraPose before = f.pose();
        zoomTowardTarget(f.st(), delta);
        const double notches = delta / 120.0;
        const double factor = notches > 0 ? std::pow(0.9, notches) : std::pow(1.1, -notches);
        const Vec3d expected = plus(before.target, times(minus(before.eye, before.target), factor));
        expectNearVec(f.pose().eye, expected, 1e-12 * norm(before.eye) + 1e-12);
        expectSameVec(f.pose().target, before.target);
        expectSameVec(f.pose().viewDir, before.viewDir);
        expectNearVec(vec(rt::frameWorldPosition(f.st().cameraFrame)), expected, 1e-4);
    }
    // Eight eighths of a notch are one notch.
    Frames fine;
    Frames whole;
    fine.aim({0, -50, 0}, {0, 0, 0}, {0, 50, 0});
    whole.aim({0, -50, 0}, {0, 0, 0}, {0, 50, 0});
    for (int i = 0; i < 8; ++i)
        zoomTowardTarget(fine.st(), 15);
    zoomTowardTarget(whole.st(), 120);
    expectNearVec(fine.pose().eye, whole.pose().eye, 1e-12);
}

TEST(MouseNavigation, ZoomNeverReachesTheTargetNorOverflows) {
    Frames f;
    f.aim({1, 2, 3}, {1.5, 2.5, 3.5}, {0.5, 0.5, 0.5});
    double last = norm(minus(f.pose().eye, f.pose().target));
    for (int i = 0; i < 20000; ++i) {
        zoomTowardTarget(f.st(), 20 * 120);
        const Vec3d& eye = f.pose().eye;
        const Vec3d& target = f.pose().target;
        const double distance = norm(minus(eye, target));
        ASSERT_GT(distance, 0.0);
        ASSERT_LE(distance, last);
        ASSERT_FALSE(narrow(eye.x) == narrow(target.x) && narrow(eye.y) == narrow(target.y) &&
                     narrow(eye.z) == narrow(target.z))
            << "the eye reached the target for the engine";
        ASSERT_GT(dot(minus(target, eye), f.pose().viewDir), 0.0) << "the eye went past";
        last = distance;
    }
    // From that close, the wheel back still moves away.
    zoomTowardTarget(f.st(), -120);
    EXPECT_GT(norm(minus(f.pose().eye, f.pose().target)), last);

    // Far out, a step that would leave single precision changes nothing.
    f.aim({0, -1e37, 0}, {0, 0, 0}, {0, 1, 0});
    const CameraPose far = f.pose();
    zoomTowardTarget(f.st(), -120 * 1000);
    expectSameVec(f.pose().eye, far.eye);
    // An eye on the target has no way to go.
    f.aim({2, 2, 2}, {2, 2, 2}, {0, 1, 0});
    zoomTowardTarget(f.st(), 120);
    zoomTowardTarget(f.st(), -120);
    expectSameVec(f.pose().eye, {2, 2, 2});
}

// --- Panning --------------------------------------------------------------------------------

struct PanCase {
    const char* name;
    Vec3d eye;
    Vec3d target;
    Vec3d viewDir;
    int width;
    int height;
    Screen cursor;
    int dx;
    int dy;
};

class PanView : public ::testing::TestWithParam<PanCase> {};

TEST_P(PanView, ThePointUnderTheCursorStaysUnderIt) {
    const PanCase& c = GetParam();
    Frames f;
    f.aim(c.eye, c.target, c.viewDir);
    ASSERT_EQ(positionCameraFrame(f.st()), 0);
    ASSERT_EQ(orientCameraFrame(f.st()), 0);
    const CameraPose before = f.pose();
    // The scene point under the cursor at the target's depth.
    const Vec3d toTarget = minus(c.target, c.eye);
    const double depth = dot(toTarget, c.viewDir) / norm(c.viewDir);
    const Vec3d grabbed = unproject(f.st().cameraFrame, c.cursor, depth, c.width, c.height);

    panView(f.st(), c.dx, c.dy, c.width, c.height);

    const Screen now = project(f.st().cameraFrame, grabbed, c.width, c.height);
    EXPECT_NEAR(now.x, c.cursor.x + c.dx, 0.02);
    EXPECT_NEAR(now.y, c.cursor.y + c.dy, 0.02);
    // Eye and target moved together; the view direction and the light stay.
    expectNearVec(minus(f.pose().target, f.pose().eye), toTarget, 1e-9 * (1 + norm(toTarget)));
    expectSameVec(f.pose().viewDir, before.viewDir);
    expectSameVec(f.pose().lightPos, before.lightPos);
    EXPECT_GT(norm(minus(f.pose().eye, before.eye)), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Poses, PanView,
    ::testing::Values(
        PanCase{
            "LevelViewRightward", {0, -50, 0}, {0, 0, 0}, {0, 50, 0}, 800, 600, {400, 300}, 40, 0},
        PanCase{"LookingDownOffCentreCursor",
                {12, -30, 25},
                {2, 4, 1},
                {-10, 34, -24},
                1024,
                700,
                {130, 610},
                -75,
                33},
        PanCase{"PortraitWindowTargetOffTheViewLine",
                {0, 0, 5},
                {3, 40, 0},
                {0, 1, 0},
                480,
                900,
                {300, 200},
                12,
                -58},
        PanCase{"SteepViewFromAbove",
                {0, -1, 60},
                {0, 0, 0},
                {0, 1, -60},
                640,
                480,
                {20, 460},
                100,
                -100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MouseNavigation, PanWithoutAViewOrASizeChangesNothing) {
    Frames f;
    f.aim({1, 2, 3}, {4, 5, 6}, {0, 0, 0});
    panView(f.st(), 10, 10, 640, 480);
    expectSameVec(f.pose().eye, {1, 2, 3});
    f.aim({1, 2, 3}, {4, 5, 6}, {3, 3, 3});
    panView(f.st(), 10, 10, 0, 480);
    expectSameVec(f.pose().eye, {1, 2, 3});
}

// --- Home and a state without frames ---------------------------------------------------------

TEST(MouseNavigation, HomePutsBackTheFilePoseExactlyAndPlacesCameraAndLight) {
    Frames f;
    f.st().homePose = CameraPose{
        {0.1, -45.3, 7.7}, {1.0 / 3, 2, 1}, {0.1 / 3 * 10, 47.3, -6.7}, {-9, -9, 40}, {2, 3, 0}};
    f.aim({5, 5, 5}, {0, 0, 0}, {-1, -1, -1});
    dragTurn(f.st(), 30, -40, 500);
    zoomTowardTarget(f.st(), 240);
    panView(f.st(), 9, 9, 500, 400);
    resetToHomePose(f.st());
    const CameraPose& home = f.st().homePose;
    for (auto m : {&CameraPose::eye, &CameraPose::target, &CameraPose::viewDir,
                   &CameraPose::lightPos, &CameraPose::lightTarget})
        expectSameVec(f.pose().*m, home.*m);
    expectNearVec(vec(rt::frameWorldPosition(f.st().cameraFrame)), home.eye, 1e-4);
    EXPECT_NEAR(angleBetween(vec(rt::frameWorldDirection(f.st().cameraFrame)), home.viewDir), 0,
                1e-2);
    expectNearVec(vec(rt::frameWorldPosition(f.st().lightFrame)), home.lightPos, 1e-4);
    EXPECT_NEAR(angleBetween(vec(rt::frameWorldDirection(f.st().lightFrame)),
                             minus(home.lightTarget, home.lightPos)),
                0, 1e-2);
}

TEST(MouseNavigation, WithoutFramesThePoseStillChanges) {
    auto state = std::make_unique<ViewerState>();
    state->pose.eye = {0, -10, 0};
    state->pose.viewDir = {0, 10, 0};
    turnAboutTarget(*state, 90, 0);
    expectNearVec(state->pose.eye, {10, 0, 0}, 1e-9);
    zoomTowardTarget(*state, 120);
    expectNearVec(state->pose.eye, {9, 0, 0}, 1e-9);
    panView(*state, 10, 0, 100, 100);
    EXPECT_NE(state->pose.target.y, 0.0);
    state->homePose.eye = {1, 1, 1};
    resetToHomePose(*state);
    expectSameVec(state->pose.eye, {1, 1, 1});
}

} // namespace
