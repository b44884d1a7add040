// The import: a model file read by the library through the model door, its
// meshes placed, surveyed and written as a scene folder (see model_import.h).
#include "tools/model/model_import.h"

#include "scenefile/scene_format.h"
#include "scenefile/scene_writer.h"
#include "tools/model/assimp_adapter.h"
#include "tools/model/colour_groups.h"
#include "tools/model/colour_subdivision.h"
#include "tools/model/import_survey.h"
#include "tools/model/mesh_topology.h"
#include "tools/model/model_files.h"
#include "tools/model/model_meshes.h"
#include "tools/model/model_precheck.h"
#include "tools/model/model_textures.h"
#include "tools/model/point_solids.h"
#include "tools/model/printable_text.h"
#include "tools/model/record_writer.h"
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
