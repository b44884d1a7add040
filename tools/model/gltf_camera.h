// Adds the scene's camera to a glTF file written by the model library (whose
// glTF writer drops cameras): a perspective camera with the viewer's field
// of view and clipping planes, on a node placed at the eye and looking at the
// target, added to the default scene. Works on .gltf and .glb files.
#pragma once

#include <string>

#include "viewer/scene_math.h"

struct GltfCamera {
    Vec3d eye;    // model coordinates (y up)
    Vec3d target; // model coordinates
    double yfov = 0.0;
    double aspectRatio = 0.0;
    double znear = 1.0;
    double zfar = 5000.0;
};

// The viewer's camera for a window of width x height: half the shorter side
// sees tan 0.5 of the distance; front plane 1, back plane 5000.
GltfCamera viewerCamera(const Vec3d& eye, const Vec3d& target, int width, int height);

// Rewrites the file at `path` with the camera added; false with `error` set
// when the file is not a glTF the library wrote or cannot be rewritten.
bool addGltfCamera(const std::string& path, const GltfCamera& camera, std::string& error);
