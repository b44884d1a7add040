// make_big_scene: writes the benchmarks' large scene file, DIR/trans.dat: a wall of coloured
// spheres (columns x rows, each of about TRIANGLES triangles, Gouraud, four lights) filling a
// 1920 x 1080 view. The defaults, 40 x 25 spheres of about 10,000 triangles, give about
// 10 million triangles in about 286 MB. The file is written one mesh at a time, so the
// generator itself stays small whatever the scene's size.
//
//   make_big_scene DIR [COLUMNS ROWS TRIANGLES]
#include "scenefile/scene_writer.h"
#include "tools/scenegen/scene_shapes.h"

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
    long columns = 40, rows = 25, triangles = 10000;
    if (argc == 5 && (!positive(argv[2], columns) || !positive(argv[3], rows) ||
                      !positive(argv[4], triangles) || triangles > maxSphereTriangles()))
        return usage();
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    const std::string path = std::string(argv[1]) + "/trans.dat";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        return 1;
    }

    // The camera 60 units in front of the wall (it looks along +y); the spheres 2.4 apart.
    constexpr double kSpacing = 2.4, kRadius = 1.1;
    SceneData scene;
    scene.eye = {0.0, -60.0, 0.0};
    scene.target = {0.0, 0.0, 0.0};
    scene.lightPos = {-20.0, -40.0, 30.0};
    scene.lightTarget = {0.0, 0.0, 0.0};
    scene.ambientLevel = 0.25;
    scene.directionalLevel = 0.7;
    scene.pointLevel = 0.3;
    scene.spotLevel = 0.4;
    scene.moveStep = 1.0;
    scene.renderMode = 1;
    SceneFieldWriter w;
    w.header(scene);
    w.u32(0); // no textured meshes
    const int stacks = sphereStacksForTriangles(triangles);
    bool ok = std::fwrite(w.bytes.data(), 1, w.bytes.size(), out) == w.bytes.size();
    for (long r = 0; r < rows && ok; ++r) {
        for (long c = 0; c < columns && ok; ++c) {
            const Vec3d centre{(c - (columns - 1) / 2.0) * kSpacing, 0.0,
                               (r - (rows - 1) / 2.0) * kSpacing};
            w.bytes.clear();
            const auto red = static_cast<std::uint32_t>(64 + c * 191 / columns);
            const auto green = static_cast<std::uint32_t>(64 + r * 191 / rows);
            w.u32((160u << 16) | (green << 8) | red); // colourWord 0x00BBGGRR
            w.geometry(makeSphere(centre, kRadius, stacks, 2 * stacks));
            ok = std::fwrite(w.bytes.data(), 1, w.bytes.size(), out) == w.bytes.size();
        }
    }
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "make_big_scene: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
