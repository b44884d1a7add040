// The wall of coloured spheres: the benchmarks' large scene (make_big_scene) and, smaller, the
// moving-view tests' scene. Columns x rows spheres of about `triangles` triangles each, Gouraud,
// four lights, the camera in front of the wall at a distance that makes it fill a 16:9 view
// whatever the number of columns. Written one mesh at a time, so the writer stays small
// whatever the scene's size.
#pragma once

#include <string>

struct SphereWall {
    long columns = 40;
    long rows = 25;
    long triangles = 10000;
};

// Writes the wall to path; false with error set when the file cannot be written.
bool writeSphereWall(const std::string& path, const SphereWall& wall, std::string& error);
