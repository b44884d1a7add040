// Writes the benchmark's generated models: a wavy height field of about N
// triangles, one indexed mesh, as binary PLY or binary glTF (through the
// model library's own writers).
//   bench_model_gen TRIANGLES OUT.ply|OUT.glb
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_model_gen TRIANGLES OUT.ply|OUT.glb\n");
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
    Assimp::Exporter exporter;
    if (exporter.Export(scene.get(), format, out) != AI_SUCCESS) {
        std::fprintf(stderr, "bench_model_gen: %s\n", exporter.GetErrorString());
        return 1;
    }
    std::printf("%s: %u triangles, %u vertices\n", out.c_str(), mesh->mNumFaces,
                mesh->mNumVertices);
    return 0;
}
