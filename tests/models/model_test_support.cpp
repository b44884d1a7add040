/*
 * Opens a scene file with the viewer's own reader and copies each mesh record, as the reader
 * leaves it in the viewer state's tables, into plain vectors that tests can compare. A file that
 * fails to open returns at once with the reader's error message.
 */
#include "tests/models/model_test_support.h"

#include "viewer/scene_assembly.h"

ReadScene readSceneBack(const std::string& path) {
    ReadScene scene;
    SceneReader reader;
    if (!openSceneFile(reader, path.c_str())) {
        scene.error = reader.error.message;
        return scene;
    }
    ViewerState& state = *scene.state;
    SceneProgress progress;
    // The callback runs once per mesh record, so the tables are copied there, while they hold that
    // record.
    const SceneRead r = readSceneMeshes(reader, state, progress, [&](const SceneMeshInfo& info) {
        ReadMesh mesh;
        mesh.kind = info.kind;
        if (info.kind == MeshKind::textured)
            mesh.textureName = info.textureName;
        mesh.colourWord = info.colourWord;
        mesh.vertices.assign(state.VertexTable, state.VertexTable + state.meshVertexCount);
        mesh.faceData.assign(state.FaceDataTable, state.FaceDataTable + state.meshFaceDataCount);
        if (info.kind == MeshKind::textured)
            forEachTextureCoordinate(
                state, state.meshVertexCount, [&](std::int32_t index, float u, float v) {
                    // The vertex index is stored as a float so it fits the three-float (index, u,
                    // v) entry.
                    mesh.textureUvs.push_back({static_cast<float>(index), u, v});
                });
        scene.meshes.push_back(std::move(mesh));
    });
    // Meshes read before a failure stay in `meshes`; only `ok` and `error` show the failure.
    scene.ok = r == SceneRead::ok;
    if (!scene.ok)
        scene.error = reader.error.message;
    return scene;
}
