#include "tools/model/model_import.h"

#include "scenefile/scene_format.h"
#include "scenefile/scene_writer.h"
#include "tools/model/assimp_adapter.h"
#include "tools/model/colour_groups.h"
#include "tools/model/colour_subdivision.h"
#include "tools/model/mesh_topology.h"
#include "tools/model/model_files.h"
#include "tools/model/model_meshes.h"
#include "tools/model/model_precheck.h"
#include "tools/model/model_textures.h"
#include "tools/model/point_solids.h"
#include "tools/model/printable_text.h"
#include "tools/model/record_queue.h"
#include "viewer/scene_math.h"

#include <assimp/Importer.hpp>
#include <assimp/ProgressHandler.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Progress of the library's read, as a percentage on one terminal line.
class ReadProgress : public Assimp::ProgressHandler {
  public:
    explicit ReadProgress(std::ostream& err) : err_(err) {}
    bool Update(float percentage) override {
        const int percent = std::clamp(static_cast<int>(percentage * 100.0f), 0, 100);
        if (percent != last_) {
            last_ = percent;
            err_ << "\rscenetool: reading " << percent << "%" << std::flush;
        }
        return true;
    }

  private:
    std::ostream& err_;
    int last_ = -1;
};

Vec3d toVec(const std::array<float, 3>& v) {
    return {static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2])};
}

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

// The bounds of the corners of a mesh's triangles in model coordinates (as
// floats, which doubles hold exactly): each axis's least and greatest value,
// the first corner of the triangles' order winning among equal ones (a -0 and
// a 0), as a corner-by-corner minimum in scene coordinates would have it.
struct ModelBounds {
    bool any = false;
    std::array<float, 3> lo{};
    std::array<float, 3> hi{};
};

ModelBounds boundsOf(const ModelMesh& mesh) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // In locals, which the stores of a loop over memory would not let stay
    // in registers.
    float lx = kInf, ly = kInf, lz = kInf, hx = -kInf, hy = -kInf, hz = -kInf;
    const auto* positions = mesh.positions.data();
    for (const auto& t : mesh.triangles)
        for (const std::uint32_t v : t) {
            const auto& p = positions[v];
            lx = p[0] < lx ? p[0] : lx;
            ly = p[1] < ly ? p[1] : ly;
            lz = p[2] < lz ? p[2] : lz;
            hx = p[0] > hx ? p[0] : hx;
            hy = p[1] > hy ? p[1] : hy;
            hz = p[2] > hz ? p[2] : hz;
        }
    ModelBounds b;
    b.any = !mesh.triangles.empty();
    b.lo = {lx, ly, lz};
    b.hi = {hx, hy, hz};
    return b;
}

// The scene-space normal of triangle t, along its front as written, and its
// length (twice its area).
struct TriangleFacing {
    Vec3d normal;
    double area2 = 0.0;
};

TriangleFacing facingOf(const ModelMesh& mesh, const std::array<std::uint32_t, 3>& t, UpAxis up) {
    const auto* positions = mesh.positions.data();
    const Vec3d p0 = sceneFromModel(toVec(positions[t[0]]), up);
    const Vec3d p1 = sceneFromModel(toVec(positions[t[1]]), up);
    const Vec3d p2 = sceneFromModel(toVec(positions[t[2]]), up);
    // Written as (p0, p2, p1): its front is along cross(p2 - p0, p1 - p0).
    const Vec3d n = cross(sub(p2, p0), sub(p1, p0));
    return {n, std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z)};
}

bool hasArea(const TriangleFacing& f) {
    return f.area2 > 0.0 && std::isfinite(f.area2);
}

