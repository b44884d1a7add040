// The scene file ("trans.dat") as a format: its layout, its field offsets and
// every limit a file must keep, in one place for the reader, the writers and
// the checks. No viewer, no engine, no Qt.
//
// Layout, little-endian with no padding:
//   header            140 bytes (kHeader* offsets below), x of every point negated
//   texturedMeshCount u32
//   textured records  textureName[101] (NUL within), MeshGeometry
//   coloured records  colourWord u32 (0x00BBGGRR), MeshGeometry ... to the end
//   MeshGeometry      vertexCount i32, vertexCount x 3 f64 (x negated),
//                     faceDataCount i32, faceDataCount u32 face words
// Face words are faces, each a corner count followed by that many vertex
// indices, the list ended by a count of 0 (face_data.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scenefile/scene_vector.h"

// The viewer's scene file, opened in the current directory.
inline constexpr const char* kSceneFileName = "trans.dat";

inline constexpr std::size_t kSceneHeaderSize = 140;
// Byte offsets of the header's fields: four mirrored points of three doubles,
// five doubles, one 32-bit integer.
inline constexpr std::size_t kHeaderEye = 0;
inline constexpr std::size_t kHeaderTarget = 24;
inline constexpr std::size_t kHeaderLightPos = 48;
inline constexpr std::size_t kHeaderLightTarget = 72;
inline constexpr std::size_t kHeaderAmbientLevel = 96;
inline constexpr std::size_t kHeaderDirectionalLevel = 104;
inline constexpr std::size_t kHeaderPointLevel = 112;
inline constexpr std::size_t kHeaderSpotLevel = 120;
inline constexpr std::size_t kHeaderMoveStep = 128;
inline constexpr std::size_t kHeaderRenderMode = 136;

inline constexpr std::size_t kTextureNameSize = 101;
inline constexpr std::size_t kVertexBytes = 24;
inline constexpr std::size_t kWordBytes = 4;

// Entries of the viewer's vertex and face data tables: the most vertices and
// face words one mesh record may hold.
inline constexpr std::int32_t kMeshTableCapacity = 300000;

// A textured mesh of this many vertices or more takes its texture coordinates
// from the table entries four places on...
inline constexpr std::int32_t kLargeTexturedMeshVertices = 20;
// ...so its vertexCount may not exceed this (the last vertex reads entry n + 3).
inline constexpr std::int32_t kMaxLargeTexturedVertexCount = kMeshTableCapacity - 4;

// Meshes one file may hold (textured and coloured together); the reader
// refuses the record after the last one allowed. Every mesh costs an engine
// mesh builder of a few hundred bytes whatever its size, so a file of millions
// of empty 12-byte records would otherwise turn 1 GB on disk into tens of GB of
// engine objects (or of tool output).
inline constexpr std::uint32_t kMaxSceneMeshes = 262144;

enum class MeshKind { textured, coloured };

// The limits of one record, for whoever reads or writes one.
inline bool vertexCountAllowed(MeshKind kind, std::int64_t n) {
    if (n < 0 || n > kMeshTableCapacity)
        return false;
    return kind == MeshKind::coloured || n < kLargeTexturedMeshVertices ||
           n <= kMaxLargeTexturedVertexCount;
}
inline bool faceDataCountAllowed(std::int64_t m) {
    return m >= 0 && m <= kMeshTableCapacity;
}
inline bool meshCountAllowed(std::uint64_t meshes) {
    return meshes <= kMaxSceneMeshes;
}

// The 140-byte header, in scene coordinates (x negated from the file): what the
// reader fills and the writers take.
struct SceneHeader {
    Vec3d eye;
    Vec3d target;
    Vec3d lightPos;
    Vec3d lightTarget;
    double ambientLevel = 0.0;
    double directionalLevel = 0.0;
    double pointLevel = 0.0;
    double spotLevel = 0.0;
    double moveStep = 2.0;
    std::int32_t renderMode = 0;
};

// A vertex as the reader stores it: single precision, x already negated.
struct SceneVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

enum class SceneRead { ok, end, malformed };

// Why a file was refused: where and what, in one line.
struct SceneReadError {
    std::uint64_t offset = 0; // byte offset in the file where the fault was found
    std::string message;      // one line, no trailing newline
};
