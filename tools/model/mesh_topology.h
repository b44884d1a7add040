// Whether a mesh is closed: every edge of its triangles is used by exactly
// two of them, once in each direction. A closed surface shows only its
// outside, so it needs no back faces whatever its material says.
#pragma once

#include "tools/model/model_meshes.h"

// Triangles with a repeated corner (no area) are left out of the count. A
// mesh without triangles is not closed. Throws std::bad_alloc when memory
// runs out (about 4 bytes per vertex and 12 per triangle).
bool isClosedMesh(const ModelMesh& mesh);
