// What the checks of each model format before the library reads (model_precheck.cpp) share:
// reading a file line by line or whole within a limit, words and numbers, saturating counts,
// the declared node graph with its depth, cycle and instance checks, and a streaming scan of
// XML tags. One check per format: precheck_ply.cpp, precheck_obj.cpp, precheck_gltf.cpp,
// precheck_xml.cpp (COLLADA, 3MF).
#pragma once

#include "tools/model/model_precheck.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace precheck {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr)
            std::fclose(f);
    }
};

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

using File = std::unique_ptr<std::FILE, FileCloser>;

// Calls onLine for each line of the file (without its end), in one pass with
// a fixed buffer; a line longer than the buffer is handed over in pieces, the
// first piece flagged as a line start. onLine returns false to stop.
bool eachLine(const std::string& path,
              const std::function<bool(std::string_view line, bool start)>& onLine);

// At most `most` words of a line, split at blanks.
std::vector<std::string_view> words(std::string_view line, std::size_t most);

// A decimal number of digits only; false for anything else or an overflow.
bool wholeNumber(std::string_view text, std::uint64_t& value);

std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b);
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b);

// Depth, cycles and the size of the expanded tree, by an explicit walk (no
// recursion on the file's depth) with the counts of finished nodes kept.
std::string checkNodeGraph(const NodeGraph& graph);

// The whole file when it holds at most `limit` bytes (else tooLarge is set).
std::string readWhole(const std::string& path, std::uint64_t limit, bool& tooLarge);

std::uint32_t le32(const unsigned char* p);

// The value of attribute `name` in the text of a tag, empty when absent.
std::string attribute(const std::string& tag, const char* name);

// A streaming scan of an XML document's tags, byte by byte from `next` (EOF
// at the end): onTag(name, closing, selfClosing, text of the tag) for each
// element tag; comments, CDATA and processing instructions are skipped.
// onTag returns false to stop.
void scanTags(const std::function<int()>& next,
              const std::function<bool(std::string_view, bool, bool, const std::string&)>& onTag);

// Nodes by id: `ids[i]` names node i; each (node, id) pair of `links`
// becomes an edge from node to the node of that id.
void linkById(NodeGraph& graph, const std::vector<std::string>& ids,
              const std::vector<std::pair<std::uint32_t, std::string>>& links);

// The checks of one format: "" when the file may go to the library, else why not.
std::string precheckPly(const std::string& path, std::uint64_t fileBytes);
std::string precheckObj(const std::string& path);
std::string precheckGltf(const std::string& path, bool binary);
std::string precheckCollada(const std::string& path);
std::string precheck3mf(const std::string& path);

} // namespace precheck
