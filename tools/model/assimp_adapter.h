// The one place the import reads the model library's scene: an aiScene
// (triangulated, node transforms applied) becomes the neutral list of meshes
// the rest of the import works on.
#pragma once

#include <string>

#include "tools/model/model_meshes.h"

struct aiScene;

// The meshes of `scene`, read from the file `modelPath` (its extension picks
// the format's colour rules: glTF vertex colours multiply the base colour,
// other formats' vertex colours replace it). Triangles and points whose
// indices are out of range or whose corners are not finite are counted, not
// kept. Throws std::bad_alloc when memory runs out.
// In formats whose corners the library joins (importReadFlags), meshes with
// vertex colours come unjoined (see hasVertexColours) and are joined here.
ModelMeshes meshesFromAssimp(const aiScene& scene, const std::string& modelPath);

// Whether some mesh has vertex colours. The library's joining of corners
// ignores colours (it gives corners that differ one colour), so the import
// leaves it out for such a scene and meshesFromAssimp joins them.
bool hasVertexColours(const aiScene& scene);

// The library reads a point cloud (a PLY or OBJ of vertices alone) as a mesh
// of vertices without faces, which its check refuses: gives each vertex of
// such a mesh a point face. Run before the library's checks: touches only
// meshes with vertices and no faces.
void addPointFaces(aiScene& scene);
