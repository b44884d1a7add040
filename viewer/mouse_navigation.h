// Mouse navigation on the live pose, as a 3D viewer is held: a drag turns the view about the
// target point, the wheel zooms toward it, a drag with the right or middle button pans across
// the view, and Home puts back the pose the scene file holds. Each step changes the pose in
// ViewerState and places the camera frame at once (as the keys do); the window then invalidates
// itself so the next paint shows and snapshots the new view. Qt-free.
#pragma once

#include "viewer/viewer_state.h"

// Degrees of turn (and of tilt) for a drag across the whole width of the window.
inline constexpr double kDragDegreesPerWidth = 360.0;
// The view tilts no closer than this to straight up or straight down.
inline constexpr double kMaxTiltDegrees = 85.0;
// One wheel notch moves the eye this share of its distance to the target.
inline constexpr double kZoomPerNotch = 0.1;
// Wheel turn of one notch, in the window layer's units (eighths of a degree).
inline constexpr double kWheelNotch = 120.0;
// The viewport's field: half the view's width at distance 1 across the shorter side of the
// window. The viewer keeps the engine's default.
inline constexpr double kViewportField = 0.5;

// Turns the camera rigidly about the vertical axis (+z) through pose.target by turnDegrees
// (positive from +x toward +y), then tilts it about the horizontal axis through the target
// that is square to the view by tiltDegrees (positive lifts the view direction), the view
// direction's elevation held within kMaxTiltDegrees of level (a view already beyond it may only
// come back). eye and viewDir change; target and the light stay.
void turnAboutTarget(ViewerState& state, double turnDegrees, double tiltDegrees);

// A left drag of (dx, dy) client pixels on a window clientWidth pixels wide: the model follows
// the cursor (the camera turns the other way round the target).
void dragTurn(ViewerState& state, int dx, int dy, int clientWidth);

// The wheel: wheelDelta in eighths of a degree (kWheelNotch per notch, positive forward) moves
// the eye toward the target (forward) or away from it (back) along the line between them, each
// notch by kZoomPerNotch of the distance, fractions of a notch in proportion. The eye never
// reaches the target: a step that would put it there (or overflow) changes nothing.
void zoomTowardTarget(ViewerState& state, int wheelDelta);

// A right (or middle) drag of (dx, dy) client pixels in a clientWidth x clientHeight view: eye
// and target move together across the view so that the point at the target's depth under the
// cursor stays under it.
void panView(ViewerState& state, int dx, int dy, int clientWidth, int clientHeight);

// Home: the pose the scene file held at the last build (camera and light) back in place.
void resetToHomePose(ViewerState& state);

// The light frame placed at lightPos and aimed at lightTarget with up (0, 0, 1), relative to
// sceneFrame (both must exist): what a scene load and Home do to the light. The engine's status.
HRESULT positionLightFrame(ViewerState& state);
HRESULT orientLightFrame(ViewerState& state);
