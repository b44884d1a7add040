#include "tools/model/model_precheck.h"

#include "tools/model/model_import.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <unzip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr)
            std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Calls onLine for each line of the file (without its end), in one pass with
// a fixed buffer; a line longer than the buffer is handed over in pieces, the
// first piece flagged as a line start. onLine returns false to stop.
bool eachLine(const std::string& path,
              const std::function<bool(std::string_view line, bool start)>& onLine) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    std::vector<char> buffer(1 << 20);
    std::size_t kept = 0;
    bool start = true;
    for (;;) {
        const std::size_t n = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file.get());
        const std::size_t have = kept + n;
        std::size_t from = 0;
        for (std::size_t i = 0; i < have; ++i) {
            if (buffer[i] == '\n') {
                if (!onLine(std::string_view(buffer.data() + from, i - from), start))
                    return true;
                start = true;
                from = i + 1;
            }
        }
        if (n == 0) {
            if (from < have)
                onLine(std::string_view(buffer.data() + from, have - from), start);
            return true;
        }
        if (from == 0 && have == buffer.size()) { // a line longer than the buffer
            if (!onLine(std::string_view(buffer.data(), have), start))
                return true;
            start = false;
            kept = 0;
            continue;
        }
        kept = have - from;
        std::memmove(buffer.data(), buffer.data() + from, kept);
    }
}

std::vector<std::string_view> words(std::string_view line, std::size_t most) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size() && out.size() < most) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        const std::size_t begin = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i > begin)
            out.push_back(line.substr(begin, i - begin));
    }
    return out;
}

bool wholeNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Bytes of a PLY scalar type, 0 when unknown.
unsigned plyTypeBytes(std::string_view type) {
    static constexpr std::pair<std::string_view, unsigned> kTypes[] = {
        {"char", 1},   {"int8", 1},    {"uchar", 1},  {"uint8", 1},  {"short", 2}, {"int16", 2},
        {"ushort", 2}, {"uint16", 2},  {"int", 4},    {"int32", 4},  {"uint", 4},  {"uint32", 4},
        {"float", 4},  {"float32", 4}, {"double", 8}, {"float64", 8}};
    for (const auto& [name, bytes] : kTypes)
        if (name == type)
            return bytes;
    return 0;
}

// The nodes of a model as declared: each node's children (shared children
// and instanced nodes included) and what one instance of the node holds
// (vertices of its mesh), before the library expands anything.
struct NodeGraph {
    std::vector<std::vector<std::uint32_t>> children;
    std::vector<std::uint64_t> weight;
    std::vector<std::uint32_t> roots;
    // The first countedRoots roots are the scene's: their expanded trees are
    // what the library builds. The others are walked for depth and cycles.
    std::size_t countedRoots = 0;
};

// Depth, cycles and the size of the expanded tree, by an explicit walk (no
// recursion on the file's depth) with the counts of finished nodes kept.
std::string checkNodeGraph(const NodeGraph& graph) {
    const std::size_t n = graph.children.size();
    enum : std::uint8_t { unseen, onPath, done };
    std::vector<std::uint8_t> state(n, unseen);
    std::vector<std::uint64_t> instances(n, 0), vertices(n, 0);
    struct Frame {
        std::uint32_t node;
        std::size_t next;
    };
    std::vector<Frame> path;
    std::uint64_t totalInstances = 0, totalVertices = 0;
    constexpr std::uint64_t kMaxExpandedVertices = 1ULL << 26;
    for (std::size_t r = 0; r < graph.roots.size(); ++r) {
        const std::uint32_t root = graph.roots[r];
        if (root >= n)
            return "a scene names node " + std::to_string(root) + ", which does not exist";
        if (state[root] != done) {
            path.push_back({root, 0});
            state[root] = onPath;
        }
        while (!path.empty()) {
            Frame& top = path.back();
            const auto& kids = graph.children[top.node];
            if (top.next < kids.size()) {
                const std::uint32_t child = kids[top.next++];
                if (child >= n)
                    return "node " + std::to_string(top.node) + " names child " +
                           std::to_string(child) + ", which does not exist";
                if (state[child] == onPath)
                    return "its nodes form a cycle (node " + std::to_string(child) +
                           " contains itself)";
                if (state[child] == unseen) {
                    if (path.size() >= kMaxNodeDepth)
                        return "its node hierarchy is more than " + std::to_string(kMaxNodeDepth) +
                               " levels deep";
                    state[child] = onPath;
                    path.push_back({child, 0});
                }
                continue;
            }
            std::uint64_t count = 1;
            std::uint64_t held = top.node < graph.weight.size() ? graph.weight[top.node] : 0;
            for (const std::uint32_t child : kids) {
                count = saturatingAdd(count, instances[child]);
                held = saturatingAdd(held, vertices[child]);
            }
            instances[top.node] = count;
            vertices[top.node] = held;
            state[top.node] = done;
            path.pop_back();
        }
        if (r >= graph.countedRoots)
            continue;
        totalInstances = saturatingAdd(totalInstances, instances[root]);
        totalVertices = saturatingAdd(totalVertices, vertices[root]);
        if (totalInstances > kMaxNodeInstances)
            return "its shared nodes expand to more than " + std::to_string(kMaxNodeInstances) +
                   " node instances";
        if (totalVertices > kMaxExpandedVertices)
            return "its shared nodes expand to more than " + std::to_string(kMaxExpandedVertices) +
                   " vertices";
    }
    return {};
}

