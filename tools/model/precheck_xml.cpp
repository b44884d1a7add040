// The node structure COLLADA and 3MF files declare (depth, cycles, instances), by a streaming scan
// of their XML before the library reads them.
#include "tools/model/precheck_detail.h"

#include "tools/model/model_import.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace precheck {

// Scans the COLLADA XML one byte at a time and builds a NodeGraph from it. An empty result means
// there is nothing to refuse here. The callback returns false only after it has stored a refusal
// in `reason`.
std::string precheckCollada(const std::string& path) {
    // <node> nesting (children), each node's id and its <instance_node
    // url="#id">, and the nodes of the visual scenes (roots).
    File file(std::fopen(path.c_str(), "rb"));
    // A file that cannot be opened is not refused here; the library gets to report it.
    if (!file)
        return {};
    NodeGraph graph;
    std::vector<std::string> ids;
    // Each entry pairs the index of the node holding an <instance_node> with the referenced id,
    // without its '#'. Ids are matched to nodes only after the scan, once every node's id is
    // known.
    std::vector<std::pair<std::uint32_t, std::string>> instances; // node -> id
    // A stack of node indices whose <node> tag is still open. Its back is the parent of the next
    // node, and its size is the current nesting depth.
    std::vector<std::uint32_t> open;                              // nodes being read
    // This counts open <visual_scene> tags and is clamped at 0, so a stray closing tag cannot make
    // it negative.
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
                     // An unmatched </node> arriving when the stack is empty is ignored.
                     if (closing) {
                         if (!open.empty())
                             open.pop_back();
                         return true;
                     }
                     // Nodes are numbered in document order, and ids[index] holds the id of node
                     // `index`.
                     const auto index = static_cast<std::uint32_t>(graph.children.size());
                     if (index >= kMaxNodeInstances) {
                         reason = "holds more than " + std::to_string(kMaxNodeInstances) + " nodes";
                         return false;
                     }
                     graph.children.emplace_back();
                     ids.push_back(attribute(tag, "id"));
                     // A nested node becomes a child of the enclosing node. A top-level node
                     // inside a visual scene becomes a root. Any other top-level node is neither,
                     // and is reached only through instances or the walk over every node.
                     if (!open.empty())
                         graph.children[open.back()].push_back(index);
                     else if (sceneDepth > 0)
                         graph.roots.push_back(index);
                     // A self-closing <node/> cannot contain anything, so it is never pushed and
                     // is not counted against the depth limit.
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
    // Only the scene roots count as roots. Every node is then appended as an extra root, so nodes
    // that no scene reaches are still walked.
    graph.countedRoots = graph.roots.size();
    for (std::uint32_t i = 0; i < graph.children.size(); ++i)
        graph.roots.push_back(i);
    return checkNodeGraph(graph);
}

// A 3MF package (a zip): the objects of each model part, their components
// (objects placed inside objects) and the build's items (roots).
std::string precheck3mf(const std::string& path) {
    // The package is opened with minizip, and each entry is visited in turn. Every model part gets
    // its own graph and its own check.
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr)
        return {}; // the library reports what is wrong with the package
    std::string reason;
    // The size the zip declares for a part is checked first. The reader below also counts the
    // bytes it actually inflates and stops reading once they pass the same limit.
    constexpr std::uint64_t kMaxPartBytes = 1ULL << 30;
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK && reason.empty();
         at = unzGoToNextFile(zip)) {
        // The buffer is zeroed and one byte short of its length is passed, so the name stays
        // terminated even when it is truncated.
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
        // A part that fails to open is skipped, not refused.
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            continue;
        std::vector<char> chunk(1 << 16);
        std::size_t have = 0, pos = 0;
        std::uint64_t total = 0;
        // This feeds scanTags from a 64 KiB buffer, refilling it through unzReadCurrentFile. It
        // returns EOF at the end of the part, on a read error, or past kMaxPartBytes. The unsigned
        // char cast keeps byte 0xFF distinct from EOF.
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
            // The namespace prefix is dropped, so "m:object" and "object" are handled alike.
            const auto colon = tagName.rfind(':');
            const std::string_view local =
                colon == std::string_view::npos ? tagName : tagName.substr(colon + 1);
            // A closing or self-closing <object> ends the current object. A self-closing one is
            // still recorded as an object, but it is never left open to collect components.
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
        // The build node is the only counted root. Each object (i + 1 stops before the build node)
        // is added as an uncounted root so that every object is walked.
        graph.roots.push_back(static_cast<std::uint32_t>(graph.children.size() - 1));
        graph.countedRoots = 1;
        for (std::uint32_t i = 0; i + 1 < graph.children.size(); ++i)
            graph.roots.push_back(i);
        reason = checkNodeGraph(graph);
    }
    // Reached after every break as well, so the package opened above is always closed.
    unzClose(zip);
    return reason;
}

} // namespace precheck
