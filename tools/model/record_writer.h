// The records of an imported scene file, written from the neutral meshes:
// where each model point goes in the scene (Placement), how a run of
// triangles is written (MeshLook), and the writer that cuts a mesh's
// triangles into records within the format's limits, each record built while
// the one before it is written by the queue's thread.
#pragma once

#include "scenefile/mesh_colour.h"
#include "scenefile/scene_writer.h"
#include "tools/model/model_mapping.h"
#include "tools/model/model_meshes.h"
#include "tools/model/record_queue.h"
#include "viewer/scene_math.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Model point -> written scene point.
struct Placement {
    UpAxis up = UpAxis::y;
    Vec3d centre;
    double scale = 1.0;
    Vec3d apply(const std::array<float, 3>& v) const {
        const Vec3d p = sceneFromModel(v, up);
        return {(p.x - centre.x) * scale, (p.y - centre.y) * scale, (p.z - centre.z) * scale};
    }
};

// How one run of a mesh's triangles is written.
struct MeshLook {
    bool textured = false;
    bool backCopies = false; // each triangle also written reversed, on vertices of its own
    std::string textureName;
    std::uint32_t colourWord = 0;
};

inline std::uint32_t wordOf(const ModelRgb& c) {
    return colourWordForRgb(c.r, c.g, c.b);
}

// Writes the records of the scene file: each built while the one before it
// is written by the queue's thread.
class RecordWriter {
  public:
    RecordWriter(SceneFileWriter& file, const Placement& placement)
        : file_(file), placement_(placement), queue_(file) {}

    // Starts the triangles of a new mesh.
    void beginMesh(const ModelMesh& mesh);

    // Writes `count` triangles of the mesh begun last (numbers order[0..count),
    // or 0..count when order is null) as records of the look's kind; false on
    // a write error or when the mesh limit would be passed (error set).
    bool writeTriangles(const ModelMesh& mesh, const std::uint32_t* order, std::size_t count,
                        const MeshLook& look, std::string& error);

    // Waits for the records handed over to be written; false on a write
    // error (error set).
    bool finish(std::string& error);

    std::uint64_t records() const { return records_; }
    std::uint64_t texturedRecords() const { return texturedRecords_; }
    std::uint64_t trianglesWritten() const { return triangles_; }

    // Called after each record is written (progress).
    std::function<void()> onRecord;

  private:
    bool flush(const ModelMesh& mesh, const MeshLook& look, std::string& error);
    void fillVertices(const ModelMesh& mesh, const MeshLook& look);

    SceneFileWriter& file_;
    const Placement& placement_;
    std::vector<std::uint32_t> local_;  // model vertex -> record vertex
    std::vector<std::uint32_t> stamp_;  // record number that set local_
    std::vector<std::uint32_t> source_; // record vertex -> model vertex
    std::vector<std::uint32_t> faces_;  // record triangles, record vertices
    std::uint32_t stampNow_ = 0;
    RecordQueue queue_;
    std::uint64_t records_ = 0;
    std::uint64_t texturedRecords_ = 0;
    std::uint64_t triangles_ = 0;
};