// The counts and bounds of the survey, and whether some triangle has an
// area (found at once in all but degenerate models).
Survey boundsSurvey(const ModelMeshes& model, UpAxis up) {
    Survey s;
    auto scenePoint = [up](const std::array<float, 3>& v) { return sceneFromModel(toVec(v), up); };
    for (const ModelMesh& mesh : model.meshes) {
        s.triangles += mesh.triangles.size();
        // The scene's axes are the model's, some negated: a negated axis's
        // least scene value is the negated greatest model value.
        if (const ModelBounds b = boundsOf(mesh); b.any) {
            const Vec3d lo = scenePoint(b.lo);
            const Vec3d hi = scenePoint(b.hi);
            const Vec3d least{std::min(lo.x, hi.x), std::min(lo.y, hi.y), std::min(lo.z, hi.z)};
            const Vec3d most{std::max(lo.x, hi.x), std::max(lo.y, hi.y), std::max(lo.z, hi.z)};
            s.lo = {std::min(s.lo.x, least.x), std::min(s.lo.y, least.y),
                    std::min(s.lo.z, least.z)};
            s.hi = {std::max(s.hi.x, most.x), std::max(s.hi.y, most.y), std::max(s.hi.z, most.z)};
        }
        for (std::size_t t = 0; t < mesh.triangles.size() && !s.anyArea; ++t)
            s.anyArea = hasArea(facingOf(mesh, mesh.triangles[t], up));
    }
    return s;
}

// The rest of the survey: the sums of the triangles' area vectors and areas,
// in the triangles' order.
struct FacingSums {
    Vec3d facing;
    double area = 0.0;
};

FacingSums facingSurvey(const ModelMeshes& model, UpAxis up) {
    FacingSums s;
    for (const ModelMesh& mesh : model.meshes)
        for (const auto& t : mesh.triangles) {
            const TriangleFacing f = facingOf(mesh, t, up);
            if (hasArea(f)) {
                s.area += f.area2;
                s.facing = {s.facing.x + f.normal.x, s.facing.y + f.normal.y,
                            s.facing.z + f.normal.z};
            }
        }
    return s;
}

