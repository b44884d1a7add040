// Every model of the common formats in Debian's assimp-testmodels, imported:
// each either becomes a scene that `scenetool check` accepts and that draws a
// picture that is not empty, or is refused with exit 1 and one line naming it.
// The models under invalid/ are refused. Skipped when the package is absent.
#include "tests/models/model_test_support.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

bool importedFormat(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* e : {".gltf", ".glb", ".obj", ".ply", ".stl", ".dae", ".fbx", ".3ds", ".off"})
        if (ext == e)
            return true;
    return false;
}

// Paths relative to the models folder; "" when the package is not installed.
std::vector<std::string> testModels() {
    std::vector<std::string> models;
    const std::string root = assimpModelsDir();
    if (root.empty())
        return {""};
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        const std::string rel = std::filesystem::relative(it->path(), root).string();
        if (importedFormat(it->path()) || rel.rfind("invalid/", 0) == 0)
            models.push_back(rel);
    }
    std::sort(models.begin(), models.end());
    return models;
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
    if (info.param.empty())
        return "NotInstalled";
    std::string name;
    for (char c : info.param)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name + "_" + std::to_string(info.index);
}

class AssimpTestModel : public testing::TestWithParam<std::string> {};

TEST_P(AssimpTestModel, ImportsAndDrawsOrIsRefusedWithOneLine) {
    if (GetParam().empty())
        GTEST_SKIP() << "assimp-testmodels not installed (/usr/share/assimp/models)";
    const std::string model = assimpModelsDir() + "/" + GetParam();
    const std::string dir = freshDir("testmodel");
    const ToolRun run = scenetool({"import", model, "-o", dir + "/scene", "--quiet"});
    // malformed2.obj is a cube with one empty face line and an undefined
    // material: the library reads its five faces, which are shown in the
    // default colour rather than refused.
    const bool invalid =
        GetParam().rfind("invalid/", 0) == 0 && GetParam() != "invalid/malformed2.obj";
    if (invalid) {
        EXPECT_EQ(run.status, 1) << "invalid models are refused: " << run.err;
    }
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << ": " << run.err;
    if (run.status == 1) {
        const std::vector<std::string> lines = run.lines();
        ASSERT_FALSE(lines.empty());
        const std::string& last = lines.back();
        EXPECT_EQ(last.rfind("scenetool: " + model + ": ", 0), 0u) << last;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_NE(lines[i].find("texture"), std::string::npos)
                << "only texture warnings before the refusal: " << lines[i];
        EXPECT_FALSE(pathExists(dir + "/scene")) << "nothing written";
        EXPECT_EQ(folderEntries(dir).size(), 0u) << "no staging folder left";
        return;
    }
    const ToolRun check = scenetool({"check", dir + "/scene/trans.dat"});
    EXPECT_EQ(check.status, 0) << check.err;
    const std::string picture = dir + "/picture.png";
    const ToolRun render = scenetool(
        {"render", "-o", picture, "--size", "160x120", "--background", "0x406080"}, dir + "/scene");
    ASSERT_EQ(render.status, 0) << render.err;
    const QImage image(QString::fromStdString(picture));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(coverage(image, qRgb(0x40, 0x60, 0x80)), 0.0) << "the model is drawn";
}

INSTANTIATE_TEST_SUITE_P(Debian, AssimpTestModel, testing::ValuesIn(testModels()), testName);

} // namespace
