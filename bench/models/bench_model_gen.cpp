// Writes the benchmark's generated models: a wavy height field of about N
// triangles, one indexed mesh, as binary PLY or binary glTF (through the
// model library's own writers); with --colours each vertex has a colour, as a
// coloured scan has (bands of hue across the field, a little noise); a PLY
// with --colours or --plain (the same without colours) is written here rather
// than by the library, so the two differ only in their colours.
//   bench_model_gen TRIANGLES OUT.ply|OUT.glb [--colours|--plain]
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Binary PLY: float x y z (and uchar red green blue when the mesh has
// colours); faces as uchar-counted int lists.
bool writePly(const aiMesh& mesh, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    std::fprintf(f,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %u\n"
                 "property float x\nproperty float y\nproperty float z\n%s"
                 "element face %u\nproperty list uchar int vertex_indices\nend_header\n",
                 mesh.mNumVertices,
                 mesh.HasVertexColors(0)
                     ? "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                     : "",
                 mesh.mNumFaces);
    auto channel = [](float c) {
        return static_cast<unsigned char>(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255));
    };
    for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
        const aiVector3D& p = mesh.mVertices[i];
        const float xyz[3] = {p.x, p.y, p.z};
        std::fwrite(xyz, sizeof xyz, 1, f);
        if (mesh.HasVertexColors(0)) {
            const aiColor4D& c = mesh.mColors[0][i];
            const unsigned char rgb[3] = {channel(c.r), channel(c.g), channel(c.b)};
            std::fwrite(rgb, sizeof rgb, 1, f);
        }
    }
    for (unsigned i = 0; i < mesh.mNumFaces; ++i) {
        const unsigned char three = 3;
        const int corners[3] = {static_cast<int>(mesh.mFaces[i].mIndices[0]),
                                static_cast<int>(mesh.mFaces[i].mIndices[1]),
                                static_cast<int>(mesh.mFaces[i].mIndices[2])};
        std::fwrite(&three, 1, 1, f);
        std::fwrite(corners, sizeof corners, 1, f);
    }
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string option = argc == 4 ? argv[3] : "";
    const bool colours = option == "--colours";
    if (argc < 3 || argc > 4 || (argc == 4 && !colours && option != "--plain")) {
        std::fprintf(stderr,
                     "usage: bench_model_gen TRIANGLES OUT.ply|OUT.glb [--colours|--plain]\n");
        return 2;
    }
    const long long triangles = std::atoll(argv[1]);
    const std::string out = argv[2];
    const std::string ext = out.substr(out.rfind('.') + 1);
    const char* format = ext == "ply" ? "plyb" : ext == "glb" ? "glb2" : nullptr;
    if (triangles < 2 || format == nullptr) {
        std::fprintf(stderr, "bench_model_gen: TRIANGLES >= 2 and OUT.ply or OUT.glb\n");
        return 2;
    }
    const auto side = static_cast<unsigned>(std::ceil(std::sqrt(triangles / 2.0)));
    const unsigned points = side + 1;
    auto scene = std::make_unique<aiScene>();
    scene->mRootNode = new aiNode("grid");
    scene->mRootNode->mNumMeshes = 1;
    scene->mRootNode->mMeshes = new unsigned[1]{0};
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial* [1] { new aiMaterial };
    const aiColor4D colour(0.8f, 0.6f, 0.3f, 1.0f);
    scene->mMaterials[0]->AddProperty(&colour, 1, AI_MATKEY_COLOR_DIFFUSE);
    scene->mNumMeshes = 1;
    auto* mesh = new aiMesh;
    scene->mMeshes = new aiMesh* [1] { mesh };
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = points * points;
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    for (unsigned y = 0; y < points; ++y)
        for (unsigned x = 0; x < points; ++x) {
            const float fx = static_cast<float>(x) / side * 100.0f - 50.0f;
            const float fz = static_cast<float>(y) / side * 100.0f - 50.0f;
            mesh->mVertices[y * points + x] =
                aiVector3D(fx, 4.0f * std::sin(fx * 0.2f) * std::cos(fz * 0.15f), fz);
        }
    if (colours) {
        mesh->mColors[0] = new aiColor4D[mesh->mNumVertices];
        unsigned noise = 12345;
        for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
            const aiVector3D& p = mesh->mVertices[i];
            noise = noise * 1103515245u + 12345u;
            const float n = static_cast<float>((noise >> 16) & 0xFF) / 255.0f * 0.08f;
            mesh->mColors[0][i] =
                aiColor4D(0.5f + 0.4f * std::sin(p.x * 0.05f) + n,
                          0.5f + 0.4f * std::cos(p.z * 0.07f), 0.5f + 0.1f * p.y + n, 1.0f);
        }
    }
    mesh->mNumFaces = side * side * 2;
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    unsigned f = 0;
    for (unsigned y = 0; y < side; ++y)
        for (unsigned x = 0; x < side; ++x) {
            const unsigned a = y * points + x, b = a + 1, c = a + points, d = c + 1;
            for (const auto& tri :
                 {std::array<unsigned, 3>{a, c, b}, std::array<unsigned, 3>{b, c, d}}) {
                aiFace& face = mesh->mFaces[f++];
                face.mNumIndices = 3;
                face.mIndices = new unsigned[3]{tri[0], tri[1], tri[2]};
            }
        }
    // The library's PLY writer gives colours an alpha and a face list its own
    // reader refuses, so a coloured PLY is written here.
    if (!option.empty() && ext == "ply") {
        if (!writePly(*mesh, out)) {
            std::fprintf(stderr, "bench_model_gen: cannot write %s\n", out.c_str());
            return 1;
        }
    } else if (Assimp::Exporter exporter; exporter.Export(scene.get(), format, out) != AI_SUCCESS) {
        std::fprintf(stderr, "bench_model_gen: %s\n", exporter.GetErrorString());
        return 1;
    }
    std::printf("%s: %u triangles, %u vertices\n", out.c_str(), mesh->mNumFaces,
                mesh->mNumVertices);
    return 0;
}
