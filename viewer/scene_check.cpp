#include "viewer/scene_check.h"

#include "platform/retained/retained.h"
#include "viewer/scene_assembly.h"
#include "viewer/viewer_state.h"

#include <memory>

namespace {

// Releases every engine handle of the check's own state record.
struct CheckContext {
    std::unique_ptr<ViewerState> state = std::make_unique<ViewerState>();
    CheckContext() = default;
    CheckContext(const CheckContext&) = delete;
    CheckContext& operator=(const CheckContext&) = delete;
    ~CheckContext() {
        ViewerState& s = *state;
        for (IDirect3DRMFrame** frame :
             {&s.cameraFrame, &s.lightFrame, &s.sceneFrame, &s.meshRootA, &s.meshRootB})
            if (*frame)
                (*frame)->Release();
        if (s.rmDevice)
            s.rmDevice->Release();
        if (s.rmRoot)
            s.rmRoot->Release();
    }
};

} // namespace

bool checkScene(const char* path, SceneReadError& why) {
    CheckContext context;
    ViewerState& s = *context.state;
    why = {};
    if (Direct3DRMCreate(&s.rmRoot) != D3DRM_OK ||
        s.rmRoot->CreateFrame(nullptr, &s.sceneFrame) != D3DRM_OK ||
        s.rmRoot->CreateFrame(nullptr, &s.meshRootA) != D3DRM_OK ||
        s.rmRoot->CreateFrame(nullptr, &s.meshRootB) != D3DRM_OK ||
        s.rmRoot->CreateFrame(s.sceneFrame, &s.cameraFrame) != D3DRM_OK ||
        s.rmRoot->CreateFrame(s.sceneFrame, &s.lightFrame) != D3DRM_OK ||
        s.rmRoot->CreateDeviceOffscreen(1, 1, &s.rmDevice) != D3DRM_OK) {
        why.message = "the 3D engine could not be set up";
        return false;
    }
    if (loadScene(s, path) == 1)
        return true;
    why = lastSceneLoadFailure();
    return false;
}
