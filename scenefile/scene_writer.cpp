/*
 * Writes scenes in the scene file layout in two ways. writeScene and writeSceneFile check a whole
 * in-memory scene with validateScene, then stream it through a SceneFieldWriter. SceneFileWriter
 * checks each mesh record and writes it, one at a time, to a C stream. Both write the header, then
 * a textured-mesh count, then every textured record (name field, geometry), then every coloured
 * record (colour word, geometry). SceneFieldWriter appends little-endian fields to its bytes
 * string and negates x on every point. SceneFileWriter needs open, then its records, then one
 * finish call, which patches the count that open wrote as 0.
 */
#include "scenefile/scene_writer.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

namespace {

// Returns the first limit the mesh breaks, or an empty string. `index` counts within the mesh's
// own kind and only labels the message.
std::string checkMesh(const SceneMeshData& mesh, bool textured, std::size_t index) {
    const std::string what =
        (textured ? "textured mesh " : "coloured mesh ") + std::to_string(index);
    const std::size_t n = mesh.vertices.size();
    const MeshKind kind = textured ? MeshKind::textured : MeshKind::coloured;
    // The coloured limit is tried first for both kinds, so a count above it is reported with
    // kMeshTableCapacity. A textured count within it that is still refused for textured meshes
    // gets the second message. For a coloured mesh that second test only repeats this one.
    if (!vertexCountAllowed(MeshKind::coloured, static_cast<std::int64_t>(n)))
        return what + ": more than " + std::to_string(kMeshTableCapacity) + " vertices";
    if (!vertexCountAllowed(kind, static_cast<std::int64_t>(n)))
        return what + ": more than " + std::to_string(kMaxLargeTexturedVertexCount) + " vertices";
    if (!faceDataCountAllowed(static_cast<std::int64_t>(mesh.faceData.size())))
        return what + ": more than " + std::to_string(kMeshTableCapacity) + " face data words";
    if (textured) {
        // A name this long would fill the whole field, and textureName() would then leave no NUL
        // after it.
        if (mesh.textureName.size() >= kTextureNameSize)
            return what + ": texture name longer than 100 bytes";
        if (mesh.textureName.find('\0') != std::string::npos)
            return what + ": texture name contains a NUL";
    }
    return {};
}

std::string meshLimit() {
    return "more than " + std::to_string(kMaxSceneMeshes) + " meshes (the viewer's limit)";
}

} // namespace

std::string validateScene(const SceneData& scene) {
    for (std::size_t i = 0; i < scene.texturedMeshes.size(); ++i)
        if (std::string e = checkMesh(scene.texturedMeshes[i], true, i); !e.empty())
            return e;
    for (std::size_t i = 0; i < scene.colouredMeshes.size(); ++i)
        if (std::string e = checkMesh(scene.colouredMeshes[i], false, i); !e.empty())
            return e;
    // Mesh checks run first, so a scene with a bad mesh and too many meshes reports the mesh; the
    // sum is taken in 64 bits.
    if (!meshCountAllowed(static_cast<std::uint64_t>(scene.texturedMeshes.size()) +
                          scene.colouredMeshes.size()))
        return meshLimit();
    return {};
}

