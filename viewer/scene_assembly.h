// Scene assembly: turns the scene file into engine objects under the render
// context that has just been built (meshes under meshRootA and meshRootB, four
// grey lights on lightFrame, camera and light placed), restoring the pose of
// the last paint once there has been one.
#pragma once

#include <cstdint>

#include "scenefile/texture_coordinates.h"
#include "viewer/scene_file.h"
#include "viewer/viewer_state.h"

// Loads a scene file into a state record whose render
// context is built (rmRoot, sceneFrame, cameraFrame, lightFrame, meshRootA,
// meshRootB and rmDevice present). On failure the file is closed and every
// object the load still held is released; what was already attached stays.
// Returns 1 on success, 0 on failure. The load itself is the one validation of
// a scene: whatever it refuses (the file, a texture, a header value the engine
// cannot take, a face list) is what `scenetool check` reports.
int loadScene(ViewerState& state, const char* path);

// The same load with its outcome as a value: ok, or why it failed (the file
// offset of the field or record at fault, 0 for the file as a whole, and a
// one-line reason naming the field or texture). The viewer shows only its
// fixed message; the tools print the reason.
struct SceneLoadResult {
    bool ok = false;
    SceneReadError why;
};
SceneLoadResult loadSceneWithReason(ViewerState& state, const char* path);

// Applies backgroundColor to sceneFrame and renderMode to the device
// (0 flat, 1 Gouraud, anything else leaves the device's quality).
void applyRenderSettings(ViewerState& state);

// Texture coordinates of the textured mesh now in the state's tables, as the
// load sets them (scenefile/texture_coordinates.h): calls set(index, u, v) for
// each vertex that gets a coordinate.
template <class Set>
void forEachTextureCoordinate(const ViewerState& state, std::int32_t vertexCount, Set&& set) {
    forEachTextureCoordinate(state.VertexTable, vertexCount, set);
}
