// The records of an imported scene, cut from the neutral meshes.
#include "tools/model/record_writer.h"

#include <algorithm>
#include <cstring>

// stamp_[v] == stampNow_ marks model vertex v as already in the current record, and local_[v] is
// its index there. Raising stampNow_ forgets every mark at once, without clearing the arrays.
void RecordWriter::beginMesh(const ModelMesh& mesh) {
    local_.assign(mesh.positions.size(), 0);
    stamp_.assign(mesh.positions.size(), 0);
    stampNow_ = 1;
    source_.clear();
    faces_.clear();
}

// Packs triangles in order (or in `order`'s order) into records. Before each triangle it counts
// that triangle's vertices not yet in the record, and flushes first if the vertex limit or the
// triangle limit would be exceeded, each doubled with back copies. For example, with back copies,
// 10 vertices held plus 2 fresh are checked as 24 against the limit.
bool RecordWriter::writeTriangles(const ModelMesh& mesh, const std::uint32_t* order,
                                  std::size_t count, const MeshLook& look, std::string& error) {
    const std::size_t vertexLimit = look.textured ? kMaxTexturedRealVertices : kMeshTableCapacity;
    // A back copy takes a second entry for each vertex and a second triangle.
    const std::size_t sides = look.backCopies ? 2 : 1;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& t = mesh.triangles[order != nullptr ? order[i] : i];
        std::size_t fresh = 0;
        for (unsigned k = 0; k < 3; ++k)
            fresh += stamp_[t[k]] != stampNow_ ? 1 : 0;
        if ((source_.size() + fresh) * sides > vertexLimit ||
            (faces_.size() / 3 + 1) * sides > kMaxRecordTriangles) {
            if (!flush(mesh, look, error))
                return false;
        }
        for (unsigned k = 0; k < 3; ++k) {
            const std::uint32_t v = t[k];
            if (stamp_[v] != stampNow_) {
                stamp_[v] = stampNow_;
                local_[v] = static_cast<std::uint32_t>(source_.size());
                source_.push_back(v);
            }
            faces_.push_back(local_[v]);
        }
    }
    // The last partial record is flushed, and an empty one writes nothing.
    return faces_.empty() || flush(mesh, look, error);
}

// The record's vertex table: its k model vertices, then (with back copies)
// the same k again; textured records in the carrier layout.
void RecordWriter::fillVertices(const ModelMesh& mesh, const MeshLook& look) {
    // Entry i takes model vertex source_[i % k], so with back copies entry k + 2 repeats
    // source_[2]. Textured entries keep the position at the entry index and the uv four slots
    // after it.
    const auto k = static_cast<std::uint32_t>(source_.size());
    const std::uint32_t real = look.backCopies ? 2 * k : k;
    SceneMeshData& record = queue_.record();
    record.vertices.clear();
    if (look.textured) {
        record.vertices.assign(texturedEntryCount(real), Vec3d{});
        for (std::uint32_t i = 0; i < real; ++i) {
            const std::uint32_t v = source_[i % k];
            const auto& uv = mesh.uvs[v];
            record.vertices[texturedEntryIndex(i)] = placement_.apply(mesh.positions[v]);
            record.vertices[texturedEntryIndex(i) + 4] = Vec3d{uv[0], engineV(uv[1]), 0.0};
        }
    } else {
        record.vertices.reserve(real);
        for (std::uint32_t i = 0; i < real; ++i)
            record.vertices.push_back(placement_.apply(mesh.positions[source_[i % k]]));
    }
}

bool RecordWriter::flush(const ModelMesh& mesh, const MeshLook& look, std::string& error) {
    // The limit is checked before anything is filled, so a refused record leaves the queue's slot
    // untouched.
    if (records_ >= kMaxSceneMeshes) {
        error = "needs more than " + std::to_string(kMaxSceneMeshes) +
                " meshes, more than the viewer shows";
        return false;
    }
    fillVertices(mesh, look);
    SceneMeshData& record = queue_.record();
    const auto k = static_cast<std::uint32_t>(source_.size());
    auto entry = [&](std::uint32_t v) { return look.textured ? texturedEntryIndex(v) : v; };
    // Each triangle as 3 and its corners; with back copies, then each again,
    // reversed, on the second set of vertices.
    const std::size_t triangles = faces_.size() / 3;
    // Each triangle takes four words: the count 3 followed by its three corners.
    const std::size_t words = triangles * 4 * (look.backCopies ? 2 : 1);
    record.faceData.reserve(words + 1);
    record.faceData.resize(words);
    std::uint32_t* out = record.faceData.data();
    for (std::size_t t = 0; t < faces_.size(); t += 3, out += 4) {
        const auto w = sceneWinding(entry(faces_[t]), entry(faces_[t + 1]), entry(faces_[t + 2]));
        out[0] = 3u;
        out[1] = w[0];
        out[2] = w[1];
        out[3] = w[2];
    }
    // The copies use the second set of vertices (+k) and swap the last two corners to reverse the
    // winding. For example, with k = 5, triangle (0,1,2) becomes entries (5,6,7), written as w[0],
    // w[2], w[1].
    if (look.backCopies)
        for (std::size_t t = 0; t < faces_.size(); t += 3, out += 4) {
            const auto w = sceneWinding(entry(faces_[t] + k), entry(faces_[t + 1] + k),
                                        entry(faces_[t + 2] + k));
            out[0] = 3u;
            out[1] = w[0];
            out[2] = w[2];
            out[3] = w[1];
        }
    endFaces(record.faceData);
    record.textureName = look.textureName;
    record.colourWord = look.colourWord;
    // The counters and the stamp move on only after the writer thread has accepted the record.
    if (!queue_.push(look.textured)) {
        error = file_.error();
        return false;
    }
    ++records_;
    texturedRecords_ += look.textured ? 1 : 0;
    triangles_ += faces_.size() / 3;
    if (onRecord)
        onRecord();
    ++stampNow_;
    source_.clear();
    faces_.clear();
    return true;
}

// Waits for the writer thread to finish every pending record and reports the file's error if any
// write failed.
bool RecordWriter::finish(std::string& error) {
    if (queue_.drain())
        return true;
    error = file_.error();
    return false;
}