void SceneFieldWriter::u32(std::uint32_t v) {
    // On a little-endian host the value's own bytes are already in file order. Otherwise they are
    // taken low byte first, so 0x11223344 becomes 44 33 22 11.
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

void SceneFieldWriter::header(const SceneHeader& scene) {
    // Four points of three doubles (96 bytes), five doubles (40 bytes) and one 32-bit mode (4
    // bytes) make the 140-byte header, in this order.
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
    // Longer names are cut and shorter ones padded with NULs, so the field is always exactly
    // kTextureNameSize bytes.
    std::string field(name.substr(0, kTextureNameSize));
    field.resize(kTextureNameSize, '\0');
    bytes += field;
}

void SceneFieldWriter::geometry(const SceneMeshData& mesh) {
    // Geometry is an int32 vertex count, 24 bytes per vertex, an int32 word count and 4 bytes per
    // face word, 8 + 24n + 4w in all. A triangle with five words takes 8 + 72 + 20 = 100 bytes.
    const std::size_t n = mesh.vertices.size();
    const std::size_t words = mesh.faceData.size();
    if constexpr (std::endian::native == std::endian::little) {
        // The fields as they lie in memory, copied into room made at once.
        const std::size_t at = bytes.size();
        bytes.resize(at + 8 + 24 * n + 4 * words);
        char* out = bytes.data() + at;
        const auto count = static_cast<std::int32_t>(n);
        std::memcpy(out, &count, 4);
        out += 4;
        for (const Vec3d& v : mesh.vertices) {
            const double xyz[3] = {-v.x, v.y, v.z};
            std::memcpy(out, xyz, 24);
            out += 24;
        }
        const auto wordCount = static_cast<std::int32_t>(words);
        std::memcpy(out, &wordCount, 4);
        // memcpy from a null pointer is undefined even for zero bytes, and an empty vector's
        // data() may be null.
        if (words > 0)
            std::memcpy(out + 4, mesh.faceData.data(), 4 * words);
        return;
    }
    bytes.reserve(bytes.size() + 8 + 24 * n + 4 * words);
    i32(static_cast<std::int32_t>(n));
    for (const Vec3d& v : mesh.vertices)
        mirrored(v);
    i32(static_cast<std::int32_t>(words));
    for (std::uint32_t w : mesh.faceData)
        u32(w);
}

bool writeScene(std::ostream& out, const SceneData& scene, std::string& error) {
    error = validateScene(scene);
    if (!error.empty())
        return false;
    SceneFieldWriter w;
    w.header(scene);
    // All textured records come first, and this count separates them from the coloured ones after
    // them.
    w.u32(static_cast<std::uint32_t>(scene.texturedMeshes.size()));
    // Each flush empties the buffer, so it holds at most the header and one record. The final
    // flush writes the header alone when there are no meshes.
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
    flush();
    // A failed write leaves the stream's failure state set, so one check after every write catches
    // any of them.
    if (!out) {
        error = "write failed";
        return false;
    }
    return true;
}

bool writeSceneFile(const std::string& path, const SceneData& scene, std::string& error) {
    // Checked before opening, so a refused scene neither creates nor truncates the file.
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
    // close() writes out what the stream still buffers; a failure there sets the state tested
    // below.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

SceneFileWriter::~SceneFileWriter() = default;

bool SceneFileWriter::fail(std::string why) {
    error_ = std::move(why);
    return false;
}

// Resets the counts and the error so one writer can write several files in turn. Resetting file_
// closes any earlier file, unfinished.
bool SceneFileWriter::open(const std::string& path, const SceneHeader& header) {
    path_ = path;
    records_ = textured_ = 0;
    colouredBegun_ = false;
    error_.clear();
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_)
        return fail("cannot create " + path + ": " + std::strerror(errno));
    // The 1 MiB buffer is made once and kept for later opens. setvbuf must precede every other
    // operation on the stream, hence it comes right after fopen.
    constexpr std::size_t kBuffer = 1 << 20;
    if (!buffer_)
        buffer_ = std::make_unique_for_overwrite<char[]>(kBuffer);
    std::setvbuf(file_.get(), buffer_.get(), _IOFBF, kBuffer);
    bytes_.bytes.clear();
    bytes_.header(header);
    bytes_.u32(0); // texturedMeshCount, set by finish()
    if (std::fwrite(bytes_.bytes.data(), 1, bytes_.bytes.size(), file_.get()) !=
        bytes_.bytes.size())
        return fail("cannot write " + path + ": " + std::strerror(errno));
    return true;
}

bool SceneFileWriter::record(const SceneMeshData& mesh, bool textured) {
    if (!file_)
        return fail(error_.empty() ? "no scene file open" : error_);
    // Once a coloured record is written, textured ones are refused, since the single count patched
    // at finish marks where the textured run ends.
    if (textured && colouredBegun_)
        return fail("a textured mesh after the coloured ones");
    if (!meshCountAllowed(records_ + 1))
        return fail(meshLimit());
    // For coloured records, records_ - textured_ is how many coloured ones came before this one.
    if (std::string e = checkMesh(mesh, textured, textured ? textured_ : records_ - textured_);
        !e.empty())
        return fail(e);
    // Nothing is written until every check passes, so a refused record leaves the file and the
    // counts as they were.
    bytes_.bytes.clear();
    if (textured)
        bytes_.textureName(mesh.textureName);
    else
        bytes_.u32(mesh.colourWord);
    bytes_.geometry(mesh);
    if (std::fwrite(bytes_.bytes.data(), 1, bytes_.bytes.size(), file_.get()) !=
        bytes_.bytes.size())
        return fail("cannot write " + path_ + ": " + std::strerror(errno));
    ++records_;
    textured_ += textured ? 1 : 0;
    colouredBegun_ = colouredBegun_ || !textured;
    return true;
}

bool SceneFileWriter::texturedMesh(const SceneMeshData& mesh) {
    return record(mesh, true);
}

bool SceneFileWriter::colouredMesh(const SceneMeshData& mesh) {
    return record(mesh, false);
}

bool SceneFileWriter::finish() {
    // The count lies right after the header, at kSceneHeaderSize, so only its 4 bytes are
    // rewritten.
    return finishAt(kSceneHeaderSize, nullptr);
}

bool SceneFileWriter::finish(const SceneHeader& header) {
    return finishAt(0, &header);
}

bool SceneFileWriter::finishAt(std::size_t offset, const SceneHeader* header) {
    if (!file_)
        return fail(error_.empty() ? "no scene file open" : error_);
    SceneFieldWriter tail;
    if (header != nullptr)
        tail.header(*header);
    tail.u32(static_cast<std::uint32_t>(textured_));
    // file_ gives up the stream, so it is closed exactly once here whatever happens; later calls
    // then find no open file.
    std::FILE* f = file_.release();
    const bool written =
        std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
        std::fwrite(tail.bytes.data(), 1, tail.bytes.size(), f) == tail.bytes.size();
    // errno is kept before fclose can change it. When the writes succeeded but fclose failed,
    // fclose's own errno is reported instead.
    const int err = errno;
    if (std::fclose(f) != 0 || !written)
        return fail("cannot write " + path_ + ": " + std::strerror(written ? errno : err));
    return true;
}