std::string readWhole(const std::string& path, std::uint64_t limit, bool& tooLarge) {
    tooLarge = false;
    File file(std::fopen(path.c_str(), "rb"));
    std::string text;
    if (!file)
        return text;
    char chunk[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        if (n == 0)
            break;
        if (text.size() + n > limit) {
            tooLarge = true;
            return {};
        }
        text.append(chunk, n);
    }
    return text;
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string precheckPly(const std::string& path, std::uint64_t fileBytes) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return {};
    // The header: lines up to "end_header", at most 1 MiB of them.
    constexpr std::size_t kMaxHeader = 1 << 20;
    bool ended = false;
    std::string line;
    bool binary = false;
    struct Element {
        std::uint64_t count = 0;
        std::uint64_t fixedBytes = 0; // binary: scalars and list counts
        std::uint64_t values = 0;     // ascii: at least one value per property
    };
    std::vector<Element> elements;
    std::uint64_t consumed = 0;
    bool firstLine = true;
    int c = 0;
    while (!ended && consumed < kMaxHeader && (c = std::fgetc(file.get())) != EOF) {
        ++consumed;
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto w = words(line, 8);
        if (firstLine && (w.empty() || w[0] != "ply"))
            return {}; // not a PLY: the library decides
        firstLine = false;
        if (!w.empty()) {
            if (w[0] == "end_header") {
                ended = true;
            } else if (w[0] == "format" && w.size() >= 2) {
                binary = w[1] != "ascii";
            } else if (w[0] == "element") {
                Element e;
                if (w.size() < 3 || !wholeNumber(w[2], e.count))
                    return "its PLY header has an element line without a count";
                elements.push_back(e);
            } else if (w[0] == "property" && !elements.empty()) {
                Element& e = elements.back();
                const bool list = w.size() >= 2 && w[1] == "list";
                const unsigned bytes =
                    w.size() >= (list ? 5u : 3u) ? plyTypeBytes(w[list ? 2 : 1]) : 0;
                if (bytes == 0 || (list && plyTypeBytes(w[3]) == 0))
                    return "its PLY header has a property of an unknown type";
                e.fixedBytes += bytes;
                e.values += 1;
            }
        }
        line.clear();
    }
    if (!ended)
        return "cut short or not a PLY file: its header has no end_header line";
    // What the declared elements take at the least: binary, their scalars and
    // list counts; ascii, one character and one separator per value.
    std::uint64_t least = 0;
    for (const Element& e : elements)
        least = saturatingAdd(least, saturatingMul(e.count, binary ? e.fixedBytes : e.values * 2));
    if (!binary && least > 0)
        least -= 1; // the last value needs no separator
    const std::uint64_t body = fileBytes > consumed ? fileBytes - consumed : 0;
    if (!binary && least <= body) {
        // An ascii element is one line: the file holds at least as many.
        std::uint64_t declared = 0, lines = 0;
        for (const Element& e : elements)
            declared = saturatingAdd(declared, e.count);
        char chunk[1 << 16];
        char last = '\n';
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
            lines += static_cast<std::uint64_t>(std::count(chunk, chunk + n, '\n'));
            last = chunk[n - 1];
        }
        lines += last != '\n' ? 1 : 0;
        if (lines < declared)
            return "cut short: its header declares " + std::to_string(declared) +
                   " elements, one a line, the file holds " + std::to_string(lines) +
                   " lines after the header";
    }
    if (least > body)
        return "cut short: its header declares elements needing at least " + std::to_string(least) +
               " bytes, the file holds " + std::to_string(body) + " after the header";
    return {};
}

