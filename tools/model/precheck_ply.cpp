// A PLY file's declared elements against its size, before the library reads it.
#include "tools/model/precheck_detail.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace precheck {

namespace {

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

} // namespace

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

} // namespace precheck
