#include "viewer/scene_check.h"

#include "viewer/context_build.h"
#include "viewer/scene_assembly.h"
#include "viewer/viewer_state.h"

#include <cstring>
#include <memory>

bool checkScene(const char* path, SceneReadError& why) {
    // The off-screen build at one pixel: the same frames, device and load as the viewer's.
    const auto state = std::make_unique<ViewerState>();
    SceneReadError load;
    const char* failure = buildOffscreenContext(*state, 1, 1, path, &load);
    releaseRenderContext(*state);
    why = {};
    if (!failure)
        return true;
    if (!load.message.empty())
        why = std::move(load);
    else
        why.message = failure;
    return false;
}