std::string precheckObj(const std::string& path) {
    std::uint64_t objects = 0, libraries = 0;
    std::string reason;
    std::uint64_t corners = 0;
    bool inFace = false;
    eachLine(path, [&](std::string_view line, bool start) {
        if (start) {
            inFace = false;
            corners = 0;
            std::size_t i = 0;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            line.remove_prefix(i);
            const auto keyword = line.substr(0, std::min(line.find_first_of(" \t"), line.size()));
            if (keyword == "o" || keyword == "g") {
                if (++objects > kMaxModelObjects) {
                    reason = "holds more than " + std::to_string(kMaxModelObjects) +
                             " objects and groups, more than the import takes";
                    return false;
                }
            } else if (keyword == "mtllib") {
                if (++libraries > kMaxMaterialLibraries) {
                    reason = "names material libraries more than " +
                             std::to_string(kMaxMaterialLibraries) + " times";
                    return false;
                }
            } else if (keyword == "f" || keyword == "l" || keyword == "p") {
                inFace = true;
                line.remove_prefix(keyword.size());
            }
        }
        if (inFace) {
            // Corners are the words of the line (a piece of a long line may
            // split one word in two: that only counts one more).
            bool inWord = false;
            for (const char ch : line) {
                const bool space = ch == ' ' || ch == '\t' || ch == '\r';
                if (!space && !inWord)
                    ++corners;
                inWord = !space;
            }
            if (corners > kMaxFaceCorners) {
                reason = "has a face of more than " + std::to_string(kMaxFaceCorners) + " corners";
                return false;
            }
        }
        return true;
    });
    return reason;
}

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

// The value of attribute `name` in the text of a tag, empty when absent.
std::string attribute(const std::string& tag, const char* name) {
    for (std::size_t at = tag.find(name); at != std::string::npos; at = tag.find(name, at + 1)) {
        const std::size_t end = at + std::strlen(name);
        if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1])) ||
            end + 1 >= tag.size() || tag[end] != '=' ||
            (tag[end + 1] != '"' && tag[end + 1] != '\''))
            continue;
        const auto close = tag.find(tag[end + 1], end + 2);
        return close == std::string::npos ? std::string() : tag.substr(end + 2, close - end - 2);
    }
    return {};
}

// A streaming scan of an XML document's tags, byte by byte from `next` (EOF
// at the end): onTag(name, closing, selfClosing, text of the tag) for each
// element tag; comments, CDATA and processing instructions are skipped.
// onTag returns false to stop.
void scanTags(const std::function<int()>& next,
              const std::function<bool(std::string_view, bool, bool, const std::string&)>& onTag) {
    std::string tag;
    int c = 0;
    while ((c = next()) != EOF) {
        if (c != '<')
            continue;
        tag.clear();
        // Up to the closing '>' (comments up to "-->", CDATA up to "]]>").
        while ((c = next()) != EOF) {
            tag.push_back(static_cast<char>(c));
            if (tag.size() == 3 && tag == "!--") {
                int dashes = 0;
                while ((c = next()) != EOF && !(c == '>' && dashes >= 2))
                    dashes = c == '-' ? dashes + 1 : 0;
                tag.clear();
                break;
            }
            if (tag.size() == 8 && tag == "![CDATA[") {
                int brackets = 0;
                while ((c = next()) != EOF && !(c == '>' && brackets >= 2))
                    brackets = c == ']' ? brackets + 1 : 0;
                tag.clear();
                break;
            }
            if (c == '>')
                break;
            if (tag.size() > 65536) // an attribute this long names nothing here
                tag.resize(0);
        }
        if (tag.empty() || tag[0] == '?' || tag[0] == '!')
            continue;
        const bool closing = tag[0] == '/';
        const bool selfClosing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
        const std::size_t nameStart = closing ? 1 : 0;
        std::size_t nameEnd = nameStart;
        while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) &&
               tag[nameEnd] != '/' && tag[nameEnd] != '>')
            ++nameEnd;
        if (!onTag(std::string_view(tag.data() + nameStart, nameEnd - nameStart), closing,
                   selfClosing, tag))
            return;
    }
}

