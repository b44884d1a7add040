// The survey of an import's neutral meshes (the triangles, their bounds,
// whether any has an area, which way they face) and the camera and lights an
// imported scene opens with, placed from it.
#pragma once

#include "scenefile/scene_format.h"
#include "tools/model/model_mapping.h"
#include "tools/model/model_meshes.h"
#include "viewer/scene_math.h"

#include <limits>

struct Survey {
    unsigned long long triangles = 0;
    bool anyArea = false; // some triangle is not degenerate
    Vec3d facing;         // sum of the scene triangles' area vectors (toward their front)
    double area = 0.0;    // sum of their areas
    Vec3d lo{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
             std::numeric_limits<double>::max()};
    Vec3d hi{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
             -std::numeric_limits<double>::max()};
};

// The counts and bounds of the survey, and whether some triangle has an
// area (found at once in all but degenerate models).
Survey boundsSurvey(const ModelMeshes& model, UpAxis up);

// The rest of the survey: the sums of the triangles' area vectors and areas,
// in the triangles' order.
struct FacingSums {
    Vec3d facing;
    double area = 0.0;
};
FacingSums facingSurvey(const ModelMeshes& model, UpAxis up);

// Camera looking at the box's centre from the front and a little above, far
// enough that the bounding sphere fits the shorter side of the picture (the
// engine's field is 0.5: half the shorter side is at tan 26.6 degrees). When
// the triangles mostly face one way (a single-sided surface: a panel, a
// terrain), the camera looks from the side they face. The light sits above
// and behind the camera, aimed at the centre.
void placeImportCamera(SceneHeader& head, const Vec3d& centre, double radius, const Survey& s);
