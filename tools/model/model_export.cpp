#include "tools/model/model_export.h"

#include "scenefile/mesh_colour.h"
#include "scenefile/scene_reader.h"
#include "scenefile/texture_coordinates.h"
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

aiMesh* toAiMesh(const ExportMesh& m, UpAxis up, unsigned materialIndex) {
    auto* mesh = new aiMesh;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mMaterialIndex = materialIndex;
    mesh->mNumVertices = static_cast<unsigned>(m.positions.size());
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
        const Vec3d p = modelFromScene(m.positions[i], up);
        mesh->mVertices[i] =
            aiVector3D(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
    }
    if (m.textured) {
        mesh->mNumUVComponents[0] = 2;
        mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
        for (unsigned i = 0; i < mesh->mNumVertices; ++i)
            mesh->mTextureCoords[0][i] =
                aiVector3D(m.uvs[i][0], static_cast<float>(modelV(m.uvs[i][1])), 0.0f);
    }
    mesh->mNumFaces = static_cast<unsigned>(m.triangles.size() / 3);
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        // The scene's front winding back to the model's (the swap undoes itself).
        const auto w =
            sceneWinding(m.triangles[3 * f], m.triangles[3 * f + 1], m.triangles[3 * f + 2]);
        aiFace& face = mesh->mFaces[f];
        face.mNumIndices = 3;
        face.mIndices = new unsigned[3]{w[0], w[1], w[2]};
    }
    return mesh;
}

aiMaterial* colourMaterial(std::uint32_t colour) {
    auto* material = new aiMaterial;
    const aiColor4D c(static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                      static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                      static_cast<float>(colour & 0xFF) / 255.0f, 1.0f);
    material->AddProperty(&c, 1, AI_MATKEY_COLOR_DIFFUSE);
    material->AddProperty(&c, 1, AI_MATKEY_BASE_COLOR);
    return material;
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
    SceneReader reader;
    if (!openSceneFile(reader, scenePath.c_str())) {
        err << scenePath << ": " << reader.error.message << "\n";
        return 1;
    }
    SceneHeader header;
    SceneMeshTables tables;
    std::vector<ExportMesh> meshes;
    std::uint64_t records = 0;
    SceneProgress progress;
    const SceneRead read =
        readSceneMeshes(reader, header, tables, progress, [&](const SceneMeshInfo& info) {
            ++records;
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
        return 1;
    }
    if (records > kMaxSceneMeshes) {
        err << scenePath << ": more than " << kMaxSceneMeshes << " meshes\n";
        return 1;
    }

    // Images: one per texture name, read from the scene's folder; a mesh whose
    // image cannot be read is refused, as the viewer refuses the scene.
    const std::string sceneDir = folderOf(scenePath);
    const std::string outDir = folderOf(outPath);
    const bool embed = target->formatId == std::string("glb2");
    std::map<std::string, unsigned> imageIndex;
    std::vector<Image> images;
    std::vector<std::string> imageNames;
    for (const ExportMesh& m : meshes) {
        if (!m.textured || !target->materials || imageIndex.count(m.textureName) != 0)
            continue;
        Image image;
        if (!loadImage(sceneDir + "/" + m.textureName, image)) {
            err << scenePath << ": texture " << m.textureName << " cannot be read\n";
            return 1;
        }
        imageIndex.emplace(m.textureName, static_cast<unsigned>(images.size()));
        std::string stem = m.textureName;
        if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
            stem = stem.substr(0, dot);
        imageNames.push_back(stem + "." + image.format);
        images.push_back(std::move(image));
    }

    auto scene = std::make_unique<aiScene>();
    scene->mRootNode = new aiNode("scene");
    scene->mNumMeshes = static_cast<unsigned>(meshes.size());
    scene->mMeshes = new aiMesh*[scene->mNumMeshes];
    scene->mNumMaterials = static_cast<unsigned>(meshes.size());
    scene->mMaterials = new aiMaterial*[scene->mNumMaterials];
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const ExportMesh& m = meshes[i];
        const bool textured = m.textured && target->materials;
        scene->mMeshes[i] = toAiMesh(m, target->up, i);
        aiMaterial* material = colourMaterial(m.colour);
        if (textured) {
            const unsigned index = imageIndex.at(m.textureName);
            const aiString path(embed ? "*" + std::to_string(index) : imageNames[index]);
            material->AddProperty(&path, AI_MATKEY_TEXTURE_DIFFUSE(0));
            material->AddProperty(&path, AI_MATKEY_TEXTURE(aiTextureType_BASE_COLOR, 0));
        }
        const aiString name("mesh" + std::to_string(i));
        material->AddProperty(&name, AI_MATKEY_NAME);
        scene->mMaterials[i] = material;
    }
    scene->mRootNode->mNumMeshes = scene->mNumMeshes;
    scene->mRootNode->mMeshes = new unsigned[scene->mNumMeshes];
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
        scene->mRootNode->mMeshes[i] = i;
    if (embed && !images.empty()) {
        scene->mNumTextures = static_cast<unsigned>(images.size());
        scene->mTextures = new aiTexture*[scene->mNumTextures];
        for (unsigned i = 0; i < scene->mNumTextures; ++i) {
            auto* texture = new aiTexture;
            const auto size = static_cast<std::size_t>(images[i].bytes.size());
            texture->mWidth = static_cast<unsigned>(size);
            texture->mHeight = 0;
            texture->pcData = new aiTexel[(size + sizeof(aiTexel) - 1) / sizeof(aiTexel)];
            std::memcpy(texture->pcData, images[i].bytes.constData(), size);
            std::strncpy(texture->achFormatHint, images[i].format.c_str(),
                         sizeof texture->achFormatHint - 1);
            texture->mFilename = aiString(imageNames[i]);
            scene->mTextures[i] = texture;
        }
    }

    Assimp::Exporter exporter;
    if (exporter.Export(scene.get(), target->formatId, outPath) != AI_SUCCESS) {
        err << "scenetool: cannot write " << outPath << ": " << exporter.GetErrorString() << "\n";
        return 1;
    }
    // The library's glTF writer drops cameras: the header's camera is added
    // to the written file, for the viewer's default window shape.
    if (target->formatId == std::string("glb2") || target->formatId == std::string("gltf2")) {
        const SceneHeader& pose = header;
        const GltfCamera camera = viewerCamera(modelFromScene(pose.eye, target->up),
                                               modelFromScene(pose.target, target->up),
                                               kExportWindowWidth, kExportWindowHeight);
        std::string error;
        if (!addGltfCamera(outPath, camera, error)) {
            err << "scenetool: " << error << "\n";
            return 1;
        }
        // A scene without meshes leaves an empty .bin beside a .gltf.
        if (!embed && meshes.empty()) {
            const auto dot = outPath.rfind('.');
            QFile bin(QString::fromStdString(outPath.substr(0, dot) + ".bin"));
            if (bin.exists() && bin.size() == 0)
                bin.remove();
        }
    }
    if (target->materials && !embed) {
        for (std::size_t i = 0; i < images.size(); ++i) {
            QFile f(QString::fromStdString(outDir + "/" + imageNames[i]));
            if (!f.open(QIODevice::WriteOnly) ||
                f.write(images[i].bytes) != images[i].bytes.size()) {
                err << "scenetool: cannot write " << outDir << "/" << imageNames[i] << "\n";
                return 1;
            }
        }
    }
    return 0;
}
