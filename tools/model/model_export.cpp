#include "tools/model/model_export.h"

#include "scenefile/mesh_colour.h"
#include "scenefile/scene_reader.h"
#include "scenefile/texture_coordinates.h"
#include "tools/model/assimp_adapter.h"
#include "tools/model/gltf_camera.h"
#include "tools/model/model_files.h"
#include "tools/model/model_import.h"
#include "tools/model/model_mapping.h"

#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// Window shape the exported camera is made for (the picture scenetool render
// draws by default).
constexpr int kExportWindowWidth = 1280;
constexpr int kExportWindowHeight = 720;

struct Target {
    const char* extension;
    const char* formatId; // the library's exporter
    UpAxis up;
    bool materials; // carries colours and textures
};

const Target kTargets[] = {
    {"glb", "glb2", UpAxis::y, true},  {"gltf", "gltf2", UpAxis::y, true},
    {"obj", "obj", UpAxis::y, true},   {"ply", "plyb", UpAxis::y, false},
    {"stl", "stlb", UpAxis::z, false},
};

const Target* targetFor(const std::string& outPath) {
    const std::string ext = modelExtension(outPath);
    for (const Target& t : kTargets)
        if (ext == t.extension)
            return &t;
    return nullptr;
}

// One image of the scene, as PNG or JPEG bytes (other formats converted to PNG).
struct Image {
    QByteArray bytes;
    std::string format; // "png" or "jpg"
};

bool loadImage(const std::string& path, Image& image) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly) || f.size() > (256LL << 20))
        return false;
    QByteArray bytes = f.readAll();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format == "png" || format == "jpeg") {
        image.bytes = bytes;
        image.format = format == "png" ? "png" : "jpg";
        return true;
    }
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull())
        return false;
    QBuffer out(&image.bytes);
    out.open(QIODevice::WriteOnly);
    image.format = "png";
    return decoded.save(&out, "PNG");
}

// A mesh of the scene as the engine keeps it: the faces its AddFaces accepts,
// fanned into triangles, over the vertices they use.
struct ExportMesh {
    std::vector<Vec3d> positions;          // scene coordinates
    std::vector<std::array<float, 2>> uvs; // engine (u, v), textured meshes
    std::vector<std::uint32_t> triangles;
    bool textured = false;
    std::string textureName;
    std::uint32_t colour = 0; // the retained-mode colour the viewer sets
};

// Builds the mesh now in the tables; false when the engine would refuse its
// face data (the mesh then shows nothing).
bool meshFromTables(const SceneMeshTables& tables, ExportMesh& mesh) {
    const std::int32_t n = tables.vertexCount();
    const FaceDataSummary summary = summarizeFaceData(tables.faceWords(), tables.faceDataCount());
    if (!summary.terminated && summary.wordsUsed != tables.faceDataCount())
        return false;
    if (summary.faces > 0 && summary.maxIndex >= static_cast<std::uint32_t>(n))
        return false;
    std::vector<float> u(static_cast<std::size_t>(n), 0.0f), v(static_cast<std::size_t>(n), 0.0f);
    if (mesh.textured)
        forEachTextureCoordinate(tables.vertexData(), n, [&](std::int32_t i, float uu, float vv) {
            u[static_cast<std::size_t>(i)] = uu;
            v[static_cast<std::size_t>(i)] = vv;
        });
    std::vector<std::int64_t> used(static_cast<std::size_t>(n), -1);
    auto vertex = [&](std::uint32_t i) {
        if (used[i] < 0) {
            used[i] = static_cast<std::int64_t>(mesh.positions.size());
            const SceneVertex& e = tables.vertexData()[i];
            mesh.positions.push_back({e.x, e.y, e.z});
            mesh.uvs.push_back({u[i], v[i]});
        }
        return static_cast<std::uint32_t>(used[i]);
    };
    forEachFace(tables.faceWords(), tables.faceDataCount(),
                [&](const std::uint32_t* idx, std::uint32_t count, std::uint64_t) {
                    for (std::uint32_t k = 1; count >= 3 && k + 1 < count; ++k) {
                        mesh.triangles.push_back(vertex(idx[0]));
                        mesh.triangles.push_back(vertex(idx[k]));
                        mesh.triangles.push_back(vertex(idx[k + 1]));
                    }
                });
    return true;
}

