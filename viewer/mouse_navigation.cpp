#include "viewer/mouse_navigation.h"

#include "viewer/navigation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

bool framesPresent(const ViewerState& state) {
    return state.sceneFrame != nullptr && state.cameraFrame != nullptr;
}

void placeCamera(ViewerState& state) {
    if (!framesPresent(state))
        return;
    positionCameraFrame(state);
    orientCameraFrame(state);
}

Vec3d add(const Vec3d& a, const Vec3d& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3d scale(const Vec3d& v, double s) {
    return {v.x * s, v.y * s, v.z * s};
}
double length(const Vec3d& v) {
    return std::hypot(v.x, v.y, v.z);
}
bool finite(const Vec3d& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
// Every component a finite single-precision value once narrowed for the engine.
bool finiteForEngine(const Vec3d& v) {
    return std::isfinite(narrow(v.x)) && std::isfinite(narrow(v.y)) && std::isfinite(narrow(v.z));
}

// v turned by angle radians about the unit axis k (right-hand rule; Rodrigues' formula).
Vec3d rotated(const Vec3d& v, const Vec3d& k, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const Vec3d kxv = cross(k, v);
    const double kv = dot(k, v);
    return {v.x * c + kxv.x * s + k.x * kv * (1 - c), v.y * c + kxv.y * s + k.y * kv * (1 - c),
            v.z * c + kxv.z * s + k.z * kv * (1 - c)};
}

// The camera's screen axes as the engine places them for a view direction with up (0, 0, 1):
// y is up made square to the direction (the world axis least aligned with the direction when up
// is parallel to it), x = y cross z. The engine's camera looks down +z, x to the right, y up.
void cameraAxes(const Vec3d& dir, Vec3d& x, Vec3d& y) {
    const Vec3d z = scale(dir, 1.0 / length(dir));
    const Vec3d up{0.0, 0.0, 1.0};
    Vec3d u = sub(up, scale(z, dot(up, z)));
    if (length(u) < 1e-6) {
        const double ax = std::fabs(z.x), ay = std::fabs(z.y), az = std::fabs(z.z);
        const Vec3d axis = (ax <= ay && ax <= az) ? Vec3d{1, 0, 0}
                           : (ay <= az)           ? Vec3d{0, 1, 0}
                                                  : Vec3d{0, 0, 1};
        u = sub(axis, scale(z, dot(axis, z)));
    }
    y = scale(u, 1.0 / length(u));
    x = cross(y, z);
}

} // namespace

HRESULT positionLightFrame(ViewerState& state) {
    const Vec3d& p = state.pose.lightPos;
    return state.lightFrame->SetPosition(state.sceneFrame, narrow(p.x), narrow(p.y), narrow(p.z));
}

HRESULT orientLightFrame(ViewerState& state) {
    const Vec3d d = sub(state.pose.lightTarget, state.pose.lightPos);
    return state.lightFrame->SetOrientation(state.sceneFrame, narrow(d.x), narrow(d.y), narrow(d.z),
                                            0.0f, 0.0f, 1.0f);
}

void turnAboutTarget(ViewerState& state, double turnDegrees, double tiltDegrees) {
    CameraPose& pose = state.pose;
    const Vec3d& target = pose.target;
    Vec3d offset = sub(pose.eye, target);
    Vec3d dir = pose.viewDir;
    if (!std::isfinite(turnDegrees) || !std::isfinite(tiltDegrees) || !finite(offset) ||
        !finite(dir))
        return;

    const Vec3d vertical{0.0, 0.0, 1.0};
    offset = rotated(offset, vertical, turnDegrees * kRadiansPerDegree);
    dir = rotated(dir, vertical, turnDegrees * kRadiansPerDegree);

    // The tilt: the elevation of the view direction, kept short of the vertical.
    const double level = std::hypot(dir.x, dir.y);
    const double elevation = std::atan2(dir.z, level) / kRadiansPerDegree;
    const double lowest = std::min(-kMaxTiltDegrees, elevation);
    const double highest = std::max(kMaxTiltDegrees, elevation);
    const double tilt = std::clamp(elevation + tiltDegrees, lowest, highest) - elevation;
    if (tilt != 0.0 && length(dir) > 0.0) {
        // The horizontal axis square to the view (any one when the view is vertical).
        const Vec3d axis =
            level > 0.0 ? Vec3d{dir.y / level, -dir.x / level, 0.0} : Vec3d{1.0, 0.0, 0.0};
        offset = rotated(offset, axis, tilt * kRadiansPerDegree);
        dir = rotated(dir, axis, tilt * kRadiansPerDegree);
    }
    const Vec3d eye = add(target, offset);
    if (!finiteForEngine(eye) || !finiteForEngine(dir))
        return;
    pose.eye = eye;
    pose.viewDir = dir;
    placeCamera(state);
}

void dragTurn(ViewerState& state, int dx, int dy, int clientWidth) {
    if (clientWidth <= 0)
        return;
    const double perPixel = kDragDegreesPerWidth / clientWidth;
    // Right: the model's near side follows the cursor, so the camera goes round the other way
    // (the screen's right is the camera's x, which a turn from +x toward +y carries away).
    // Down: the near side goes down and the top comes into view, so the camera rises.
    turnAboutTarget(state, dx * perPixel, -dy * perPixel);
}

void zoomTowardTarget(ViewerState& state, int wheelDelta) {
    CameraPose& pose = state.pose;
    const Vec3d offset = sub(pose.eye, pose.target);
    const double distance = length(offset);
    if (wheelDelta == 0 || !(distance > 0.0) || !std::isfinite(distance))
        return;
    const double notches = wheelDelta / kWheelNotch;
    const double factor = notches > 0 ? std::pow(1.0 - kZoomPerNotch, notches)
                                      : std::pow(1.0 + kZoomPerNotch, -notches);
    const Vec3d eye = add(pose.target, scale(offset, factor));
    if (!finiteForEngine(eye))
        return;
    // Never onto the target, not even once narrowed for the engine.
    if (narrow(eye.x) == narrow(pose.target.x) && narrow(eye.y) == narrow(pose.target.y) &&
        narrow(eye.z) == narrow(pose.target.z))
        return;
    pose.eye = eye;
    placeCamera(state);
}

void panView(ViewerState& state, int dx, int dy, int clientWidth, int clientHeight) {
    CameraPose& pose = state.pose;
    const Vec3d& dir = pose.viewDir;
    const double dirLength = length(dir);
    if (clientWidth <= 0 || clientHeight <= 0 || !(dirLength > 0.0) || !std::isfinite(dirLength))
        return;
    // Pixels per scene unit at distance 1 along the view, as the engine projects.
    const double pixelsPerUnit = std::min(clientWidth, clientHeight) / (2.0 * kViewportField);
    // The depth of the target along the view; a target beside or behind the camera stands at
    // its distance instead (or at 1 when it is the eye itself).
    const Vec3d toTarget = sub(pose.target, pose.eye);
    double depth = dot(toTarget, dir) / dirLength;
    if (!(depth > 0.0))
        depth = length(toTarget);
    if (!(depth > 0.0) || !std::isfinite(depth))
        depth = 1.0;
    Vec3d right;
    Vec3d up;
    cameraAxes(dir, right, up);
    // The point under the cursor moves with it when the camera moves the other way.
    const Vec3d shift =
        add(scale(right, -dx * depth / pixelsPerUnit), scale(up, dy * depth / pixelsPerUnit));
    const Vec3d eye = add(pose.eye, shift);
    const Vec3d target = add(pose.target, shift);
    if (!finiteForEngine(eye) || !finite(target))
        return;
    pose.eye = eye;
    pose.target = target;
    placeCamera(state);
}

void resetToHomePose(ViewerState& state) {
    state.pose = state.homePose;
    placeCamera(state);
    if (state.sceneFrame && state.lightFrame) {
        positionLightFrame(state);
        orientLightFrame(state);
    }
}
