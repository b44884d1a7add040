/*
 * Converts between the Assimp library's scene structures and the program's ModelMeshes.
 * meshesFromAssimp walks the scene's meshes in order. For each one it picks the material, copies
 * the finite positions, sorts the faces into triangles, points and counts of what was dropped,
 * then copies colours and texture coordinates, and joins equal corners of coloured meshes.
 * placedAsRead and addPointFaces inspect or patch a scene that has just been read.
 * embeddedImagesOf returns a lookup that keeps a reference to the scene, so the scene must outlive
 * it. assimpSceneFrom goes the other way: it builds one mesh and one material per ModelMesh, all
 * under one root node, and adds the given images as compressed textures.
 */
#include "tools/model/assimp_adapter.h"

#include "tools/model/model_import.h"
#include "tools/model/model_mapping.h"

#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/texture.h>

#include <meshoptimizer.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

bool finite(const aiVector3D& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A NaN or infinite component becomes 0.0, so a broken channel or coordinate reads as zero rather
// than spreading further.
double finiteOr0(float v) {
    return std::isfinite(v) ? static_cast<double>(v) : 0.0;
}

ModelRgb rgbOf(double r, double g, double b) {
    return {channelFromUnit(r), channelFromUnit(g), channelFromUnit(b)};
}

// The material's base colour (else its diffuse colour, else grey), the
// texture it names when the mesh has coordinates for it, and its sidedness.
ModelMaterial materialOf(const aiScene& scene, const aiMesh& mesh, aiColor4D& colour) {
    ModelMaterial material;
    // Opaque grey is the value kept when the mesh's material index is not below mNumMaterials; the
    // caller reuses `colour` as the glTF multiplier for vertex colours.
    colour = aiColor4D(0.6f, 0.6f, 0.6f, 1.0f);
    const aiMaterial* m =
        mesh.mMaterialIndex < scene.mNumMaterials ? scene.mMaterials[mesh.mMaterialIndex] : nullptr;
    if (m != nullptr) {
        if (m->Get(AI_MATKEY_BASE_COLOR, colour) != AI_SUCCESS)
            m->Get(AI_MATKEY_COLOR_DIFFUSE, colour);
        int twoSided = 0;
        material.twoSided = m->Get(AI_MATKEY_TWOSIDED, twoSided) == AI_SUCCESS && twoSided != 0;
        aiString path;
        // A base colour texture is multiplied by the base colour factor.
        const bool baseColour = m->GetTexture(aiTextureType_BASE_COLOR, 0, &path) == AI_SUCCESS;
        // A texture is named only when coordinate set 0 exists; otherwise material.texture stays
        // empty and copyCoordinates copies nothing.
        if (mesh.HasTextureCoords(0) &&
            (baseColour || m->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS)) {
            material.texture = path.C_Str();
            if (baseColour) {
                // The factor starts at white, so a material without a base colour key leaves the
                // texture unscaled.
                aiColor4D factor(1.0f, 1.0f, 1.0f, 1.0f);
                m->Get(AI_MATKEY_BASE_COLOR, factor);
                material.textureFactor = {factor.r, factor.g, factor.b};
            }
        }
    }
    material.base = rgbOf(finiteOr0(colour.r), finiteOr0(colour.g), finiteOr0(colour.b));
    return material;
}

// Positions (non-finite ones as 0: nothing that uses them is kept).
void copyPositions(const aiMesh& in, ModelMesh& out, std::vector<std::uint8_t>& usable) {
    // One entry per vertex, usable or not, so face indices keep their meaning; unusable entries
    // keep their default value and are flagged 0 in `usable`.
    out.positions.resize(in.mNumVertices);
    usable.assign(in.mNumVertices, 0);
    for (unsigned i = 0; i < in.mNumVertices; ++i) {
        const aiVector3D& v = in.mVertices[i];
        usable[i] = finite(v) ? 1 : 0;
        if (usable[i] != 0)
            out.positions[i] = {v.x, v.y, v.z};
    }
}

// The faces in one pass: triangles (the room for all of them taken at once),
// points and counts of what is not kept.
void copyFaces(const aiMesh& in, const std::vector<std::uint8_t>& usable, ModelMesh& out,
               ModelMeshes& model) {
    const unsigned vertices = in.mNumVertices;
    // An index is fine when it is in range and its position was finite, so no kept triangle or
    // point can reach a zeroed position.
    auto fine = [&](unsigned index) { return index < vertices && usable[index] != 0; };
    // One triangle per face is reserved only when the mesh declares triangles, so a points-only
    // mesh reserves nothing.
    if ((in.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) != 0)
        out.triangles.reserve(in.mNumFaces);
    for (unsigned f = 0; f < in.mNumFaces; ++f) {
        const aiFace& face = in.mFaces[f];
        const unsigned* c = face.mIndices;
        if (face.mNumIndices == 3) {
            if (fine(c[0]) && fine(c[1]) && fine(c[2]))
                out.triangles.push_back({c[0], c[1], c[2]});
            else
                ++model.unusableTriangles;
        } else if (face.mNumIndices == 2) {
            // Lines are counted but never stored.
            ++model.lines;
        } else if (face.mNumIndices == 1) {
            if (fine(c[0]))
                out.points.push_back(c[0]);
            else
                ++model.unusablePoints;
        } else {
            // Faces of 0 or more than 3 indices are counted with the unusable triangles.
            ++model.unusableTriangles;
        }
    }
    // Spare room is returned only when it exceeds a quarter of what is kept: with 1000 reserved
    // and 700 kept, 1000 > 875 shrinks; with 850 kept, 1000 > 1062 fails and the room stays.
    if (out.triangles.capacity() > out.triangles.size() + out.triangles.size() / 4)
        out.triangles.shrink_to_fit();
}

// Per-vertex colours; in glTF they multiply the base colour.
void copyColours(const aiMesh& in, const aiColor4D& base, bool multiplyBase, ModelMesh& out) {
    if (!in.HasVertexColors(0))
        return;
    // Colours are made for every vertex, matching positions index for index.
    out.colours.resize(in.mNumVertices);
    for (unsigned i = 0; i < in.mNumVertices; ++i) {
        const aiColor4D& c = in.mColors[0][i];
        double r = finiteOr0(c.r), g = finiteOr0(c.g), b = finiteOr0(c.b);
        // Only for glTF: a vertex channel of 0.5 under a base channel of 0.8 gives 0.4.
        if (multiplyBase) {
            r *= finiteOr0(base.r);
            g *= finiteOr0(base.g);
            b *= finiteOr0(base.b);
        }
        out.colours[i] = rgbOf(r, g, b);
    }
}

void copyCoordinates(const aiMesh& in, ModelMesh& out) {
    // materialOf names a texture only when coordinate set 0 exists, so mTextureCoords[0] is
    // present whenever this goes on.
    if (out.material.texture.empty())
        return;
    out.uvs.resize(in.mNumVertices);
    for (unsigned i = 0; i < in.mNumVertices; ++i) {
        const aiVector3D& uv = in.mTextureCoords[0][i];
        out.uvs[i] = {static_cast<float>(finiteOr0(uv.x)), static_cast<float>(finiteOr0(uv.y))};
    }
}

// Joins the corners that agree in position, normal, coordinates and colour
// (a format that repeats a corner for every face using it), so that shading
// is smooth where the model is. A mesh with points is left as it is.
void joinCorners(const aiMesh& in, ModelMesh& out) {
    // Points index vertices directly and are not remapped below, so a mesh with points is skipped
    // rather than left with stale indices.
    if (out.triangles.empty() || !out.points.empty())
        return;
    const std::size_t n = out.positions.size();
    // Each stream is one tightly packed attribute; two corners are joined only when their bytes
    // agree in every stream.
    std::vector<meshopt_Stream> streams = {
        {out.positions.data(), sizeof(out.positions[0]), sizeof(out.positions[0])}};
    std::vector<std::array<float, 3>> normals;
    // Normals take part only in the comparison; they are not stored in `out`, so they are not
    // compacted afterwards.
    if (in.HasNormals()) {
        normals.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            normals[i] = {in.mNormals[i].x, in.mNormals[i].y, in.mNormals[i].z};
        streams.push_back({normals.data(), sizeof(normals[0]), sizeof(normals[0])});
    }
    if (!out.uvs.empty())
        streams.push_back({out.uvs.data(), sizeof(out.uvs[0]), sizeof(out.uvs[0])});
    if (!out.colours.empty())
        streams.push_back({out.colours.data(), sizeof(out.colours[0]), sizeof(out.colours[0])});
    // The triangle list is passed as one flat buffer of indexCount indices and remapped in place.
    auto* indices = out.triangles.front().data();
    const std::size_t indexCount = out.triangles.size() * 3;
    std::vector<unsigned> remap(n);
    // `joined` is the number of distinct vertices left, and remap sends each old index to its new
    // one; vertices that no triangle uses are dropped.
    const std::size_t joined = meshopt_generateVertexRemapMulti(remap.data(), indices, indexCount,
                                                                n, streams.data(), streams.size());
    meshopt_remapIndexBuffer(indices, indices, indexCount, remap.data());
    auto compact = [&](auto& values) {
        if (values.empty())
            return;
        // A new buffer of `joined` entries receives each kept vertex at its remapped place, then
        // replaces the old one.
        std::remove_reference_t<decltype(values)> kept(joined);
        meshopt_remapVertexBuffer(kept.data(), values.data(), n, sizeof(values[0]), remap.data());
        values.swap(kept);
    };
    compact(out.positions);
    compact(out.uvs);
    compact(out.colours);
}

} // namespace