// Nodes by id: `ids[i]` names node i; each (node, id) pair of `links`
// becomes an edge from node to the node of that id.
void linkById(NodeGraph& graph, const std::vector<std::string>& ids,
              const std::vector<std::pair<std::uint32_t, std::string>>& links) {
    std::vector<std::pair<std::string, std::uint32_t>> byId;
    byId.reserve(ids.size());
    for (std::uint32_t i = 0; i < ids.size(); ++i)
        if (!ids[i].empty())
            byId.emplace_back(ids[i], i);
    std::sort(byId.begin(), byId.end());
    for (const auto& [node, id] : links) {
        const auto it = std::lower_bound(byId.begin(), byId.end(), std::make_pair(id, 0u));
        if (it != byId.end() && it->first == id)
            graph.children[node].push_back(it->second);
    }
}

std::string precheckCollada(const std::string& path) {
    // <node> nesting (children), each node's id and its <instance_node
    // url="#id">, and the nodes of the visual scenes (roots).
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return {};
    NodeGraph graph;
    std::vector<std::string> ids;
    std::vector<std::pair<std::uint32_t, std::string>> instances; // node -> id
    std::vector<std::uint32_t> open;                              // nodes being read
    int sceneDepth = 0;                                           // inside <visual_scene>
    std::string reason;
    scanTags([&] { return std::fgetc(file.get()); },
             [&](std::string_view name, bool closing, bool selfClosing, const std::string& tag) {
                 if (name == "visual_scene") {
                     if (closing)
                         sceneDepth = std::max(0, sceneDepth - 1);
                     else if (!selfClosing)
                         ++sceneDepth;
                 } else if (name == "node") {
                     if (closing) {
                         if (!open.empty())
                             open.pop_back();
                         return true;
                     }
                     const auto index = static_cast<std::uint32_t>(graph.children.size());
                     if (index >= kMaxNodeInstances) {
                         reason = "holds more than " + std::to_string(kMaxNodeInstances) + " nodes";
                         return false;
                     }
                     graph.children.emplace_back();
                     ids.push_back(attribute(tag, "id"));
                     if (!open.empty())
                         graph.children[open.back()].push_back(index);
                     else if (sceneDepth > 0)
                         graph.roots.push_back(index);
                     if (!selfClosing) {
                         if (open.size() >= kMaxNodeDepth) {
                             reason = "its node hierarchy is more than " +
                                      std::to_string(kMaxNodeDepth) + " levels deep";
                             return false;
                         }
                         open.push_back(index);
                     }
                 } else if (name == "instance_node" && !closing && !open.empty()) {
                     const std::string url = attribute(tag, "url");
                     if (!url.empty() && url[0] == '#')
                         instances.emplace_back(open.back(), url.substr(1));
                 }
                 return true;
             });
    if (!reason.empty())
        return reason;
    linkById(graph, ids, instances);
    graph.countedRoots = graph.roots.size();
    for (std::uint32_t i = 0; i < graph.children.size(); ++i)
        graph.roots.push_back(i);
    return checkNodeGraph(graph);
}

