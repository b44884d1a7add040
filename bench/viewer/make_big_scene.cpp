// make_big_scene: writes the benchmarks' large scene file, DIR/trans.dat: a wall of coloured
// spheres (columns x rows, each of about TRIANGLES triangles, Gouraud, four lights) filling a
// 1920 x 1080 view. The defaults, 40 x 25 spheres of about 10,000 triangles, give about
// 10 million triangles in about 286 MB. The file is written one mesh at a time, so the
// generator itself stays small whatever the scene's size.
//
//   make_big_scene DIR [COLUMNS ROWS TRIANGLES]
#include "scenefile/scene_writer.h"
#include "tools/scenegen/scene_shapes.h"
#include "tools/scenegen/sphere_wall.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

int usage() {
    std::fputs("usage: make_big_scene DIR [COLUMNS ROWS TRIANGLES]\n", stderr);
    return 2;
}

bool positive(const char* text, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end && *end == '\0' && out > 0 && out <= 1000000000L;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 5)
        return usage();
    SphereWall wall;
    if (argc == 5 && (!positive(argv[2], wall.columns) || !positive(argv[3], wall.rows) ||
                      !positive(argv[4], wall.triangles) || wall.triangles > maxSphereTriangles()))
        return usage();
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    std::string error;
    if (!writeSphereWall(std::string(argv[1]) + "/trans.dat", wall, error)) {
        std::fprintf(stderr, "make_big_scene: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