bool hasVertexColours(const aiScene& scene) {
    // Returns true at the first mesh with colour set 0; null mesh entries are skipped.
    for (unsigned m = 0; m < scene.mNumMeshes; ++m)
        if (scene.mMeshes[m] != nullptr && scene.mMeshes[m]->HasVertexColors(0))
            return true;
    return false;
}

EmbeddedImages embeddedImagesOf(const aiScene& scene) {
    // aiTexel must be four bytes with b first and a last, so `texels` can be read as blue, green,
    // red, alpha bytes.
    static_assert(sizeof(aiTexel) == 4 && offsetof(aiTexel, b) == 0 && offsetof(aiTexel, a) == 3);
    // The scene is captured by reference, and the image points into its texture data without
    // copying, so neither may outlive the scene.
    return [&scene](const std::string& reference) -> std::optional<EmbeddedImage> {
        const aiTexture* texture = scene.GetEmbeddedTexture(reference.c_str());
        if (texture == nullptr)
            return std::nullopt;
        EmbeddedImage image;
        if (texture->mFilename.length > 0)
            image.name = texture->mFilename.C_Str();
        if (texture->mHeight == 0) { // a compressed image file of mWidth bytes
            image.bytes = reinterpret_cast<const unsigned char*>(texture->pcData);
            image.size = texture->mWidth;
        } else {
            image.texels = reinterpret_cast<const unsigned char*>(texture->pcData);
            image.width = texture->mWidth;
            image.height = texture->mHeight;
        }
        return image;
    };
}

