/*
 * Reads and writes face lists: 32-bit words in which each face is its corner count followed by
 * that many vertex indices, and a zero word ends the list, as addFace and endFaces write them.
 * Both readers walk the words with forEachFace, whose callback gets a face's corners, their count
 * and the index of the count word, and which returns the word index where it stopped. The summary
 * collects faces, the largest index and words used; the check reports the first bad word with its
 * byte offset.
 */
#include "scenefile/face_data.h"

#include <string>

FaceDataSummary summarizeFaceData(const std::uint32_t* words, std::int32_t count) {
    FaceDataSummary s;
    const std::uint64_t stop = forEachFace(
        words, count, [&](const std::uint32_t* corners, std::uint32_t n, std::uint64_t) {
            for (std::uint32_t k = 0; k < n; ++k)
                s.maxIndex = corners[k] > s.maxIndex ? corners[k] : s.maxIndex;
            ++s.faces;
        });
    // Terminated only when the walk stops on a zero word inside the record: if {3, 0, 1, 2, 0}
    // stops at word 4, wordsUsed is 5.
    s.terminated = count > 0 && stop < static_cast<std::uint64_t>(count) && words[stop] == 0;
    s.wordsUsed = static_cast<std::int32_t>(stop + (s.terminated ? 1 : 0));
    return s;
}

bool checkFaceData(const std::uint32_t* words, std::int32_t count, std::int32_t vertexCount,
                   std::uint64_t at, SceneReadError& error) {
    const std::uint64_t m = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    const std::uint64_t vertices = vertexCount > 0 ? static_cast<std::uint64_t>(vertexCount) : 0;
    const auto refuse = [&](std::uint64_t word, std::string message) {
        // Offsets are bytes from at: word 3 at 100 is 112.
        error.offset = at + 4 * word;
        error.message = "face data word " + std::to_string(word) + ": " + std::move(message);
        return false;
    };
    bool inRange = true;
    const std::uint64_t stop = forEachFace(
        words, count, [&](const std::uint32_t* corners, std::uint32_t n, std::uint64_t i) {
            for (std::uint32_t k = 0; k < n; ++k) {
                if (corners[k] >= vertices) {
                    inRange = refuse(i + 1 + k, "vertex index " + std::to_string(corners[k]) +
                                                    " out of range (the mesh has " +
                                                    std::to_string(vertices) + " vertices)");
                    return false;
                }
            }
            return true;
        });
    if (!inRange)
        return false;
    // A count that runs past the record: {4, 0, 1} with count 3 gives "a face of 4 corners, but
    // only 2 words follow".
    if (stop < m && words[stop] != 0) {
        return refuse(stop, "a face of " + std::to_string(words[stop]) + " corners, but only " +
                                std::to_string(m - stop - 1) + " words follow in the record");
    }
    return true;
}

// An empty list writes a lone 0, the word endFaces writes.
void addFace(std::vector<std::uint32_t>& faceData, std::initializer_list<std::uint32_t> indices) {
    faceData.push_back(static_cast<std::uint32_t>(indices.size()));
    faceData.insert(faceData.end(), indices.begin(), indices.end());
}

void endFaces(std::vector<std::uint32_t>& faceData) {
    faceData.push_back(0);
}
