#include "tools/model/model_import.h"

#include "tools/model/model_files.h"
#include "tools/model/model_precheck.h"
#include "tools/model/model_textures.h"
#include "tools/model/printable_text.h"
#include "tools/scenegen/scene_writer.h"
#include "viewer/scene_assembly.h"
#include "viewer/scene_file.h"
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
#include <limits>
#include <memory>
#include <new>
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

bool finite(const aiVector3D& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Vec3d toVec(const aiVector3D& v) {
    return {static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z)};
}

// A triangle is used when its three indices are in range and its corners finite.
bool usableTriangle(const aiMesh& mesh, const aiFace& face) {
    if (face.mNumIndices != 3)
        return false;
    for (unsigned k = 0; k < 3; ++k)
        if (face.mIndices[k] >= mesh.mNumVertices || !finite(mesh.mVertices[face.mIndices[k]]))
            return false;
    return true;
}

struct Survey {
    unsigned long long triangles = 0;
    unsigned long long points = 0;
    unsigned long long lines = 0;
    unsigned long long unusable = 0;
    bool anyArea = false; // some triangle is not degenerate
    Vec3d facing;         // sum of the scene triangles' area vectors (toward their front)
    double area = 0.0;    // sum of their areas
    Vec3d lo{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
             std::numeric_limits<double>::max()};
    Vec3d hi{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
             -std::numeric_limits<double>::max()};
};

Survey survey(const aiScene& scene, UpAxis up) {
    Survey s;
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh& mesh = *scene.mMeshes[m];
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices == 1) {
                ++s.points;
                continue;
            }
            if (face.mNumIndices == 2) {
                ++s.lines;
                continue;
            }
            if (!usableTriangle(mesh, face)) {
                ++s.unusable;
                continue;
            }
            ++s.triangles;
            Vec3d p[3];
            for (unsigned k = 0; k < 3; ++k) {
                p[k] = sceneFromModel(toVec(mesh.mVertices[face.mIndices[k]]), up);
                s.lo = {std::min(s.lo.x, p[k].x), std::min(s.lo.y, p[k].y),
                        std::min(s.lo.z, p[k].z)};
                s.hi = {std::max(s.hi.x, p[k].x), std::max(s.hi.y, p[k].y),
                        std::max(s.hi.z, p[k].z)};
            }
            // Written as (p0, p2, p1): its front is along cross(p2 - p0, p1 - p0).
            const Vec3d n = cross(sub(p[2], p[0]), sub(p[1], p[0]));
            const double a = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            if (a > 0.0 && std::isfinite(a)) {
                s.anyArea = true;
                s.area += a;
                s.facing = {s.facing.x + n.x, s.facing.y + n.y, s.facing.z + n.z};
            }
        }
    }
    return s;
}

// Model point -> written scene point.
struct Placement {
    UpAxis up = UpAxis::y;
    Vec3d centre;
    double scale = 1.0;
    Vec3d apply(const aiVector3D& v) const {
        const Vec3d p = sceneFromModel(toVec(v), up);
        return {(p.x - centre.x) * scale, (p.y - centre.y) * scale, (p.z - centre.z) * scale};
    }
};

// What one model mesh becomes.
struct MeshLook {
    bool textured = false;
    bool twoSided = false; // every triangle written in both windings
    std::string textureName;
    std::uint32_t colourWord = 0;
};