ModelMeshes meshesFromAssimp(const aiScene& scene, const std::string& modelPath) {
    const std::string ext = modelExtension(modelPath);
    // The format decides whether vertex colours are multiplied by the material's base colour.
    const bool gltf = ext == "gltf" || ext == "glb";
    // Where the library joins corners, it leaves coloured meshes to us.
    const bool join = (importReadFlags(modelPath) & aiProcess_JoinIdenticalVertices) != 0;
    ModelMeshes model;
    // Exactly one ModelMesh is made per aiMesh, in scene order, so output index m matches mesh m.
    model.meshes.reserve(scene.mNumMeshes);
    // Reused for every mesh; copyPositions reassigns it to that mesh's vertex count.
    std::vector<std::uint8_t> usable;
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh& in = *scene.mMeshes[m];
        ModelMesh& out = model.meshes.emplace_back();
        aiColor4D base;
        out.material = materialOf(scene, in, base);
        copyPositions(in, out, usable);
        copyFaces(in, usable, out, model);
        copyColours(in, base, gltf, out);
        copyCoordinates(in, out);
        if (join && !out.colours.empty())
            joinCorners(in, out);
    }
    return model;
}

namespace {

// Counts the times `node` and the nodes below it name mesh 0; false when some
// transform is not exactly the identity (the library's own test allows a
// margin) or the tree is deeper than `depthLeft`.
bool identityTree(const aiNode* node, unsigned depthLeft, unsigned& named) {
    if (node == nullptr)
        return true;
    // The transform is compared exactly with a default-constructed matrix, which is the identity;
    // running out of depth also fails.
    if (depthLeft == 0 || !(node->mTransformation == aiMatrix4x4()))
        return false;
    for (unsigned i = 0; i < node->mNumMeshes; ++i)
        named += node->mMeshes != nullptr && node->mMeshes[i] == 0 ? 1 : 0;
    for (unsigned c = 0; c < node->mNumChildren; ++c)
        if (node->mChildren == nullptr || !identityTree(node->mChildren[c], depthLeft - 1, named))
            return false;
    return true;
}

} // namespace

