// Texture coordinates in scene files. Where a textured mesh's coordinates come
// from, as the viewer's load sets them: below 20 vertices the first eight take fixed corners; from
// 20 on, vertex j takes the x and y of table entry j + 4 (the reader caps such a mesh at 299996
// vertices, so entry j + 4 lies inside the table). Header only.
#pragma once

#include <cstdint>

#include "scenefile/scene_format.h"

inline constexpr float kFixedTextureU[8] = {0, 1, 1, 0, 0, 1, 1, 0};
inline constexpr float kFixedTextureV[8] = {0, 0, 1, 1, 0, 0, 1, 1};

// Calls set(index, u, v) for each vertex of the mesh in `table` (vertexCount
// vertices, the table holding at least vertexCount + 4 entries when
// vertexCount >= 20) that gets a coordinate.
template <class Vertex, class Set>
void forEachTextureCoordinate(const Vertex* table, std::int32_t vertexCount, Set&& set) {
    if (vertexCount < kLargeTexturedMeshVertices) {
        for (std::int32_t i = 0; i < 8 && i < vertexCount; ++i)
            set(i, kFixedTextureU[i], kFixedTextureV[i]);
        return;
    }
    // Blocks of four from 0 while the block starts below n; only vertices
    // below n.
    for (std::int32_t block = 0; block < vertexCount; block += 4) {
        for (std::int32_t j = block; j < block + 4 && j < vertexCount; ++j) {
            const Vertex& e = table[j + 4];
            set(j, e.x, e.y);
        }
    }
}

// The layout the import writes: a textured mesh of 20 or more vertices takes
// the coordinates of vertex j from entry j + 4, so its k real vertices are laid
// out in blocks of four, each followed by four carrier entries holding
// (u, v, 0) in scene coordinates: real vertex i sits at entry
// texturedEntryIndex(i), its carrier four entries on. Meshes whose layout
// would have fewer than 20 entries are padded to 24.
inline std::uint32_t texturedEntryIndex(std::uint32_t realVertex) {
    return (realVertex / 4) * 8 + realVertex % 4;
}
inline std::uint32_t texturedEntryCount(std::uint32_t realVertices) {
    const std::uint32_t entries = (realVertices + 3) / 4 * 8;
    return entries < static_cast<std::uint32_t>(kLargeTexturedMeshVertices) ? 24 : entries;
}

// Most real vertices one textured record can carry (its entries stay within
// the 299996 a large textured mesh may have), and most triangles per record
// (four face words each plus the terminating 0 within 300000 words).
inline constexpr std::uint32_t kMaxTexturedRealVertices = 149996;
inline constexpr std::uint32_t kMaxRecordTriangles = (kMeshTableCapacity - 1) / 4;
