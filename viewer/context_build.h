// The render context's window-free part: the frames every build makes, the viewport, the
// off-screen build on an off-screen device, the release, and the engine calls of one paint.
// The window build (render_context.h) adds a clipper and a device on the window; both builds
// then load the scene with the same loadScene, and both paint through snapshotPose and
// drawFrame. No Qt, no window layer.
#pragma once

#include "viewer/viewer_state.h"

#include "platform/retained/retained.h"

// Message texts of the build, one per failing step.
inline constexpr const char* kMsgNoRetainedMode = "Could not create Retained Mode Interface!";
inline constexpr const char* kMsgNoScene = "Could not create scene!";
inline constexpr const char* kMsgNoCameraFrame = "Could not create camera frame!";
inline constexpr const char* kMsgNoCameraPosition = "Could not set camera position!";
inline constexpr const char* kMsgNoClipper = "Could not create clipper!";
inline constexpr const char* kMsgNoClipperWindow = "Could not associate clipper with window!";
inline constexpr const char* kMsgNoViewport = "Could not create viewport!";

// Back clipping plane of the viewport, in scene units.
inline constexpr float kViewportBack = 5000.0f;

// The first steps of every build: root object, sceneFrame, meshRootA, meshRootB (placed at
// 20, 50, 0), cameraFrame and lightFrame under sceneFrame (camera at the origin). nullptr on
// success, else the failing step's message; the handles of the steps that succeeded stay set.
const char* createSceneFrames(ViewerState& state);

// A viewport on rmDevice (its whole size) with cameraFrame as camera, back plane 5000.
bool createViewport(ViewerState& state);

// The off-screen build: releases what the state still holds, then the scene frames, an
// off-screen device of width x height and its viewport, then loads the scene from scenePath
// (no load when scenePath is null). nullptr on success, else the failing step's message (the
// same texts as the window build's; a failed load reports kMsgNoScene).
// When a load is refused and `loadFailure` is given, it receives the load's reason.
const char* buildOffscreenContext(ViewerState& state, int width, int height, const char* scenePath,
                                  SceneReadError* loadFailure = nullptr);

// Stops the coarse copy's build and releases the copy, then releases every handle of the
// context that holds an object and marks it absent: rmViewport,
// rmDevice, rmClipper, cameraFrame, lightFrame, sceneFrame, meshRootA, meshRootB, rmRoot (the
// meshes and lights go with their frames). Safe on a partly built or already released context.
void releaseRenderContext(ViewerState& state);
void releaseRenderContext();

// What every paint does, window or not. First the pose snapshot: savedPose takes the live pose
// and becomes valid (the next build restores it).
void snapshotPose(ViewerState& state);
// Then, on a context with device and viewport, the frame: viewport cleared, sceneFrame (lights,
// camera) and meshRootA rendered (meshRootB never is), device updated (a window device presents
// its picture there). While the view moves and the coarse copy exists (view_motion.h),
// meshRootCoarse is rendered instead of meshRootA; coarseOnScreen says which was drawn.
void drawFrame(ViewerState& state);

// A create step of a build: the new object goes into its handle only when the call succeeded
// (create(&object) returned 0), so a failed create leaves the handle absent.
template <class Object, class Create> bool created(Object*& handle, Create&& create) {
    Object* object = nullptr;
    const HRESULT status = create(&object);
    if (status != 0) {
        if (object)
            object->Release();
        return false;
    }
    handle = object;
    return true;
}