bool placedAsRead(const aiScene& scene) {
    // Only a scene of exactly one mesh can be placed as read.
    if (scene.mNumMeshes != 1 || scene.mMeshes == nullptr || scene.mMeshes[0] == nullptr)
        return false;
    // A tree deeper than this is looked at no further (the flattening runs).
    constexpr unsigned kMaxDepth = 64;
    unsigned named = 0;
    // For example, an identity root with one identity child that names mesh 0 once gives true; a
    // translation on that child, or mesh 0 named by both nodes, gives false.
    return identityTree(scene.mRootNode, kMaxDepth, named) && named == 1;
}

void addPointFaces(aiScene& scene) {
    if (scene.mMeshes == nullptr)
        return;
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        aiMesh* mesh = scene.mMeshes[m];
        // Only meshes that have vertices but no faces at all are changed; meshes that already have
        // faces are left alone.
        if (mesh == nullptr || mesh->mNumFaces != 0 || mesh->mFaces != nullptr ||
            mesh->mNumVertices == 0 || mesh->mVertices == nullptr)
            continue;
        // One single-index face per vertex: 5 vertices give faces {0}..{4}.
        mesh->mFaces = new aiFace[mesh->mNumVertices];
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            mesh->mFaces[v].mNumIndices = 1;
            mesh->mFaces[v].mIndices = new unsigned[1]{v};
        }
        mesh->mNumFaces = mesh->mNumVertices;
        // The point flag is added so the declared primitive types cover the new faces.
        mesh->mPrimitiveTypes |= aiPrimitiveType_POINT;
    }
}

namespace {

// The library's structures are its own: it frees them with delete[] when the
// scene goes, so they are made with new[] here and nowhere else.
aiMesh* assimpMeshFrom(const ModelMesh& m, unsigned materialIndex) {
    auto* mesh = new aiMesh;
    // Every mesh is built as triangles only; the ModelMesh's points and colours are not carried
    // over.
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mMaterialIndex = materialIndex;
    mesh->mNumVertices = static_cast<unsigned>(m.positions.size());
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    for (unsigned i = 0; i < mesh->mNumVertices; ++i)
        mesh->mVertices[i] = aiVector3D(m.positions[i][0], m.positions[i][1], m.positions[i][2]);
    // Coordinates go over only when there is one per position, as two components with z set to 0.
    if (!m.uvs.empty() && m.uvs.size() == m.positions.size()) {
        mesh->mNumUVComponents[0] = 2;
        mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
        for (unsigned i = 0; i < mesh->mNumVertices; ++i)
            mesh->mTextureCoords[0][i] = aiVector3D(m.uvs[i][0], m.uvs[i][1], 0.0f);
    }
    mesh->mNumFaces = static_cast<unsigned>(m.triangles.size());
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        aiFace& face = mesh->mFaces[f];
        face.mNumIndices = 3;
        face.mIndices = new unsigned[3]{m.triangles[f][0], m.triangles[f][1], m.triangles[f][2]};
    }
    return mesh;
}

