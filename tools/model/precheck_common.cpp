// The helpers the format checks share (precheck_detail.h).
#include "tools/model/precheck_detail.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace precheck {

// Calls onLine for each line of the file (without its end), in one pass with
// a fixed buffer; a line longer than the buffer is handed over in pieces, the
// first piece flagged as a line start. onLine returns false to stop.
bool eachLine(const std::string& path,
              const std::function<bool(std::string_view line, bool start)>& onLine) {
    // Returns false only when the file cannot be opened. A stop asked for by onLine still returns
    // true.
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    // The front of the buffer holds the unfinished line carried over from the last read (kept
    // bytes), and new reads land after it.
    std::vector<char> buffer(1 << 20);
    std::size_t kept = 0;
    bool start = true;
    for (;;) {
        const std::size_t n = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file.get());
        const std::size_t have = kept + n;
        std::size_t from = 0;
        for (std::size_t i = 0; i < have; ++i) {
            if (buffer[i] == '\n') {
                // The '\n' is excluded, but a '\r' from a CRLF ending stays in the line.
                if (!onLine(std::string_view(buffer.data() + from, i - from), start))
                    return true;
                start = true;
                from = i + 1;
            }
        }
        // fread returns 0 at end of file or on a read error. The last line has no '\n', so it is
        // handed over here, and its stop request no longer matters.
        if (n == 0) {
            if (from < have)
                onLine(std::string_view(buffer.data() + from, have - from), start);
            return true;
        }
        // Example: a 2.5 MiB line comes as a 1 MiB piece flagged start, then a 1 MiB piece and the
        // rest up to its '\n', both flagged not start.
        if (from == 0 && have == buffer.size()) { // a line longer than the buffer
            if (!onLine(std::string_view(buffer.data(), have), start))
                return true;
            start = false;
            kept = 0;
            continue;
        }
        // Moves the unfinished tail to the front so the next read continues it.
        kept = have - from;
        std::memmove(buffer.data(), buffer.data() + from, kept);
    }
}

// Words past `most` are never looked at. A blank line, or most == 0, gives no words.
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
    // Any 19-digit number is below 10^19, which fits in 64 bits, so the loop cannot overflow. A
    // 20-digit number is refused even when it would fit. Leading zeros are accepted.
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

// Clamping at UINT64_MAX keeps huge counts above every limit instead of wrapping to small ones.
std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Depth, cycles and the size of the expanded tree, by an explicit walk (no
// recursion on the file's depth) with the counts of finished nodes kept.
std::string checkNodeGraph(const NodeGraph& graph) {
    const std::size_t n = graph.children.size();
    // onPath marks the nodes on the current walk from the root. Meeting one again means a cycle;
    // done nodes already have their counts.
    enum : std::uint8_t { unseen, onPath, done };
    std::vector<std::uint8_t> state(n, unseen);
    // instances[i] is the number of nodes in i's expanded subtree, i included. vertices[i] is the
    // weight summed over that subtree.
    std::vector<std::uint64_t> instances(n, 0), vertices(n, 0);
    struct Frame {
        std::uint32_t node;
        std::size_t next;
    };
    std::vector<Frame> path;
    std::uint64_t totalInstances = 0, totalVertices = 0;
    // 2^26 = 67,108,864 vertices.
    constexpr std::uint64_t kMaxExpandedVertices = 1ULL << 26;
    for (std::size_t r = 0; r < graph.roots.size(); ++r) {
        const std::uint32_t root = graph.roots[r];
        if (root >= n)
            return "a scene names node " + std::to_string(root) + ", which does not exist";
        // A root already finished is not walked again, but it is still added to the totals below,
        // so a root listed twice counts twice.
        if (state[root] != done) {
            path.push_back({root, 0});
            state[root] = onPath;
        }
        while (!path.empty()) {
            // top is taken again on each pass because path.push_back can reallocate the vector.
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
                // A done child is shared and not walked again. Its stored counts are reused when
                // the parent finishes, so the walk stays linear in the declared graph.
                if (state[child] == unseen) {
                    if (path.size() >= kMaxNodeDepth)
                        return "its node hierarchy is more than " + std::to_string(kMaxNodeDepth) +
                               " levels deep";
                    state[child] = onPath;
                    path.push_back({child, 0});
                }
                continue;
            }
            // Example: node A whose children are B and B, where B has weight 100 and no children,
            // gets instances 1 + 1 + 1 = 3 and vertices weight[A] + 200.
            std::uint64_t count = 1;
            // weight may be shorter than children; nodes past its end hold nothing.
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
        // The limits are checked after each counted root, so the check stops at the first root
        // that pushes a total over.
        if (totalInstances > kMaxNodeInstances)
            return "its shared nodes expand to more than " + std::to_string(kMaxNodeInstances) +
                   " node instances";
        if (totalVertices > kMaxExpandedVertices)
            return "its shared nodes expand to more than " + std::to_string(kMaxExpandedVertices) +
                   " vertices";
    }
    return {};
}

// The result is empty for a missing file, an empty file and a file that is too large; only
// tooLarge tells these apart. A read error ends reading like end of file.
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
        // Checked before appending, so text never exceeds limit. A file of exactly limit bytes is
        // read.
        if (text.size() + n > limit) {
            tooLarge = true;
            return {};
        }
        text.append(chunk, n);
    }
    return text;
}

