// The triangles of a mesh with per-vertex colours, grouped by colour. The
// scene file gives a coloured mesh one colour, so a model whose colours vary
// across its surface is written as one mesh per group, each in the mean
// colour of its triangles. A triangle takes the mean of its corners'
// colours, quantised to as many levels per channel (at most 32) as keep the
// groups within the budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/model/model_meshes.h"

struct ColourGroup {
    ModelRgb colour;       // mean colour of the group's triangles
    std::size_t first = 0; // its triangles: order[first, first + count)
    std::size_t count = 0;
};

struct ColourGroups {
    std::vector<std::uint32_t> order; // triangle numbers, group after group
    std::vector<ColourGroup> groups;  // in order of their quantised colour
};

// Groups mesh.triangles (mesh.colours must give every vertex a colour) into at
// most max(1, maxGroups) groups; within a group the triangles keep their
// order. Throws std::bad_alloc when memory runs out (about 7 bytes per
// triangle).
ColourGroups groupByColour(const ModelMesh& mesh, std::size_t maxGroups);
