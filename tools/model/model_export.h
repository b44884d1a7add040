// A scene file turned into a standard model (glTF binary or text, OBJ, PLY,
// STL) through the viewer's reader, so that the model looks as sceneview
// shows the scene: each coloured mesh carries the colour the viewer draws,
// each textured mesh the coordinates the viewer sets (fixed corners below 20
// vertices, table entries four places on from 20, even beyond the mesh) and
// its image. The x mirror is undone and z-up becomes the target's up axis.
#pragma once

#include <ostream>
#include <string>

// Writes `outPath` (format from its extension: .glb, .gltf, .obj, .ply, .stl)
// from the scene file at `scenePath`, whose textures are found in its folder.
// Returns 0 when written, 1 when the scene cannot be read or the model not
// written (one line on err), 2 for an extension it does not write.
int exportScene(const std::string& scenePath, const std::string& outPath, std::ostream& err);

// Whether the extension of `outPath` names a format export writes. The up
// axis of each: z for STL, y for the others (as the import assumes).
bool exportExtensionKnown(const std::string& outPath);
