// The viewer's mesh limit on import: a model is split into as many records as
// its meshes need, and one that needs more than the viewer shows is refused.
// The models are built in memory (a file of a quarter of a million meshes
// takes the model library minutes to read), then written by the import's own
// writer and checked with `scenetool check`.
#include "tests/models/model_test_support.h"

#include "tools/model/model_import.h"
#include "tools/model/model_mapping.h"

#include <assimp/scene.h>

#include <memory>
#include <sstream>

namespace {

// A triangle at `x` along the model's x axis, each mesh a little apart.
aiMesh* triangleMesh(float x) {
    auto* mesh = new aiMesh;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = 3;
    mesh->mVertices = new aiVector3D[3]{{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
    mesh->mNumFaces = 1;
    mesh->mFaces = new aiFace[1];
    mesh->mFaces[0].mNumIndices = 3;
    mesh->mFaces[0].mIndices = new unsigned[3]{0, 1, 2};
    return mesh;
}

// A strip of `triangles` triangles over triangles + 2 vertices.
aiMesh* stripMesh(unsigned triangles) {
    auto* mesh = new aiMesh;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = triangles + 2;
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    for (unsigned i = 0; i < mesh->mNumVertices; ++i)
        mesh->mVertices[i] = aiVector3D(static_cast<float>(i / 2), static_cast<float>(i % 2), 1);
    mesh->mNumFaces = triangles;
    mesh->mFaces = new aiFace[triangles];
    for (unsigned f = 0; f < triangles; ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned[3]{f, f + 1, f + 2};
    }
    return mesh;
}

std::unique_ptr<aiScene> sceneOf(unsigned smallMeshes, unsigned stripTriangles) {
    auto scene = std::make_unique<aiScene>();
    scene->mRootNode = new aiNode;
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial* [1] { new aiMaterial };
    scene->mNumMeshes = smallMeshes + (stripTriangles > 0 ? 1 : 0);
    scene->mMeshes = new aiMesh*[scene->mNumMeshes];
    for (unsigned m = 0; m < smallMeshes; ++m)
        scene->mMeshes[m] = triangleMesh(static_cast<float>(m % 512) * 2.0f);
    if (stripTriangles > 0)
        scene->mMeshes[smallMeshes] = stripMesh(stripTriangles);
    return scene;
}

TEST(ModelImportLimit, RecordsBeyondTheViewersMeshLimitAreRefused) {
    static_assert(kMaxRecordTriangles == 74999);
    struct Case {
        unsigned smallMeshes;
        unsigned stripTriangles; // 0: none; more than kMaxRecordTriangles: two records
        bool written;
    };
    const Case cases[] = {
        {kMaxSceneMeshes, 0, true},
        {kMaxSceneMeshes + 1, 0, false},
        {kMaxSceneMeshes - 1, kMaxRecordTriangles, true},
        {kMaxSceneMeshes - 1, kMaxRecordTriangles + 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.smallMeshes) + " meshes of one triangle and a strip of " +
                     std::to_string(c.stripTriangles));
        const std::string dir = testTempDir() + "/limit-" + std::to_string(++n);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        ModelImportOptions options;
        options.modelPath = "many.glb";
        options.sceneDir = dir;
        options.quiet = true;
        std::ostringstream err;
        const StepResult result =
            writeImportedScene(*sceneOf(c.smallMeshes, c.stripTriangles), options, err);
        EXPECT_EQ(err.str(), "");
        if (c.written) {
            EXPECT_EQ(result.status, 0) << result.reason;
            const ToolRun check = scenetool({"check", dir + "/trans.dat"});
            EXPECT_EQ(check.status, 0) << check.err;
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.reason, "many.glb: needs more than " +
                                         std::to_string(kMaxSceneMeshes) +
                                         " meshes, more than the viewer shows");
        }
    }
}

} // namespace
