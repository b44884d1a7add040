// An OBJ file's counts (objects, face corners, material libraries) and the files it names,
// before the library reads it.
#include "tools/model/precheck_detail.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace precheck {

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

} // namespace precheck
