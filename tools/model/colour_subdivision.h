// Colour gradients of small models kept within what the scene file holds: a
// coloured mesh is drawn one colour per triangle, so a model whose corners
// differ in colour (a few large triangles blending from red to blue) is
// subdivided, each triangle into four at its edges' midpoints, the new
// corners taking the mean colour of the edge's ends. Large models (a scan's
// many small triangles) are left as they are.
#pragma once

#include <cstddef>

#include "tools/model/model_meshes.h"

// Triangles the subdivided meshes may reach together, and the most times a
// triangle is split (into 4, 16 or 64).
inline constexpr std::size_t kGradientTriangles = 262144;
inline constexpr int kMaxGradientLevels = 3;

// Splits every untextured mesh with vertex colours whose corners differ
// within a triangle, as many times as keeps them all within
// kGradientTriangles (none when they are already beyond). Returns how many
// times (0 to kMaxGradientLevels).
int subdivideColourGradients(ModelMeshes& model);

// One split of every triangle of the mesh into four; midpoints are shared by
// the triangles on both sides of an edge.
void subdivideOnce(ModelMesh& mesh);