// Reads four bytes little-endian: 01 02 03 04 gives 0x04030201. p must point at four readable
// bytes.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The value of attribute `name` in the text of a tag, empty when absent.
std::string attribute(const std::string& tag, const char* name) {
    // Example: in `node sid='b' id="a"`, the "id" inside "sid" follows 's' and is skipped. The "
    // id" that follows a blank gives "a". The name must follow a blank and be followed directly by
    // '=' and a quote. The value is returned as written, with no entity decoding.
    for (std::size_t at = tag.find(name); at != std::string::npos; at = tag.find(name, at + 1)) {
        const std::size_t end = at + std::strlen(name);
        // The end + 1 < size test keeps tag[end + 1] in range.
        if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1])) ||
            end + 1 >= tag.size() || tag[end] != '=' ||
            (tag[end + 1] != '"' && tag[end + 1] != '\''))
            continue;
        const auto close = tag.find(tag[end + 1], end + 2);
        // The value runs to the next quote of the same kind; an unclosed value gives "".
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
    // Text between tags is skipped byte by byte.
    while ((c = next()) != EOF) {
        if (c != '<')
            continue;
        tag.clear();
        // Up to the closing '>' (comments up to "-->", CDATA up to "]]>").
        while ((c = next()) != EOF) {
            tag.push_back(static_cast<char>(c));
            if (tag.size() == 3 && tag == "!--") {
                int dashes = 0;
                // Ends at a '>' right after two or more '-'. Any other byte resets the count.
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
            // The '>' is kept as the tag's last byte, which the self-closing test below relies on.
            if (c == '>')
                break;
            // Clearing bounds the held text. After a clear, only the bytes read since then reach
            // onTag.
            if (tag.size() > 65536) // an attribute this long names nothing here
                tag.resize(0);
        }
        // Comments and CDATA leave the tag empty. '?' (processing instructions) and '!'
        // (declarations) are skipped.
        if (tag.empty() || tag[0] == '?' || tag[0] == '!')
            continue;
        const bool closing = tag[0] == '/';
        const bool selfClosing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
        const std::size_t nameStart = closing ? 1 : 0;
        std::size_t nameEnd = nameStart;
        while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) &&
               tag[nameEnd] != '/' && tag[nameEnd] != '>')
            ++nameEnd;
        // The name views `tag`, so it is valid only during the call.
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
    // Nodes with an empty id cannot be linked to.
    for (std::uint32_t i = 0; i < ids.size(); ++i)
        if (!ids[i].empty())
            byId.emplace_back(ids[i], i);
    std::sort(byId.begin(), byId.end());
    for (const auto& [node, id] : links) {
        // Pairs sort by id, then by node. With duplicate ids, lower_bound with 0 finds the
        // lowest-numbered node of that id.
        const auto it = std::lower_bound(byId.begin(), byId.end(), std::make_pair(id, 0u));
        // A link to an unknown id is dropped. Each linking node must be below
        // graph.children.size().
        if (it != byId.end() && it->first == id)
            graph.children[node].push_back(it->second);
    }
}

} // namespace precheck
