// Writers of scene files, the mirror image of the reader (scene_reader.h):
// a whole scene held in memory (writeScene), one record at a time straight to
// a file (SceneFileWriter, for scenes too large to hold twice), and the field
// encoding both use. Scenes are described in scene coordinates (as the viewer
// holds them after reading); the writers negate every x on the way out, so
// reading a written file gives back the same scene (vertices narrowed to
// single precision). Whatever the reader would refuse is refused here first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scenefile/face_data.h"
#include "scenefile/scene_format.h"

struct SceneMeshData {
    std::string textureName;      // textured meshes: at most 100 bytes, no NUL
    std::uint32_t colourWord = 0; // coloured meshes: 0x00BBGGRR
    std::vector<Vec3d> vertices;  // scene coordinates
    std::vector<std::uint32_t> faceData;
};

// A whole scene: the header the reader reads, then the meshes.
struct SceneData : SceneHeader {
    std::vector<SceneMeshData> texturedMeshes;
    std::vector<SceneMeshData> colouredMeshes;
};

// Checks a scene against every limit the reader enforces. Returns an empty
// string when it can be written, otherwise what is wrong.
std::string validateScene(const SceneData& scene);

// Writes the scene; refuses (false, error set) what the reader would refuse.
bool writeScene(std::ostream& out, const SceneData& scene, std::string& error);
bool writeSceneFile(const std::string& path, const SceneData& scene, std::string& error);

// Field-level encoding, used by writeScene and, on its own, to write edge-case
// files the reader must refuse. Little-endian; mirrored() negates x.
struct SceneFieldWriter {
    std::string bytes;
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f64(double v);
    void mirrored(const Vec3d& v);
    void header(const SceneHeader& header); // the 140-byte header
    // 101 bytes: the name, then NULs; a name of 101 bytes or more is cut to
    // 101 bytes with no NUL at all.
    void textureName(std::string_view name);
    void geometry(const SceneMeshData& mesh);
};

// A scene file written one record at a time: the header and a placeholder
// texturedMeshCount at open, then every textured record, then the coloured
// ones, and the count set by finish(). Each record is checked against the
// reader's limits (counts, texture name, the mesh limit) before it is
// written. Every call returns false with error() set on a refused record or a
// failed write; the file is then incomplete and the caller removes it.
class SceneFileWriter {
  public:
    SceneFileWriter() = default;
    SceneFileWriter(const SceneFileWriter&) = delete;
    SceneFileWriter& operator=(const SceneFileWriter&) = delete;
    ~SceneFileWriter();

    bool open(const std::string& path, const SceneHeader& header);
    bool texturedMesh(const SceneMeshData& mesh);
    bool colouredMesh(const SceneMeshData& mesh);
    bool finish();
    // finish(), the header written now in place of the one given to open (a
    // header known only once the records are written).
    bool finish(const SceneHeader& header);

    std::uint64_t records() const { return records_; }
    std::uint64_t texturedRecords() const { return textured_; }
    const std::string& error() const { return error_; }

  private:
    bool record(const SceneMeshData& mesh, bool textured);
    // Writes the header (when given) and the texturedMeshCount from `offset`
    // on and closes the file.
    bool finishAt(std::size_t offset, const SceneHeader* header);
    bool fail(std::string why);

    struct Closer {
        void operator()(std::FILE* f) const {
            if (f != nullptr)
                std::fclose(f);
        }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    std::unique_ptr<char[]> buffer_;
    std::string path_;
    SceneFieldWriter bytes_;
    std::uint64_t records_ = 0;
    std::uint64_t textured_ = 0;
    bool colouredBegun_ = false;
    std::string error_;
};
