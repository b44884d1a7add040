// Whether a mesh is closed: every edge of its triangles is used by exactly
// two of them, once in each direction. A closed surface shows only its
// outside, so it needs no back faces whatever its material says.
#pragma once

#include "tools/model/model_meshes.h"

// Corners at the same place count as one (a closed surface with a seam of
// colours or coordinates is closed) for up to four million edges without a
// reverse by vertex number; beyond, such a mesh is taken as open. Triangles
// with a repeated corner (no area) are left out of the count. A mesh without
// triangles is not closed, nor one of more than a third of 2^32 triangles.
// Throws std::bad_alloc when memory runs out (about 4 bytes per vertex and 12
// per triangle, 32 per open edge).
bool isClosedMesh(const ModelMesh& mesh);