MeshLook lookOf(const aiScene& scene, const aiMesh& mesh, ModelTextures& textures) {
    MeshLook look;
    aiColor4D colour(0.6f, 0.6f, 0.6f, 1.0f);
    const aiMaterial* material =
        mesh.mMaterialIndex < scene.mNumMaterials ? scene.mMaterials[mesh.mMaterialIndex] : nullptr;
    if (material != nullptr) {
        if (material->Get(AI_MATKEY_BASE_COLOR, colour) != AI_SUCCESS)
            material->Get(AI_MATKEY_COLOR_DIFFUSE, colour);
        int twoSided = 0;
        look.twoSided = material->Get(AI_MATKEY_TWOSIDED, twoSided) == AI_SUCCESS && twoSided != 0;
        aiString path;
        if (mesh.HasTextureCoords(0) &&
            (material->GetTexture(aiTextureType_BASE_COLOR, 0, &path) == AI_SUCCESS ||
             material->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS)) {
            look.textureName = textures.nameFor(path.C_Str());
            look.textured = !look.textureName.empty();
        }
    }
    if (!look.textured && mesh.HasVertexColors(0) && mesh.mNumVertices > 0) {
        double r = 0, g = 0, b = 0;
        for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
            const aiColor4D& c = mesh.mColors[0][i];
            r += std::isfinite(c.r) ? c.r : 0.0;
            g += std::isfinite(c.g) ? c.g : 0.0;
            b += std::isfinite(c.b) ? c.b : 0.0;
        }
        const double n = mesh.mNumVertices;
        colour = aiColor4D(static_cast<float>(r / n), static_cast<float>(g / n),
                           static_cast<float>(b / n), 1.0f);
    }
    look.colourWord = colourWordForRgb(channelFromUnit(colour.r), channelFromUnit(colour.g),
                                       channelFromUnit(colour.b));
    return look;
}

// Writes the records of the scene file, one at a time through one reused record.
class RecordWriter {
  public:
    RecordWriter(std::FILE* file, const Placement& placement)
        : file_(file), placement_(placement) {}

    // Writes the mesh's usable triangles as records of the look's kind; false
    // on a write error or when the mesh limit would be passed (error set).
    bool writeMesh(const aiMesh& mesh, const MeshLook& look, std::string& error);

    std::uint64_t records() const { return records_; }
    std::uint64_t texturedRecords() const { return texturedRecords_; }
    std::uint64_t trianglesWritten() const { return triangles_; }

    // Called after each record is written (progress).
    std::function<void()> onRecord;

  private:
    bool flush(const aiMesh& mesh, const MeshLook& look, std::string& error);

    std::FILE* file_;
    const Placement& placement_;
    std::vector<std::uint32_t> local_;  // model vertex -> record vertex
    std::vector<std::uint32_t> stamp_;  // record number that set local_
    std::vector<std::uint32_t> source_; // record vertex -> model vertex
    std::vector<std::uint32_t> faces_;  // record triangles, record vertices
    std::uint32_t stampNow_ = 0;
    SceneMeshData record_;
    SceneFieldWriter bytes_;
    std::uint64_t records_ = 0;
    std::uint64_t texturedRecords_ = 0;
    std::uint64_t triangles_ = 0;
};