// The mesh in the target's model coordinates, as the neutral mesh the model
// library's writer gets: positions back to the model's axes, v back to the
// model's direction, the scene's front winding back to the model's (the swap
// undoes itself); its material the viewer's colour or the image's reference.
ModelMesh modelMeshFor(const ExportMesh& m, UpAxis up, const std::string& textureReference) {
    ModelMesh mesh;
    mesh.positions.reserve(m.positions.size());
    for (const Vec3d& scenePoint : m.positions) {
        const Vec3d p = modelFromScene(scenePoint, up);
        mesh.positions.push_back(
            {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
    }
    if (m.textured) {
        mesh.uvs.reserve(m.uvs.size());
        for (const auto& uv : m.uvs)
            mesh.uvs.push_back({uv[0], static_cast<float>(modelV(uv[1]))});
    }
    mesh.material.texture = textureReference;
    mesh.triangles.reserve(m.triangles.size() / 3);
    for (std::size_t t = 0; t + 2 < m.triangles.size(); t += 3)
        mesh.triangles.push_back(
            sceneWinding(m.triangles[t], m.triangles[t + 1], m.triangles[t + 2]));
    mesh.material.base = ModelRgb{static_cast<std::uint8_t>((m.colour >> 16) & 0xFF),
                                  static_cast<std::uint8_t>((m.colour >> 8) & 0xFF),
                                  static_cast<std::uint8_t>(m.colour & 0xFF)};
    return mesh;
}

// The scene's meshes as the viewer shows them; false (one line on err) when
// the viewer would refuse the file.
bool readExportMeshes(const std::string& scenePath, SceneHeader& header,
                      std::vector<ExportMesh>& meshes, std::ostream& err) {
    SceneReader reader;
    if (!openSceneFile(reader, scenePath.c_str())) {
        err << scenePath << ": " << reader.error.message << "\n";
        return false;
    }
    SceneMeshTables tables;
    SceneProgress progress;
    const SceneRead read =
        readSceneMeshes(reader, header, tables, progress, [&](const SceneMeshInfo& info) {
            ExportMesh mesh;
            mesh.textured = info.kind == MeshKind::textured;
            if (mesh.textured)
                mesh.textureName = info.textureName;
            mesh.colour = mesh.textured ? 0xFFFFFFFFu : meshColourFromWord(info.colourWord);
            if (meshFromTables(tables, mesh) && !mesh.triangles.empty())
                meshes.push_back(std::move(mesh));
        });
    if (read != SceneRead::ok) {
        err << scenePath << ": offset " << reader.error.offset << ": " << reader.error.message
            << "\n";
        return false;
    }
    return true;
}

// The scene's images: one per texture name, read from the scene's folder,
// named after it with the extension of its format; false (one line on err)
// when one cannot be read, as the viewer refuses the scene.
struct SceneImages {
    std::map<std::string, unsigned> index; // texture name -> image
    std::vector<Image> images;
    std::vector<std::string> names;
};
bool loadSceneImages(const std::vector<ExportMesh>& meshes, const std::string& scenePath,
                     SceneImages& out, std::ostream& err) {
    const std::string sceneDir = folderOf(scenePath);
    for (const ExportMesh& m : meshes) {
        if (!m.textured || out.index.count(m.textureName) != 0)
            continue;
        Image image;
        if (!loadImage(sceneDir + "/" + m.textureName, image)) {
            err << scenePath << ": texture " << m.textureName << " cannot be read\n";
            return false;
        }
        out.index.emplace(m.textureName, static_cast<unsigned>(out.images.size()));
        std::string stem = m.textureName;
        if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
            stem = stem.substr(0, dot);
        out.names.push_back(stem + "." + image.format);
        out.images.push_back(std::move(image));
    }
    return true;
}

// The library's glTF writer drops cameras: the header's camera is added to
// the written file, for the viewer's default window shape; a scene without
// meshes leaves an empty .bin beside a .gltf, which goes.
bool finishGltf(const std::string& outPath, const Target& target, const SceneHeader& header,
                bool noMeshes, std::ostream& err) {
    const GltfCamera camera = viewerCamera(modelFromScene(header.eye, target.up),
                                           modelFromScene(header.target, target.up),
                                           kExportWindowWidth, kExportWindowHeight);
    std::string error;
    if (!addGltfCamera(outPath, camera, error)) {
        err << "scenetool: " << error << "\n";
        return false;
    }
    if (target.formatId == std::string("gltf2") && noMeshes) {
        const auto dot = outPath.rfind('.');
        QFile bin(QString::fromStdString(outPath.substr(0, dot) + ".bin"));
        if (bin.exists() && bin.size() == 0)
            bin.remove();
    }
    return true;
}

// The images beside a written model that names them by file.
bool writeImagesBeside(const std::string& outPath, const SceneImages& images, std::ostream& err) {
    const std::string outDir = folderOf(outPath);
    for (std::size_t i = 0; i < images.images.size(); ++i) {
        QFile f(QString::fromStdString(outDir + "/" + images.names[i]));
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(images.images[i].bytes) != images.images[i].bytes.size()) {
            err << "scenetool: cannot write " << outDir << "/" << images.names[i] << "\n";
            return false;
        }
    }
    return true;
}

} // namespace