// Model point -> written scene point.
struct Placement {
    UpAxis up = UpAxis::y;
    Vec3d centre;
    double scale = 1.0;
    Vec3d apply(const std::array<float, 3>& v) const {
        const Vec3d p = sceneFromModel(toVec(v), up);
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

std::uint32_t wordOf(const ModelRgb& c) {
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

void RecordWriter::beginMesh(const ModelMesh& mesh) {
    local_.assign(mesh.positions.size(), 0);
    stamp_.assign(mesh.positions.size(), 0);
    stampNow_ = 1;
    source_.clear();
    faces_.clear();
}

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
    return faces_.empty() || flush(mesh, look, error);
}

// The record's vertex table: its k model vertices, then (with back copies)
// the same k again; textured records in the carrier layout.
void RecordWriter::fillVertices(const ModelMesh& mesh, const MeshLook& look) {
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

bool RecordWriter::finish(std::string& error) {
    if (queue_.drain())
        return true;
    error = file_.error();
    return false;
}

// Camera looking at the box's centre from the front and a little above, far
// enough that the bounding sphere fits the shorter side of the picture (the
// engine's field is 0.5: half the shorter side is at tan 26.6 degrees). When
// the triangles mostly face one way (a single-sided surface: a panel, a
// terrain), the camera looks from the side they face. The light sits above
// and behind the camera, aimed at the centre.
void placeImportCamera(SceneHeader& head, const Vec3d& centre, double radius, const Survey& s) {
    const double distance = radius / std::sin(std::atan(0.5)) * 0.9;
    double azimuth = -kPi / 2; // from -y, the front
    double elevation = 20.0 * kPi / 180.0;
    const Vec3d& f = s.facing;
    const double facing = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    if (s.area > 0.0 && facing > 0.5 * s.area) {
        const double horizontal = std::sqrt(f.x * f.x + f.y * f.y);
        if (horizontal > 0.2 * facing)
            azimuth = std::atan2(f.y, f.x);
        elevation = std::clamp(std::atan2(f.z, horizontal) + elevation, -60.0 * kPi / 180.0,
                               70.0 * kPi / 180.0);
    }
    auto from = [&](double lift, double d) {
        const double e = std::clamp(elevation + lift, -80.0 * kPi / 180.0, 80.0 * kPi / 180.0);
        return Vec3d{centre.x + d * std::cos(e) * std::cos(azimuth),
                     centre.y + d * std::cos(e) * std::sin(azimuth), centre.z + d * std::sin(e)};
    };
    head.eye = from(0.0, distance);
    head.target = centre;
    head.lightPos = from(20.0 * kPi / 180.0, distance * 1.5);
    head.lightTarget = centre;
    head.ambientLevel = 0.35;
    head.directionalLevel = 0.6;
    head.pointLevel = 0.2;
    head.spotLevel = 0.2;
    head.moveStep = radius * 2.0 / 100.0;
    head.renderMode = 1;
}

// The import's status 1 with the model's name and why it is refused.
StepResult refusal(const std::string& modelPath, const std::string& reason) {
    return {1, printableText(modelPath) + ": " + printableText(reason)};
}

StepResult writeLibraryScene(const aiScene& scene, const ModelImportOptions& options,
                             const std::function<void()>& namesKnown, std::ostream& err);

StepResult importScene(const ModelImportOptions& options, std::ostream& err) {
    auto fail = [&](const std::string& reason) { return refusal(options.modelPath, reason); };
    struct stat st {};
    if (::stat(options.modelPath.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file");
    if (st.st_size == 0)
        return fail("empty file");
    if (const std::string reason = precheckModel(options.modelPath); !reason.empty())
        return fail(reason);

    Assimp::Importer importer;
    const ModelFolders folders(options.modelPath);
    auto* files = new ModelFileSystem(folders); // the importer owns it
    importer.SetIOHandler(files);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, 0);
    const bool showProgress = options.progress && !options.quiet;
    // The triangle count is known only after the read: the read shows its
    // progress for files as large as a model of about a million triangles.
    const bool readProgress =
        showProgress && static_cast<std::uint64_t>(st.st_size) >= kProgressFileBytes;
    if (readProgress)
        importer.SetProgressHandler(new ReadProgress(err)); // the importer owns it
    // Read, give a point cloud's vertices their point faces, then check and
    // process (the check comes first among the steps).
    const aiScene* scene = importer.ReadFile(options.modelPath, 0);
    if (readProgress)
        err << "\n";
    if (const std::string refusal = files->refusal(scene == nullptr); !refusal.empty())
        return fail(refusal);
    if (scene != nullptr) {
        // The importer's scene is its own, not a const object.
        addPointFaces(const_cast<aiScene&>(*scene));
        scene = importer.ApplyPostProcessing(importProcessFlags(*scene, options.modelPath));
    }
    if (scene == nullptr) {
        std::string reason = importer.GetErrorString();
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        return fail(reason.empty() ? "the model cannot be read" : reason);
    }
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 || scene->mNumMeshes == 0)
        return fail("holds no meshes");
    // The scene becomes ours. Freeing a large one takes a while: it goes on
    // another thread while the records are written, or is left to the end
    // of a process that ends after the import (held here, it stays
    // reachable for the leak checker).
    std::unique_ptr<aiScene> owned(importer.GetOrphanedScene());
    if (options.endsProcess) {
        static std::unique_ptr<aiScene> leftToTheEnd;
        leftToTheEnd = std::move(owned);
        return writeLibraryScene(
            *leftToTheEnd, options, [] {}, err);
    }
    std::jthread freeing;
    return writeLibraryScene(
        *owned, options,
        [&] { freeing = std::jthread([gone = std::move(owned)]() mutable { gone.reset(); }); },
        err);
}

// The points shown as solids, appended as one more mesh; one note when the
// cloud is thinned.
void addPointSolids(ModelMeshes& model, const ModelImportOptions& options, std::ostream& err) {
    PointSolids solids = pointSolids(model);
    if (solids.shownPoints == 0)
        return;
    if (!options.quiet && solids.shownPoints < solids.points)
        err << "scenetool: " << printableText(options.modelPath) << ": showing "
            << solids.shownPoints << " of " << solids.points
            << " points (thinned evenly to stay within the viewer's limits)\n";
    model.meshes.push_back(std::move(solids.mesh));
}

// What is not shown, for the note and the refusal ("" when nothing).
std::string droppedText(const ModelMeshes& model) {
    std::string line;
    auto add = [&](unsigned long long n, const std::string& what) {
        if (n > 0)
            line += (line.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(model.lines, "lines");
    add(model.unusableTriangles, "triangles with corners out of range or not finite");
    add(model.unusablePoints, "points out of range or not finite");
    return line;
}

// The model's place in the scene: its up axis and, unless the units are
// kept, the scale and centre that make it a 100-unit box at the origin.
// Returns the refusal's reason, "" when the model can be placed.
std::string placeModel(const Survey& s, const ModelImportOptions& options, std::ostream& err,
                       Placement& placement, Vec3d& centre, double& radius) {
    const Vec3d extent{s.hi.x - s.lo.x, s.hi.y - s.lo.y, s.hi.z - s.lo.z};
    const double diagonal =
        std::sqrt(extent.x * extent.x + extent.y * extent.y + extent.z * extent.z);
    if (!std::isfinite(diagonal))
        return "coordinates too large";
    centre = Vec3d{(s.lo.x + s.hi.x) / 2, (s.lo.y + s.hi.y) / 2, (s.lo.z + s.hi.z) / 2};
    if (!options.keepUnits) {
        placement.centre = centre;
        placement.scale = diagonal > 0.0 ? kImportDiagonal / diagonal : 1.0;
        if (!std::isfinite(placement.scale))
            placement.scale = 1.0;
        centre = Vec3d{};
        if (!options.quiet && placement.scale != 1.0)
            err << "scenetool: " << printableText(options.modelPath) << ": scaled by "
                << placement.scale << " and centred (--keep-units keeps the model's coordinates)\n";
    }
    radius = std::max(diagonal * placement.scale / 2.0, 1e-3);
    return {};
}

// Scene-wide number of colour groups: a mesh with vertex colours gets its
// share of these, a mesh of its own each.
constexpr std::size_t kColourGroupBudget = 16384;

// Which meshes are closed, for those with a two-sided material (1: closed;
// the others 0, as they need not be looked at).
std::vector<char> closedTwoSided(const ModelMeshes& model) {
    std::vector<char> closed(model.meshes.size(), 0);
    for (std::size_t m = 0; m < model.meshes.size(); ++m)
        if (model.meshes[m].material.twoSided)
            closed[m] = isClosedMesh(model.meshes[m]) ? 1 : 0;
    return closed;
}

// Writes one mesh's triangles: textured as they are, coloured in one colour
// or, with vertex colours, one run per colour group. Back copies for a
// two-sided material unless the mesh is closed.
bool writeMesh(RecordWriter& writer, const ModelMesh& mesh, const std::string& textureName,
               bool closed, std::size_t colourGroups, std::string& error) {
    MeshLook look;
    look.textured = !textureName.empty();
    look.textureName = textureName;
    look.backCopies = mesh.material.twoSided && !closed;
    writer.beginMesh(mesh);
    if (look.textured || mesh.colours.empty()) {
        look.colourWord = wordOf(mesh.material.base);
        return writer.writeTriangles(mesh, nullptr, mesh.triangles.size(), look, error);
    }
    const ColourGroups groups = groupByColour(mesh, colourGroups);
    for (const ColourGroup& g : groups.groups) {
        look.colourWord = wordOf(g.colour);
        if (!writer.writeTriangles(mesh, groups.order.data() + g.first, g.count, look, error))
            return false;
    }
    return true;
}

// What the writing of the meshes takes from the steps before it: the
// closedness of the two-sided meshes, worked out meanwhile on another thread,
// and what to do once the texture names are known (the library's scene is
// then no longer needed).
struct WritingInputs {
    std::future<std::vector<char>>& closed;
    const std::function<void()>& namesKnown;
};

// Writes every mesh with triangles, the textured ones first (the file's
// order); texture names are resolved here, warnings going to err.
bool writeMeshes(RecordWriter& writer, const ModelMeshes& model, ModelTextures& textures,
                 const WritingInputs& inputs, std::string& error) {
    std::vector<std::string> names(model.meshes.size());
    std::size_t coloured = 0;
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        const ModelMesh& mesh = model.meshes[m];
        if (mesh.triangles.empty())
            continue;
        if (!mesh.material.texture.empty())
            names[m] = textures.nameFor(mesh.material.texture,
                                        TextureTint::clamped(mesh.material.textureFactor[0],
                                                             mesh.material.textureFactor[1],
                                                             mesh.material.textureFactor[2]));
        coloured += names[m].empty() && !mesh.colours.empty() ? 1 : 0;
    }
    inputs.namesKnown();
    const std::vector<char> closed = inputs.closed.get();
    const std::size_t share = kColourGroupBudget / std::max<std::size_t>(coloured, 1);
    for (const bool textured : {true, false})
        for (std::size_t m = 0; m < model.meshes.size(); ++m) {
            const ModelMesh& mesh = model.meshes[m];
            if (mesh.triangles.empty() || names[m].empty() == textured)
                continue;
            if (!writeMesh(writer, mesh, names[m], closed[m] != 0, share, error))
                return false;
        }
    return true;
}

// Writes sceneDir/trans.dat: the records, then the header (`head`, called
// once they are written) and the texturedMeshCount. Returns the refusal's reason, "" when
// written.
std::string writeSceneFile(const ModelMeshes& model, const std::function<SceneHeader()>& head,
                           const Placement& placement, unsigned long long triangles,
                           ModelTextures& textures, const WritingInputs& inputs,
                           const ModelImportOptions& options, std::ostream& err) {
    const std::string scenePath = options.sceneDir + "/" + kSceneFileName;
    SceneFileWriter file;
    if (!file.open(scenePath, SceneHeader{}))
        return file.error();

    RecordWriter writer(file, placement);
    const bool writingProgress =
        options.progress && !options.quiet && triangles > kProgressTriangles;
    int shown = -1;
    if (writingProgress)
        writer.onRecord = [&] {
            const int percent = static_cast<int>(writer.trianglesWritten() * 100 / triangles);
            if (percent != shown) {
                shown = percent;
                err << "\rscenetool: writing " << percent << "%" << std::flush;
            }
        };
    std::string error;
    if (!writeMeshes(writer, model, textures, inputs, error)) {
        if (shown >= 0)
            err << "\n";
        return error;
    }
    if (!writer.finish(error)) {
        if (shown >= 0)
            err << "\n";
        return error;
    }
    if (writingProgress)
        err << "\n";
    if (!file.finish(head()))
        return file.error();
    return {};
}

// The import after the read, on the neutral meshes; namesKnown runs once the
// texture names are resolved.
StepResult writeModelScene(ModelMeshes& model, ModelTextures& textures,
                           const ModelImportOptions& options,
                           const std::function<void()>& namesKnown, std::ostream& err) {
    auto fail = [&](const std::string& reason) { return refusal(options.modelPath, reason); };
    addPointSolids(model, options, err);
    subdivideColourGradients(model);
    // The closedness check and the sums of the survey, which only the camera
    // needs, are worked out on other threads while the records are written
    // (the meshes stay as they are from here on).
    std::future<std::vector<char>> closed =
        std::async(std::launch::async, [&model] { return closedTwoSided(model); });
    Placement placement;
    placement.up = options.up ? *options.up : defaultUpAxis(options.modelPath);
    Survey s = boundsSurvey(model, placement.up);
    std::future<FacingSums> facing = std::async(
        std::launch::async, [&model, up = placement.up] { return facingSurvey(model, up); });
    const std::string dropped = droppedText(model);
    if (s.triangles == 0)
        return fail("holds no triangles nor points" +
                    (dropped.empty() ? std::string() : " (" + dropped + ")"));
    if (!s.anyArea)
        return fail("holds no triangles with an area (every one is degenerate)");
    if (!options.quiet && !dropped.empty())
        err << "scenetool: " << printableText(options.modelPath) << ": dropped " << dropped
            << " (only triangles and points are shown)\n";
    Vec3d centre;
    double radius = 0.0;
    if (std::string reason = placeModel(s, options, err, placement, centre, radius);
        !reason.empty())
        return fail(reason);
    auto head = [&] {
        const FacingSums sums = facing.get();
        s.facing = sums.facing;
        s.area = sums.area;
        SceneHeader h;
        placeImportCamera(h, centre, radius, s);
        return h;
    };
    if (std::string reason = writeSceneFile(model, head, placement, s.triangles, textures,
                                            WritingInputs{closed, namesKnown}, options, err);
        !reason.empty())
        return fail(reason);
    return 0;
}

// writeImportedScene, with `namesKnown` run once the scene is needed no more.
StepResult writeLibraryScene(const aiScene& scene, const ModelImportOptions& options,
                             const std::function<void()>& namesKnown, std::ostream& err) {
    ModelMeshes model = meshesFromAssimp(scene, options.modelPath);
    ModelTextures textures(embeddedImagesOf(scene), options.modelPath, options.sceneDir, err);
    // Only the texture names look at the scene again: without textures it
    // can go at once, beside the survey.
    if (std::none_of(model.meshes.begin(), model.meshes.end(),
                     [](const ModelMesh& m) { return !m.material.texture.empty(); })) {
        namesKnown();
        return writeModelScene(
            model, textures, options, [] {}, err);
    }
    return writeModelScene(model, textures, options, namesKnown, err);
}

} // namespace

StepResult writeImportedScene(const aiScene& scene, const ModelImportOptions& options,
                              std::ostream& err) {
    return writeLibraryScene(
        scene, options, [] {}, err);
}

std::string modelExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

unsigned importReadFlags(const std::string& modelPath) {
    unsigned flags =
        aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_ValidateDataStructure;
    // Formats that repeat a vertex for every face using it (OBJ, STL, ...) get
    // their shared corners joined (where position, normal and coordinates
    // agree), so the viewer's Gouraud shading is smooth where the model is;
    // glTF and PLY are indexed already and skip the cost.
    if (const std::string ext = modelExtension(modelPath);
        ext != "gltf" && ext != "glb" && ext != "ply")
        flags |= aiProcess_JoinIdenticalVertices;
    return flags;
}

unsigned importProcessFlags(const aiScene& scene, const std::string& modelPath) {
    unsigned flags = importReadFlags(modelPath);
    if (hasVertexColours(scene))
        flags &= ~static_cast<unsigned>(aiProcess_JoinIdenticalVertices);
    // A scene the flattening would give back as it is skips that copy.
    if (placedAsRead(scene))
        flags &= ~static_cast<unsigned>(aiProcess_PreTransformVertices);
    return flags;
}

UpAxis defaultUpAxis(const std::string& modelPath) {
    return modelExtension(modelPath) == "stl" ? UpAxis::z : UpAxis::y;
}

StepResult importModel(const ModelImportOptions& options, std::ostream& err) {
    try {
        return importScene(options, err);
    } catch (const std::bad_alloc&) {
        return refusal(options.modelPath, "out of memory");
    } catch (const std::exception& e) {
        return refusal(options.modelPath, e.what());
    }
}