bool RecordWriter::writeMesh(const aiMesh& mesh, const MeshLook& look, std::string& error) {
    local_.assign(mesh.mNumVertices, 0);
    stamp_.assign(mesh.mNumVertices, 0);
    stampNow_ = 1;
    source_.clear();
    faces_.clear();
    const std::size_t vertexLimit = look.textured ? kMaxTexturedRealVertices : kMeshTableCapacity;
    const std::size_t sides = look.twoSided ? 2 : 1;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        if (!usableTriangle(mesh, face))
            continue;
        std::size_t fresh = 0;
        for (unsigned k = 0; k < 3; ++k)
            fresh += stamp_[face.mIndices[k]] != stampNow_ ? 1 : 0;
        if (source_.size() + fresh > vertexLimit ||
            (faces_.size() / 3 + 1) * sides > kMaxRecordTriangles) {
            if (!flush(mesh, look, error))
                return false;
        }
        for (unsigned k = 0; k < 3; ++k) {
            const std::uint32_t v = face.mIndices[k];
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

bool RecordWriter::flush(const aiMesh& mesh, const MeshLook& look, std::string& error) {
    if (records_ >= kMaxSceneMeshes) {
        error = "needs more than " + std::to_string(kMaxSceneMeshes) +
                " meshes, more than the viewer shows";
        return false;
    }
    record_.vertices.clear();
    record_.faceData.clear();
    const auto k = static_cast<std::uint32_t>(source_.size());
    auto entry = [&](std::uint32_t v) { return look.textured ? texturedEntryIndex(v) : v; };
    if (look.textured) {
        record_.vertices.assign(texturedEntryCount(k), Vec3d{});
        for (std::uint32_t i = 0; i < k; ++i) {
            const aiVector3D& uv = mesh.mTextureCoords[0][source_[i]];
            const double u = std::isfinite(uv.x) ? uv.x : 0.0;
            const double v = std::isfinite(uv.y) ? uv.y : 0.0;
            record_.vertices[texturedEntryIndex(i)] = placement_.apply(mesh.mVertices[source_[i]]);
            record_.vertices[texturedEntryIndex(i) + 4] = Vec3d{u, engineV(v), 0.0};
        }
    } else {
        record_.vertices.reserve(k);
        for (std::uint32_t i = 0; i < k; ++i)
            record_.vertices.push_back(placement_.apply(mesh.mVertices[source_[i]]));
    }
    record_.faceData.reserve(faces_.size() / 3 * 4 * (look.twoSided ? 2 : 1) + 1);
    for (std::size_t t = 0; t < faces_.size(); t += 3) {
        const auto w = sceneWinding(entry(faces_[t]), entry(faces_[t + 1]), entry(faces_[t + 2]));
        record_.faceData.insert(record_.faceData.end(), {3u, w[0], w[1], w[2]});
        if (look.twoSided)
            record_.faceData.insert(record_.faceData.end(), {3u, w[0], w[2], w[1]});
    }
    endFaces(record_.faceData);
    bytes_.bytes.clear();
    if (look.textured)
        bytes_.textureName(look.textureName);
    else
        bytes_.u32(look.colourWord);
    bytes_.geometry(record_);
    if (std::fwrite(bytes_.bytes.data(), 1, bytes_.bytes.size(), file_) != bytes_.bytes.size()) {
        error = std::string("cannot write the scene file: ") + std::strerror(errno);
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

// Camera looking at the box's centre from the front and a little above, far
// enough that the bounding sphere fits the shorter side of the picture (the
// engine's field is 0.5: half the shorter side is at tan 26.6 degrees). When
// the triangles mostly face one way (a single-sided surface: a panel, a
// terrain), the camera looks from the side they face. The light sits above
// and behind the camera, aimed at the centre.
void placeCamera(SceneData& head, const Vec3d& centre, double radius, const Survey& s) {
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

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr)
            std::fclose(f);
    }
};

// One line naming the model and why it is refused; the import's status 1.
int refuse(std::ostream& err, const std::string& model, const std::string& reason) {
    err << "scenetool: " << model << ": " << printableText(reason) << "\n";
    return 1;
}

int importScene(const ModelImportOptions& options, std::ostream& err) {
    const std::string model = printableText(options.modelPath);
    auto fail = [&](const std::string& reason) { return refuse(err, model, reason); };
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
    const aiScene* scene = importer.ReadFile(options.modelPath, importReadFlags(options.modelPath));
    if (readProgress)
        err << "\n";
    if (const std::string refusal = files->refusal(scene == nullptr); !refusal.empty())
        return fail(refusal);
    if (scene == nullptr) {
        std::string reason = importer.GetErrorString();
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        return fail(reason.empty() ? "the model cannot be read" : reason);
    }
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 || scene->mNumMeshes == 0)
        return fail("holds no meshes");
    return writeImportedScene(*scene, options, err);
}

} // namespace

