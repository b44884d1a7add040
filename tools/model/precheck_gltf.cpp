// A glTF file's declared structure (node depth, cycles, instances) and the files it names,
// before the library reads it.
#include "tools/model/precheck_detail.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace precheck {

std::string precheckGltf(const std::string& path, bool binary) {
    // The JSON part: the whole .gltf (embedded data included) or the first
    // chunk of a .glb, read up to 256 MiB.
    constexpr std::uint64_t kMaxJson = 256ULL << 20;
    std::string json;
    if (binary) {
        File file(std::fopen(path.c_str(), "rb"));
        unsigned char head[20];
        if (!file || std::fread(head, 1, sizeof head, file.get()) != sizeof head ||
            std::memcmp(head, "glTF", 4) != 0 || std::memcmp(head + 16, "JSON", 4) != 0)
            return {}; // the library reports what is wrong with the container
        const std::uint32_t length = le32(head + 12);
        if (length > kMaxJson)
            return "its JSON part is larger than " + std::to_string(kMaxJson >> 20) + " MiB";
        json.resize(length);
        if (std::fread(json.data(), 1, length, file.get()) != length)
            return "cut short: its JSON part declares " + std::to_string(length) +
                   " bytes, the file holds fewer";
    } else {
        bool tooLarge = false;
        json = readWhole(path, kMaxJson, tooLarge);
        if (tooLarge)
            return "its JSON is larger than " + std::to_string(kMaxJson >> 20) + " MiB";
    }
    rapidjson::Document doc;
    // Iterative parsing: the parser's depth does not grow the stack.
    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(json.data(),
                                                                                  json.size());
    if (doc.HasParseError() || !doc.IsObject())
        return {}; // the library gives the reason
    const auto nodes = doc.FindMember("nodes");
    if (nodes == doc.MemberEnd() || !nodes->value.IsArray())
        return {};
    NodeGraph graph;
    const auto& nodeArray = nodes->value.GetArray();
    graph.children.resize(nodeArray.Size());
    graph.weight.assign(nodeArray.Size(), 0);
    // Vertices of each mesh: the POSITION accessors' counts of its primitives.
    std::vector<std::uint64_t> meshVertices;
    const auto accessors = doc.FindMember("accessors");
    const auto meshes = doc.FindMember("meshes");
    if (meshes != doc.MemberEnd() && meshes->value.IsArray()) {
        for (const auto& mesh : meshes->value.GetArray()) {
            std::uint64_t v = 0;
            const auto prims = mesh.IsObject() ? mesh.FindMember("primitives") : mesh.MemberEnd();
            if (mesh.IsObject() && prims != mesh.MemberEnd() && prims->value.IsArray()) {
                for (const auto& prim : prims->value.GetArray()) {
                    if (!prim.IsObject() || !prim.HasMember("attributes") ||
                        !prim["attributes"].IsObject() ||
                        !prim["attributes"].HasMember("POSITION") ||
                        !prim["attributes"]["POSITION"].IsUint() || accessors == doc.MemberEnd() ||
                        !accessors->value.IsArray())
                        continue;
                    const unsigned a = prim["attributes"]["POSITION"].GetUint();
                    if (a < accessors->value.Size() && accessors->value[a].IsObject() &&
                        accessors->value[a].HasMember("count") &&
                        accessors->value[a]["count"].IsUint64())
                        v = saturatingAdd(v, accessors->value[a]["count"].GetUint64());
                }
            }
            meshVertices.push_back(v);
        }
    }
    for (rapidjson::SizeType i = 0; i < nodeArray.Size(); ++i) {
        const auto& node = nodeArray[i];
        if (!node.IsObject())
            continue;
        if (const auto kids = node.FindMember("children");
            kids != node.MemberEnd() && kids->value.IsArray()) {
            for (const auto& k : kids->value.GetArray())
                if (k.IsUint())
                    graph.children[i].push_back(k.GetUint());
        }
        if (const auto mesh = node.FindMember("mesh"); mesh != node.MemberEnd() &&
                                                       mesh->value.IsUint() &&
                                                       mesh->value.GetUint() < meshVertices.size())
            graph.weight[i] = meshVertices[mesh->value.GetUint()];
    }
    // The scenes' root nodes; with no scenes, every node that is no child.
    const auto scenes = doc.FindMember("scenes");
    if (scenes != doc.MemberEnd() && scenes->value.IsArray()) {
        for (const auto& scene : scenes->value.GetArray())
            if (scene.IsObject() && scene.HasMember("nodes") && scene["nodes"].IsArray())
                for (const auto& r : scene["nodes"].GetArray())
                    if (r.IsUint())
                        graph.roots.push_back(r.GetUint());
    } else {
        std::vector<bool> isChild(graph.children.size(), false);
        for (const auto& kids : graph.children)
            for (const std::uint32_t k : kids)
                if (k < isChild.size())
                    isChild[k] = true;
        for (std::uint32_t i = 0; i < isChild.size(); ++i)
            if (!isChild[i])
                graph.roots.push_back(i);
    }
    // Every node is walked (a cycle among nodes no scene names still stops
    // the library).
    graph.countedRoots = graph.roots.size();
    for (std::uint32_t i = 0; i < graph.children.size(); ++i)
        graph.roots.push_back(i);
    return checkNodeGraph(graph);
}

} // namespace precheck
