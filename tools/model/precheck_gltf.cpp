// A glTF file's declared structure (node depth, cycles, instances) and the files it names,
// before the library reads it.
#include "tools/model/precheck_detail.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace precheck {

namespace {

// The JSON part: the whole .gltf (embedded data included) or the first chunk
// of a .glb, read up to kMaxJson. Returns the refusal's reason ("" when read
// or when the container is for the library to judge; `json` is empty then).
constexpr std::uint64_t kMaxJson = 256ULL << 20;

std::string readJsonPart(const std::string& path, bool binary, std::string& json) {
    if (!binary) {
        bool tooLarge = false;
        json = readWhole(path, kMaxJson, tooLarge);
        return tooLarge ? "its JSON is larger than " + std::to_string(kMaxJson >> 20) + " MiB"
                        : std::string();
    }
    File file(std::fopen(path.c_str(), "rb"));
    unsigned char head[20];
    if (!file || std::fread(head, 1, sizeof head, file.get()) != sizeof head ||
        std::memcmp(head, "glTF", 4) != 0 || std::memcmp(head + 16, "JSON", 4) != 0)
        return {}; // the library reports what is wrong with the container
    const std::uint32_t length = le32(head + 12);
    if (length > kMaxJson)
        return "its JSON part is larger than " + std::to_string(kMaxJson >> 20) + " MiB";
    json.resize(length);
    if (std::fread(json.data(), 1, length, file.get()) != length) {
        json.clear();
        return "cut short: its JSON part declares " + std::to_string(length) +
               " bytes, the file holds fewer";
    }
    return {};
}

// The POSITION accessor's count of a primitive, 0 when it names none that
// holds one.
std::uint64_t primitiveVertices(const rapidjson::Value& prim, const rapidjson::Value* accessors) {
    if (accessors == nullptr || !prim.IsObject())
        return 0;
    const auto attributes = prim.FindMember("attributes");
    if (attributes == prim.MemberEnd() || !attributes->value.IsObject())
        return 0;
    const auto position = attributes->value.FindMember("POSITION");
    if (position == attributes->value.MemberEnd() || !position->value.IsUint())
        return 0;
    const unsigned a = position->value.GetUint();
    if (a >= accessors->Size() || !(*accessors)[a].IsObject())
        return 0;
    const auto count = (*accessors)[a].FindMember("count");
    return count != (*accessors)[a].MemberEnd() && count->value.IsUint64()
               ? count->value.GetUint64()
               : 0;
}

// Vertices of each mesh: the POSITION accessors' counts of its primitives.
std::vector<std::uint64_t> meshVertices(const rapidjson::Document& doc) {
    std::vector<std::uint64_t> vertices;
    const auto accessors = doc.FindMember("accessors");
    const rapidjson::Value* accessorArray =
        accessors != doc.MemberEnd() && accessors->value.IsArray() ? &accessors->value : nullptr;
    const auto meshes = doc.FindMember("meshes");
    if (meshes == doc.MemberEnd() || !meshes->value.IsArray())
        return vertices;
    for (const auto& mesh : meshes->value.GetArray()) {
        std::uint64_t v = 0;
        const auto prims = mesh.IsObject() ? mesh.FindMember("primitives") : mesh.MemberEnd();
        if (mesh.IsObject() && prims != mesh.MemberEnd() && prims->value.IsArray())
            for (const auto& prim : prims->value.GetArray())
                v = saturatingAdd(v, primitiveVertices(prim, accessorArray));
        vertices.push_back(v);
    }
    return vertices;
}

// The scenes' root nodes; with no scenes, every node that is no child.
void addRoots(const rapidjson::Document& doc, NodeGraph& graph) {
    const auto scenes = doc.FindMember("scenes");
    if (scenes != doc.MemberEnd() && scenes->value.IsArray()) {
        for (const auto& scene : scenes->value.GetArray())
            if (scene.IsObject() && scene.HasMember("nodes") && scene["nodes"].IsArray())
                for (const auto& r : scene["nodes"].GetArray())
                    if (r.IsUint())
                        graph.roots.push_back(r.GetUint());
        return;
    }
    std::vector<bool> isChild(graph.children.size(), false);
    for (const auto& kids : graph.children)
        for (const std::uint32_t k : kids)
            if (k < isChild.size())
                isChild[k] = true;
    for (std::uint32_t i = 0; i < isChild.size(); ++i)
        if (!isChild[i])
            graph.roots.push_back(i);
}

} // namespace

std::string precheckGltf(const std::string& path, bool binary) {
    std::string json;
    if (std::string reason = readJsonPart(path, binary, json); !reason.empty())
        return reason;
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
    const std::vector<std::uint64_t> vertices = meshVertices(doc);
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
                                                       mesh->value.GetUint() < vertices.size())
            graph.weight[i] = vertices[mesh->value.GetUint()];
    }
    addRoots(doc, graph);
    // Every node is walked (a cycle among nodes no scene names still stops
    // the library).
    graph.countedRoots = graph.roots.size();
    for (std::uint32_t i = 0; i < graph.children.size(); ++i)
        graph.roots.push_back(i);
    return checkNodeGraph(graph);
}

} // namespace precheck