int writeImportedScene(const aiScene& scene, const ModelImportOptions& options, std::ostream& err) {
    const std::string model = printableText(options.modelPath);
    auto fail = [&](const std::string& reason) { return refuse(err, model, reason); };
    Placement placement;
    placement.up = options.up ? *options.up : defaultUpAxis(options.modelPath);
    const Survey s = survey(scene, placement.up);
    auto dropped = [&] {
        std::string line;
        if (s.points + s.lines > 0)
            line = std::to_string(s.points) + " points and " + std::to_string(s.lines) + " lines";
        if (s.unusable > 0)
            line += (line.empty() ? "" : ", ") + std::to_string(s.unusable) +
                    " triangles with corners out of range or not finite";
        return line;
    };
    if (s.triangles == 0) {
        const std::string d = dropped();
        return fail("holds no triangles" + (d.empty() ? std::string() : " (" + d + ")"));
    }
    if (!s.anyArea)
        return fail("holds no triangles with an area (every one is degenerate)");
    if (!options.quiet && !dropped().empty())
        err << "scenetool: " << model << ": dropped " << dropped()
            << " (only triangles are shown)\n";

    const Vec3d extent{s.hi.x - s.lo.x, s.hi.y - s.lo.y, s.hi.z - s.lo.z};
    const double diagonal =
        std::sqrt(extent.x * extent.x + extent.y * extent.y + extent.z * extent.z);
    if (!std::isfinite(diagonal))
        return fail("coordinates too large");
    Vec3d centre{(s.lo.x + s.hi.x) / 2, (s.lo.y + s.hi.y) / 2, (s.lo.z + s.hi.z) / 2};
    if (!options.keepUnits) {
        placement.centre = centre;
        placement.scale = diagonal > 0.0 ? kImportDiagonal / diagonal : 1.0;
        if (!std::isfinite(placement.scale))
            placement.scale = 1.0;
        centre = Vec3d{};
        if (!options.quiet && placement.scale != 1.0)
            err << "scenetool: " << model << ": scaled by " << placement.scale
                << " and centred (--keep-units keeps the model's coordinates)\n";
    }
    const double radius = std::max(diagonal * placement.scale / 2.0, 1e-3);

    SceneData head;
    placeCamera(head, centre, radius, s);

    ModelTextures textures(scene, options.modelPath, options.sceneDir, err);
    std::vector<MeshLook> looks;
    looks.reserve(scene.mNumMeshes);
    for (unsigned m = 0; m < scene.mNumMeshes; ++m)
        looks.push_back(lookOf(scene, *scene.mMeshes[m], textures));

    const std::string scenePath = options.sceneDir + "/" + kSceneFileName;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(scenePath.c_str(), "wb"));
    if (!file)
        return fail("cannot create " + scenePath + ": " + std::strerror(errno));
    static char buffer[1 << 20];
    std::setvbuf(file.get(), buffer, _IOFBF, sizeof buffer);
    SceneFieldWriter front;
    front.header(head);
    front.u32(0); // texturedMeshCount, set once the textured records are written
    if (std::fwrite(front.bytes.data(), 1, front.bytes.size(), file.get()) != front.bytes.size())
        return fail("cannot write " + scenePath + ": " + std::strerror(errno));

    RecordWriter writer(file.get(), placement);
    const bool writingProgress =
        options.progress && !options.quiet && s.triangles > kProgressTriangles;
    int shown = -1;
    if (writingProgress)
        writer.onRecord = [&] {
            const int percent = static_cast<int>(writer.trianglesWritten() * 100 / s.triangles);
            if (percent != shown) {
                shown = percent;
                err << "\rscenetool: writing " << percent << "%" << std::flush;
            }
        };
    std::string error;
    for (const bool textured : {true, false}) {
        for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
            if (looks[m].textured != textured)
                continue;
            if (!writer.writeMesh(*scene.mMeshes[m], looks[m], error)) {
                if (shown >= 0)
                    err << "\n";
                return fail(error);
            }
        }
    }
    if (writingProgress)
        err << "\n";
    if (writer.texturedRecords() > 0xFFFFFFFFu)
        return fail("too many textured meshes");
    SceneFieldWriter count;
    count.u32(static_cast<std::uint32_t>(writer.texturedRecords()));
    if (std::fseek(file.get(), static_cast<long>(kSceneHeaderSize), SEEK_SET) != 0 ||
        std::fwrite(count.bytes.data(), 1, 4, file.get()) != 4 || std::fclose(file.release()) != 0)
        return fail("cannot write " + scenePath + ": " + std::strerror(errno));
    return 0;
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

UpAxis defaultUpAxis(const std::string& modelPath) {
    return modelExtension(modelPath) == "stl" ? UpAxis::z : UpAxis::y;
}

int importModel(const ModelImportOptions& options, std::ostream& err) {
    try {
        return importScene(options, err);
    } catch (const std::bad_alloc&) {
        err << "scenetool: " << printableText(options.modelPath) << ": out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        err << "scenetool: " << printableText(options.modelPath) << ": " << printableText(e.what())
            << "\n";
        return 1;
    }
}
