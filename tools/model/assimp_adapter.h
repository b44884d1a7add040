// The one door to the model library's scene: an aiScene (triangulated, node
// transforms applied) becomes the neutral list of meshes the import works on,
// and a neutral list becomes the aiScene the export hands the library's
// writers. Nothing else in the tools builds or reads the library's types.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// The images the library's scene holds itself, looked up by a material's
// texture reference; valid while the scene lives.
EmbeddedImages embeddedImagesOf(const aiScene& scene);

// Whether the library's flattening of the node tree (node transforms applied
// to the vertices) would give the scene's meshes back as they are: a single
// mesh, named once in the whole tree, and every node's transform the
// identity. The import skips that step, a copy of every vertex and face, for
// such a scene.
bool placedAsRead(const aiScene& scene);

// The library reads a point cloud (a PLY or OBJ of vertices alone) as a mesh
// of vertices without faces, which its check refuses: gives each vertex of
// such a mesh a point face. Run before the library's checks: touches only
// meshes with vertices and no faces.
void addPointFaces(aiScene& scene);

// An image carried inside a written model: its encoded bytes, the format hint
// ("png", "jpg") and the file name it is known by.
struct ModelImage {
    std::string bytes;
    std::string format;
    std::string fileName;
};

// The library's scene for writing `model`: one mesh and one material a model
// mesh (positions, triangles as given, texture coordinates when it has them;
// the base colour as diffuse and base colour, the texture named by
// the material's reference as diffuse and base colour texture, the material
// named "meshN"), all under one root node, and `embedded` as the scene's
// textures ("*N" names the N-th).
std::unique_ptr<aiScene> assimpSceneFrom(const ModelMeshes& model,
                                         const std::vector<ModelImage>& embedded);
