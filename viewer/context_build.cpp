// The render context's window-free steps, the off-screen build and the paint's engine calls.
#include "viewer/context_build.h"

#include "platform/retained/retained.h"
#include "viewer/scene_assembly.h"
#include "viewer/view_motion.h"

namespace {

// Clearing the handle before Release makes a second call on the same handle find nullptr and do
// nothing, so every release step can run whatever was built before.
template <class Object> void releaseHandle(Object*& handle) {
    Object* object = handle;
    handle = nullptr; // absent before the object goes, whatever Release does
    if (object)
        object->Release();
}

} // namespace

const char* createSceneFrames(ViewerState& state) {
    if (!created(state.rmRoot, [](IDirect3DRM** out) { return Direct3DRMCreate(out); }))
        return kMsgNoRetainedMode;
    IDirect3DRM* rm = state.rmRoot;
    // Makes a create call for a frame under parent; a nullptr parent makes a root frame, so
    // sceneFrame, meshRootA and meshRootB stand apart and each must be rendered on its own.
    const auto frame = [rm](IDirect3DRMFrame* parent) {
        return [rm, parent](IDirect3DRMFrame** out) { return rm->CreateFrame(parent, out); };
    };
    if (!created(state.sceneFrame, frame(nullptr)))
        return kMsgNoScene;
    if (!created(state.meshRootA, frame(nullptr)))
        return kMsgNoScene;
    if (!created(state.meshRootB, frame(nullptr)))
        return kMsgNoScene;
    state.meshRootB->SetPosition(nullptr, 20.0f, 50.0f, 0.0f); // status not consulted
    // Camera and light hang under sceneFrame, so rendering sceneFrame in drawFrame carries them
    // along.
    if (!created(state.cameraFrame, frame(state.sceneFrame)))
        return kMsgNoCameraFrame;
    if (state.cameraFrame->SetPosition(state.sceneFrame, 0.0f, 0.0f, 0.0f) != 0)
        return kMsgNoCameraPosition;
    // The light frame reports with the camera frame's text.
    if (!created(state.lightFrame, frame(state.sceneFrame)))
        return kMsgNoCameraFrame;
    return nullptr;
}

bool createViewport(ViewerState& state) {
    // The viewport takes rmDevice's width and height at creation, so the device must already
    // exist; buildOffscreenContext makes it just before.
    if (!created(state.rmViewport, [&](IDirect3DRMViewport** out) {
            return state.rmRoot->CreateViewport(state.rmDevice, state.cameraFrame, 0, 0,
                                                state.rmDevice->GetWidth(),
                                                state.rmDevice->GetHeight(), out);
        }))
        return false;
    state.rmViewport->SetBack(kViewportBack);
    return true;
}

const char* buildOffscreenContext(ViewerState& state, int width, int height, const char* scenePath,
                                  SceneReadError* loadFailure) {
    // created() overwrites a handle without releasing it, so the previous context is released
    // first or its objects would leak.
    releaseRenderContext(state);
    if (const char* failure = createSceneFrames(state))
        return failure;
    if (!created(state.rmDevice, [&](IDirect3DRMDevice** out) {
            return state.rmRoot->CreateDeviceOffscreen(width, height, out);
        }))
        return kMsgNoViewport;
    if (!createViewport(state))
        return kMsgNoViewport;
    if (scenePath) {
        SceneLoadResult load = loadSceneWithReason(state, scenePath);
        // loadFailure is written only on a refused load; on success or with no scenePath it keeps
        // what the caller put there.
        if (!load.ok) {
            if (loadFailure)
                *loadFailure = std::move(load.why);
            return kMsgNoScene;
        }
    }
    return nullptr;
}

void releaseRenderContext(ViewerState& state) {
    stopCoarseLevel(state); // its build reads the meshes released below
    releaseHandle(state.rmViewport);
    releaseHandle(state.rmDevice);
    releaseHandle(state.rmClipper);
    releaseHandle(state.cameraFrame);
    releaseHandle(state.lightFrame);
    releaseHandle(state.sceneFrame);
    releaseHandle(state.meshRootA);
    releaseHandle(state.meshRootB);
    // The root object goes last, after every object made from it.
    releaseHandle(state.rmRoot);
}

void releaseRenderContext() {
    releaseRenderContext(viewerState);
}

void snapshotPose(ViewerState& state) {
    state.savedPoseValid = 1;
    state.savedPose = state.pose;
}

void drawFrame(ViewerState& state) {
    // With viewMoving 1 but no coarse copy yet, meshRootA is drawn and coarseOnScreen becomes 0;
    // the copy is drawn only while both hold.
    IDirect3DRMFrame* meshes =
        state.viewMoving != 0 && state.meshRootCoarse ? state.meshRootCoarse : state.meshRootA;
    state.coarseOnScreen = meshes != state.meshRootA ? 1 : 0;
    state.rmViewport->Clear();
    state.rmViewport->Render(state.sceneFrame);
    state.rmViewport->Render(meshes); // meshRootB is never rendered
    state.rmDevice->Update();
}
