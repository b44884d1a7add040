/*
 * Turns SceneData into the scene file's byte layout after checking it against the reader's limits.
 * validateScene runs checkMesh over every textured and then every coloured mesh and returns the
 * first problem found. writeScene and writeSceneFile both refuse a rejected scene before writing a
 * byte. SceneFieldWriter appends little-endian fields to its bytes string, negating x on every
 * point. writeScene writes the header and the textured mesh count, then each textured mesh as name
 * and geometry, then each coloured mesh as colour word and geometry. It flushes after each mesh,
 * so the buffer holds one mesh at a time.
 */
#include "tools/scenegen/scene_writer.h"

#include "viewer/scene_file.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

namespace {

std::string checkMesh(const SceneMeshData& mesh, bool textured, std::size_t index) {
    const std::string what =
        (textured ? "textured mesh " : "coloured mesh ") + std::to_string(index);
    const std::size_t n = mesh.vertices.size();
    if (n > static_cast<std::size_t>(kMeshTableCapacity))
        return what + ": more than 300000 vertices";
    // A textured mesh of at least kLargeTexturedMeshVertices vertices is held to the lower
    // kMaxLargeTexturedVertexCount.
    if (textured && n >= static_cast<std::size_t>(kLargeTexturedMeshVertices) &&
        n > static_cast<std::size_t>(kMaxLargeTexturedVertexCount))
        return what + ": more than 299996 vertices";
    if (mesh.faceData.size() > static_cast<std::size_t>(kMeshTableCapacity))
        return what + ": more than 300000 face data words";
    if (textured) {
        // The name and its terminating NUL must both fit the fixed field.
        if (mesh.textureName.size() >= kTextureNameSize)
            return what + ": texture name longer than 100 bytes";
        if (mesh.textureName.find('\0') != std::string::npos)
            return what + ": texture name contains a NUL";
    }
    return {};
}

} // namespace

std::string validateScene(const SceneData& scene) {
    for (std::size_t i = 0; i < scene.texturedMeshes.size(); ++i)
        if (std::string e = checkMesh(scene.texturedMeshes[i], true, i); !e.empty())
            return e;
    for (std::size_t i = 0; i < scene.colouredMeshes.size(); ++i)
        if (std::string e = checkMesh(scene.colouredMeshes[i], false, i); !e.empty())
            return e;
    // The textured mesh count is written as a u32, so it must fit 32 bits.
    if (scene.texturedMeshes.size() > 0xFFFFFFFFu)
        return "too many textured meshes";
    return {};
}

void SceneFieldWriter::u32(std::uint32_t v) {
    // A little-endian host copies the bytes as they are. Otherwise the bytes are shifted out
    // lowest first, so 0x01020304 becomes 04 03 02 01 either way.
    if constexpr (std::endian::native == std::endian::little) {
        bytes.append(reinterpret_cast<const char*>(&v), 4);
        return;
    }
    char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFFu);
    bytes.append(b, 4);
}

void SceneFieldWriter::f64(double v) {
    if constexpr (std::endian::native == std::endian::little) {
        bytes.append(reinterpret_cast<const char*>(&v), 8);
        return;
    }
    // The double's bit pattern is taken as an integer so it can be shifted out byte by byte in the
    // same order.
    const auto u = std::bit_cast<std::uint64_t>(v);
    char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<char>((u >> (8 * i)) & 0xFFu);
    bytes.append(b, 8);
}

void SceneFieldWriter::mirrored(const Vec3d& v) {
    f64(-v.x);
    f64(v.y);
    f64(v.z);
}

// Four points of 24 bytes, five doubles and one i32 make the 140 bytes.
void SceneFieldWriter::header(const SceneHeader& scene) {
    mirrored(scene.eye);
    mirrored(scene.target);
    mirrored(scene.lightPos);
    mirrored(scene.lightTarget);
    f64(scene.ambientLevel);
    f64(scene.directionalLevel);
    f64(scene.pointLevel);
    f64(scene.spotLevel);
    f64(scene.moveStep);
    i32(scene.renderMode);
}

void SceneFieldWriter::textureName(std::string_view name) {
    // The name is cut to the field size and then padded with NULs. For example, "crate.bmp" gets
    // 92 NULs after its 9 bytes.
    std::string field(name.substr(0, kTextureNameSize));
    field.resize(kTextureNameSize, '\0');
    bytes += field;
}

void SceneFieldWriter::geometry(const SceneMeshData& mesh) {
    // 8 bytes for the two counts, 24 per vertex and 4 per face-data word.
    bytes.reserve(bytes.size() + 8 + 24 * mesh.vertices.size() + 4 * mesh.faceData.size());
    i32(static_cast<std::int32_t>(mesh.vertices.size()));
    for (const Vec3d& v : mesh.vertices)
        mirrored(v);
    i32(static_cast<std::int32_t>(mesh.faceData.size()));
    for (std::uint32_t w : mesh.faceData)
        u32(w);
}

// Validation comes first, so a refused scene leaves the stream untouched.
bool writeScene(std::ostream& out, const SceneData& scene, std::string& error) {
    error = validateScene(scene);
    if (!error.empty())
        return false;
    SceneFieldWriter w;
    w.header(scene);
    w.u32(static_cast<std::uint32_t>(scene.texturedMeshes.size()));
    // Writing after each mesh keeps the buffer one mesh large.
    auto flush = [&] {
        out.write(w.bytes.data(), static_cast<std::streamsize>(w.bytes.size()));
        w.bytes.clear();
    };
    for (const SceneMeshData& mesh : scene.texturedMeshes) {
        w.textureName(mesh.textureName);
        w.geometry(mesh);
        flush();
    }
    for (const SceneMeshData& mesh : scene.colouredMeshes) {
        w.u32(mesh.colourWord);
        w.geometry(mesh);
        flush();
    }
    // Writes the header and the count when the scene has no meshes.
    flush();
    if (!out) {
        error = "write failed";
        return false;
    }
    return true;
}

bool writeSceneFile(const std::string& path, const SceneData& scene, std::string& error) {
    // Validating before opening means a refused scene neither creates nor truncates the file.
    error = validateScene(scene);
    if (!error.empty())
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!writeScene(out, scene, error))
        return false;
    // Closing flushes the stream, so a failure that shows only at close is caught by the test
    // after it.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// The same layout as addOutwardFace (count, then indices), without any winding check.
void addFace(std::vector<std::uint32_t>& faceData, std::initializer_list<std::uint32_t> indices) {
    faceData.push_back(static_cast<std::uint32_t>(indices.size()));
    faceData.insert(faceData.end(), indices.begin(), indices.end());
}

void endFaces(std::vector<std::uint32_t>& faceData) {
    faceData.push_back(0);
}
