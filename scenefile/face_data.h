// The face words of a mesh record: faces, each a corner count followed by that
// many vertex indices, the list ended by a count of 0. The one walk over them
// (forEachFace) and what the reader, the viewer's load, the tools and the
// writers build on it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "scenefile/scene_format.h"

// Calls face(const std::uint32_t* corners, std::uint32_t n, std::uint64_t at)
// for each complete face of the `count` words, in order (`at` is the index of
// its count word), until the terminating 0 or the end of the words. Returns
// the index where the walk stopped: the terminator's, `count` at a clean end,
// or that of a face whose corners run past the words. A face callback that
// returns bool stops the walk when it returns false.
template <class Face>
std::uint64_t forEachFace(const std::uint32_t* words, std::int32_t count, Face&& face) {
    const std::uint64_t m = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    std::uint64_t i = 0;
    while (i < m) {
        const std::uint64_t n = words[i];
        if (n == 0 || n > m - i - 1)
            return i;
        if constexpr (std::is_same_v<decltype(face(words + i + 1, std::uint32_t{}, i)), bool>) {
            if (!face(words + i + 1, static_cast<std::uint32_t>(n), i))
                return i;
        } else {
            face(words + i + 1, static_cast<std::uint32_t>(n), i);
        }
        i += n + 1;
    }
    return i;
}

struct FaceDataSummary {
    std::uint32_t faces = 0;    // complete faces before the end or the terminating 0
    bool terminated = false;    // a count of 0 ends the list within the words
    std::uint32_t maxIndex = 0; // largest vertex index of the complete faces
    std::int32_t wordsUsed = 0; // words of the complete faces plus the terminator
};
FaceDataSummary summarizeFaceData(const std::uint32_t* words, std::int32_t count);

// Whether the engine's AddFaces takes the face data whole: every face's
// corners within the `count` words, every corner below vertexCount (words
// after a terminating 0 are not looked at). Else false with `error` naming the
// word at fault, its file offset counted from `at` (the offset of word 0).
bool checkFaceData(const std::uint32_t* words, std::int32_t count, std::int32_t vertexCount,
                   std::uint64_t at, SceneReadError& error);

// Appends one face (its corner count, then its indices) / the terminating 0.
void addFace(std::vector<std::uint32_t>& faceData, std::initializer_list<std::uint32_t> indices);
void endFaces(std::vector<std::uint32_t>& faceData);