// A 3MF package (a zip): the objects of each model part, their components
// (objects placed inside objects) and the build's items (roots).
std::string precheck3mf(const std::string& path) {
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr)
        return {}; // the library reports what is wrong with the package
    std::string reason;
    constexpr std::uint64_t kMaxPartBytes = 1ULL << 30;
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK && reason.empty();
         at = unzGoToNextFile(zip)) {
        char name[1024] = {};
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            break;
        const std::string part = name;
        if (part.size() < 6 || modelExtension(part) != "model")
            continue;
        if (info.uncompressed_size > kMaxPartBytes) {
            reason = "its part " + part + " is larger than " + std::to_string(kMaxPartBytes >> 20) +
                     " MiB";
            break;
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            continue;
        std::vector<char> chunk(1 << 16);
        std::size_t have = 0, pos = 0;
        std::uint64_t total = 0;
        auto next = [&]() -> int {
            if (pos == have) {
                const int n =
                    unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
                total += n > 0 ? static_cast<std::uint64_t>(n) : 0;
                if (n <= 0 || total > kMaxPartBytes)
                    return EOF;
                have = static_cast<std::size_t>(n);
                pos = 0;
            }
            return static_cast<unsigned char>(chunk[pos++]);
        };
        NodeGraph graph;
        std::vector<std::string> ids;
        std::vector<std::pair<std::uint32_t, std::string>> components;
        std::vector<std::string> items;
        std::optional<std::uint32_t> object;
        scanTags(next, [&](std::string_view tagName, bool closing, bool selfClosing,
                           const std::string& tag) {
            const auto colon = tagName.rfind(':');
            const std::string_view local =
                colon == std::string_view::npos ? tagName : tagName.substr(colon + 1);
            if (local == "object") {
                if (closing || selfClosing) {
                    object.reset();
                    if (closing)
                        return true;
                }
                if (graph.children.size() >= kMaxNodeInstances) {
                    reason = "holds more than " + std::to_string(kMaxNodeInstances) + " objects";
                    return false;
                }
                ids.push_back(attribute(tag, "id"));
                graph.children.emplace_back();
                if (!selfClosing)
                    object = static_cast<std::uint32_t>(graph.children.size() - 1);
            } else if (local == "component" && !closing && object) {
                components.emplace_back(*object, attribute(tag, "objectid"));
            } else if (local == "item" && !closing) {
                items.push_back(attribute(tag, "objectid"));
            }
            return true;
        });
        unzCloseCurrentFile(zip);
        if (!reason.empty())
            break;
        linkById(graph, ids, components);
        // The build's items are the roots: they stand as one node naming them.
        graph.children.emplace_back();
        ids.emplace_back();
        std::vector<std::pair<std::uint32_t, std::string>> build;
        for (const std::string& item : items)
            build.emplace_back(static_cast<std::uint32_t>(graph.children.size() - 1), item);
        linkById(graph, ids, build);
        graph.roots.push_back(static_cast<std::uint32_t>(graph.children.size() - 1));
        graph.countedRoots = 1;
        for (std::uint32_t i = 0; i + 1 < graph.children.size(); ++i)
            graph.roots.push_back(i);
        reason = checkNodeGraph(graph);
    }
    unzClose(zip);
    return reason;
}

} // namespace

std::string precheckModel(const std::string& modelPath) {
    struct stat st {};
    if (::stat(modelPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {}; // the import's own checks name it
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A file of gigabytes of holes: no model is stored that way, and the
    // library would decode every zero of it.
    const auto stored = static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (size >= (64ULL << 20) && stored < size / 16)
        return "a sparse file: " + std::to_string(size - std::min(size, stored)) + " of its " +
               std::to_string(size) + " bytes are holes";
    const std::string ext = modelExtension(modelPath);
    char head[4] = {};
    if (File f{std::fopen(modelPath.c_str(), "rb")}; f)
        if (std::fread(head, 1, sizeof head, f.get()) != sizeof head)
            std::memset(head, 0, sizeof head);
    if (ext == "ply" || std::memcmp(head, "ply", 3) == 0)
        return precheckPly(modelPath, size);
    if (ext == "obj")
        return precheckObj(modelPath);
    if (ext == "gltf" || ext == "glb" || std::memcmp(head, "glTF", 4) == 0)
        return precheckGltf(modelPath, std::memcmp(head, "glTF", 4) == 0);
    if (ext == "dae" || ext == "xml")
        return precheckCollada(modelPath);
    if (ext == "3mf")
        return precheck3mf(modelPath);
    return {};
}
