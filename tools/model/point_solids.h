// Points of a model (a scan's point cloud) shown as small solids: each point
// becomes an octahedron in the point's colour, sized from the cloud's spacing,
// so that the viewer, which draws triangles only, shows the cloud.
#pragma once

#include <cstddef>

#include "tools/model/model_meshes.h"

// Most points shown: eight triangles each keeps a cloud within a million
// triangles. A larger cloud is thinned evenly to this many.
inline constexpr std::size_t kMaxShownPoints = 125000;

struct PointSolids {
    ModelMesh mesh;                     // the octahedra, one colour per point
    unsigned long long points = 0;      // points the model has
    unsigned long long shownPoints = 0; // points given a solid
    double radius = 0.0;                // of each solid, in model units
};

// The solids of every point of `model` (its meshes' colour, else their base
// colour), at most maxShown of them taken evenly through the cloud. Their
// radius is six tenths of the spacing the shown points would have spread over
// their bounding box's surface, at most a twentieth of its diagonal.
PointSolids pointSolids(const ModelMeshes& model, std::size_t maxShown = kMaxShownPoints);
