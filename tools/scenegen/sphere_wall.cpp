// The wall of coloured spheres, written mesh by mesh.
#include "tools/scenegen/sphere_wall.h"

#include "tools/scenegen/scene_shapes.h"
#include "scenefile/scene_writer.h"

#include <cstdio>

// Writes the header and each sphere directly through SceneFieldWriter rather than writeScene, so
// the whole wall is never held in memory. No validateScene check runs, so each sphere's size must
// keep within the reader's limits.
bool writeSphereWall(const std::string& path, const SphereWall& wall, std::string& error) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    // The camera in front of the wall (it looks along +y), 60 units for 40 columns; the spheres
    // 2.4 apart.
    constexpr double kSpacing = 2.4, kRadius = 1.1;
    SceneData scene;
    // Distance grows with the columns: 1.5 per column, so 40 columns put the eye at y = -60.
    scene.eye = {0.0, -1.5 * static_cast<double>(wall.columns), 0.0};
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
    // One stack count for every sphere, with slices at twice the stacks.
    const int stacks = sphereStacksForTriangles(wall.triangles);
    bool ok = std::fwrite(w.bytes.data(), 1, w.bytes.size(), out) == w.bytes.size();
    for (long r = 0; r < wall.rows && ok; ++r) {
        for (long c = 0; c < wall.columns && ok; ++c) {
            // Centres are spread around the origin. With 40 columns, column 0 sits at x = -19.5 *
            // 2.4 = -46.8.
            const Vec3d centre{(c - (wall.columns - 1) / 2.0) * kSpacing, 0.0,
                               (r - (wall.rows - 1) / 2.0) * kSpacing};
            w.bytes.clear();
            // Integer division keeps the channel between 64 and 254. For example, column 39 of 40
            // gives 64 + 186 = 250.
            const auto red = static_cast<std::uint32_t>(64 + c * 191 / wall.columns);
            const auto green = static_cast<std::uint32_t>(64 + r * 191 / wall.rows);
            w.u32((160u << 16) | (green << 8) | red); // colourWord 0x00BBGGRR
            w.geometry(makeSphere(centre, kRadius, stacks, 2 * stacks));
            ok = std::fwrite(w.bytes.data(), 1, w.bytes.size(), out) == w.bytes.size();
        }
    }
    // fclose runs even after a failed write, and either failure gives the same message.
    if (std::fclose(out) != 0 || !ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