aiMaterial* assimpMaterialFrom(const ModelMaterial& m, unsigned index) {
    auto* material = new aiMaterial;
    // Channels stored as 0..255 are scaled back to 0..1, so 153 becomes 0.6.
    const aiColor4D c(static_cast<float>(m.base.r) / 255.0f, static_cast<float>(m.base.g) / 255.0f,
                      static_cast<float>(m.base.b) / 255.0f, 1.0f);
    // The colour goes under both the diffuse and the base colour keys, and the texture path under
    // both texture slots, so a reader looking up either finds them.
    material->AddProperty(&c, 1, AI_MATKEY_COLOR_DIFFUSE);
    material->AddProperty(&c, 1, AI_MATKEY_BASE_COLOR);
    if (!m.texture.empty()) {
        const aiString path(m.texture);
        material->AddProperty(&path, AI_MATKEY_TEXTURE_DIFFUSE(0));
        material->AddProperty(&path, AI_MATKEY_TEXTURE(aiTextureType_BASE_COLOR, 0));
    }
    // Materials are named by their index, as mesh0, mesh1 and so on.
    const aiString name("mesh" + std::to_string(index));
    material->AddProperty(&name, AI_MATKEY_NAME);
    return material;
}

aiTexture* assimpTextureFrom(const ModelImage& image) {
    auto* texture = new aiTexture;
    const std::size_t size = image.bytes.size();
    texture->mWidth = static_cast<unsigned>(size);
    texture->mHeight = 0; // compressed: mWidth bytes
    // The byte count is rounded up to whole texels: 10 bytes take 3 texels (12 bytes), of which
    // the copy fills the first 10.
    texture->pcData = new aiTexel[(size + sizeof(aiTexel) - 1) / sizeof(aiTexel)];
    std::memcpy(texture->pcData, image.bytes.data(), size);
    std::strncpy(texture->achFormatHint, image.format.c_str(), sizeof texture->achFormatHint - 1);
    texture->mFilename = aiString(image.fileName);
    return texture;
}

} // namespace

std::unique_ptr<aiScene> assimpSceneFrom(const ModelMeshes& model,
                                         const std::vector<ModelImage>& embedded) {
    auto scene = std::make_unique<aiScene>();
    // One root node lists every mesh index, and material i is made for mesh i, so both counts
    // equal the number of meshes.
    scene->mRootNode = new aiNode("scene");
    const auto count = static_cast<unsigned>(model.meshes.size());
    scene->mNumMeshes = count;
    scene->mMeshes = new aiMesh*[count];
    scene->mNumMaterials = count;
    scene->mMaterials = new aiMaterial*[count];
    scene->mRootNode->mNumMeshes = count;
    scene->mRootNode->mMeshes = new unsigned[count];
    for (unsigned i = 0; i < count; ++i) {
        scene->mMeshes[i] = assimpMeshFrom(model.meshes[i], i);
        scene->mMaterials[i] = assimpMaterialFrom(model.meshes[i].material, i);
        scene->mRootNode->mMeshes[i] = i;
    }
    // With no images, mNumTextures and mTextures are not set here.
    if (!embedded.empty()) {
        scene->mNumTextures = static_cast<unsigned>(embedded.size());
        scene->mTextures = new aiTexture*[scene->mNumTextures];
        for (unsigned i = 0; i < scene->mNumTextures; ++i)
            scene->mTextures[i] = assimpTextureFrom(embedded[i]);
    }
    return scene;
}
