// The viewer's side of the scene file: the format's reader filling the state
// record as the load needs it (pose, light levels, step and render mode from
// the header; each mesh into VertexTable and FaceDataTable, refilled from
// entry 0 with its counts in meshVertexCount and meshFaceDataCount). Qt-free.
#pragma once

#include <cstdint>

#include "scenefile/scene_reader.h"
#include "viewer/viewer_state.h"

// The state record's two tables as the reader's tables.
struct ViewerMeshTables {
    ViewerState& state;
    VertexEntry* vertices(std::int32_t n) {
        state.meshVertexCount = n;
        return state.VertexTable;
    }
    std::uint32_t* faceData(std::int32_t m) {
        state.meshFaceDataCount = m;
        return state.FaceDataTable;
    }
};

// The header into state.pose (eye, target, lightPos, lightTarget), the four
// light levels, moveStep and renderMode. All or nothing.
SceneRead readSceneHeader(SceneReader& reader, ViewerState& state);

// One MeshGeometry into the state's tables.
inline SceneRead readMeshGeometry(SceneReader& reader, ViewerState& state, MeshKind kind) {
    ViewerMeshTables tables{state};
    return readMeshGeometry(reader, kind, tables);
}

// The header's values into the state record.
void applySceneHeader(ViewerState& state, const SceneHeader& header);

// The whole-file walk into the state record (header included).
template <class OnMesh>
SceneRead readSceneMeshes(SceneReader& reader, ViewerState& state, SceneProgress& progress,
                          OnMesh&& onMesh) {
    if (readSceneHeader(reader, state) != SceneRead::ok)
        return SceneRead::malformed;
    progress.headerRead = true;
    ViewerMeshTables tables{state};
    return readSceneRecords(reader, tables, progress, onMesh);
}