bool exportExtensionKnown(const std::string& outPath) {
    return targetFor(outPath) != nullptr;
}

int exportScene(const std::string& scenePath, const std::string& outPath, std::ostream& err) {
    const Target* target = targetFor(outPath);
    if (target == nullptr) {
        err << "scenetool export: " << outPath << ": writes .glb, .gltf, .obj, .ply or .stl\n";
        return 2;
    }
    SceneHeader header;
    std::vector<ExportMesh> meshes;
    if (!readExportMeshes(scenePath, header, meshes, err))
        return 1;
    SceneImages images;
    if (target->materials && !loadSceneImages(meshes, scenePath, images, err))
        return 1;

    // Embedded in a .glb, named by file otherwise.
    const bool embed = target->formatId == std::string("glb2");
    ModelMeshes model;
    model.meshes.reserve(meshes.size());
    for (const ExportMesh& m : meshes) {
        std::string reference;
        if (m.textured && target->materials) {
            const unsigned index = images.index.at(m.textureName);
            reference = embed ? "*" + std::to_string(index) : images.names[index];
        }
        model.meshes.push_back(modelMeshFor(m, target->up, reference));
    }
    std::vector<ModelImage> embedded;
    if (embed)
        for (std::size_t i = 0; i < images.images.size(); ++i)
            embedded.push_back(
                {images.images[i].bytes.toStdString(), images.images[i].format, images.names[i]});
    const std::unique_ptr<aiScene> scene = assimpSceneFrom(model, embedded);

    Assimp::Exporter exporter;
    if (exporter.Export(scene.get(), target->formatId, outPath) != AI_SUCCESS) {
        err << "scenetool: cannot write " << outPath << ": " << exporter.GetErrorString() << "\n";
        return 1;
    }
    const bool gltf =
        target->formatId == std::string("glb2") || target->formatId == std::string("gltf2");
    if (gltf && !finishGltf(outPath, *target, header, meshes.empty(), err))
        return 1;
    if (target->materials && !embed && !writeImagesBeside(outPath, images, err))
        return 1;
    return 0;
}
