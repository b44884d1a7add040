/*
 * Fills the state record from a scene file's header: the pose, the four light levels, the move
 * step and the render mode.
 */
#include "viewer/scene_file.h"

void applySceneHeader(ViewerState& state, const SceneHeader& h) {
    CameraPose& p = state.pose;
    p.eye = h.eye;
    p.target = h.target;
    p.lightPos = h.lightPos;
    p.lightTarget = h.lightTarget;
    state.ambientLevel = h.ambientLevel;
    state.directionalLevel = h.directionalLevel;
    state.pointLevel = h.pointLevel;
    state.spotLevel = h.spotLevel;
    state.moveStep = h.moveStep;
    state.renderMode = h.renderMode;
}

SceneRead readSceneHeader(SceneReader& reader, ViewerState& state) {
    SceneHeader h;
    // The header is read into a local record first, so a malformed header leaves the state record
    // untouched.
    if (readSceneHeader(reader, h) != SceneRead::ok)
        return SceneRead::malformed;
    applySceneHeader(state, h);
    return SceneRead::ok;
}
