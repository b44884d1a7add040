// Reader of scene files (scene_format.h): incremental, so that a caller can
// use each mesh before the next one is read, into tables the caller owns (the
// viewer's state record, or a tool's own buffers):
//
//   SceneReader reader;
//   if (!openSceneFile(reader, "trans.dat")) fail;
//   readSceneHeader(reader, header);
//   readTexturedMeshCount(reader, count);
//   for each of count: readTextureName(reader, name); readMeshGeometry(reader, textured, tables);
//   while (readColourWord(reader, word) == SceneRead::ok) readMeshGeometry(reader, coloured,
//   tables);
//
// Each step returns ok, end (only readColourWord, when the file ends exactly
// where a colourWord is due) or malformed. A malformed file is refused: the
// reader then holds the byte offset of the fault and a one-line reason, and
// every later step returns malformed too. Nothing is ever written outside the
// tables and buffers, and no size from the file is used to allocate more than
// one record's table capacity. The reader allocates one read buffer at open.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scenefile/face_data.h"
#include "scenefile/scene_format.h"

struct SceneReader {
    int fd = -1;
    std::uint64_t fileSize = 0; // size when opened
    std::uint64_t offset = 0;   // file offset of the next unread byte
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t bufferPos = 0;    // next unread byte in buffer
    std::size_t bufferEnd = 0;    // end of valid bytes in buffer
    bool endOfFile = false;       // a read returned no bytes
    bool failed = false;          // a step returned malformed (sticky)
    std::uint32_t meshesRead = 0; // mesh records begun, up to kMaxSceneMeshes
    SceneReadError error;

    SceneReader() = default;
    SceneReader(const SceneReader&) = delete;
    SceneReader& operator=(const SceneReader&) = delete;
    ~SceneReader();
};

// Opens a scene file read-only. Only regular files are accepted: a
// directory, FIFO or device is refused without blocking. On failure returns
// false with reader.error set (offset 0).
bool openSceneFile(SceneReader& reader, const char* path);

// Closes the file; safe to call more than once (the destructor calls it too).
void closeSceneFile(SceneReader& reader);

// Reads the 140-byte header. All or nothing: a header cut short changes no field.
SceneRead readSceneHeader(SceneReader& reader, SceneHeader& header);

// Reads texturedMeshCount (unsigned).
SceneRead readTexturedMeshCount(SceneReader& reader, std::uint32_t& count);

// Reads the 101-byte textureName of a textured mesh record; refused without
// a NUL in its 101 bytes, or when it would begin mesh kMaxSceneMeshes + 1.
// Bytes after the NUL are kept as read.
SceneRead readTextureName(SceneReader& reader, char (&textureName)[kTextureNameSize]);

// Reads the colourWord of the next coloured mesh. Returns end when the file
// yields no byte at all here, malformed when it yields 1 to 3 bytes or the
// record would be mesh kMaxSceneMeshes + 1.
SceneRead readColourWord(SceneReader& reader, std::uint32_t& colourWord);

// One MeshGeometry into the caller's tables. `Tables` gives room for a record:
//   Vertex* vertices(std::int32_t n);       room for n vertices (x, y, z floats)
//   std::uint32_t* faceData(std::int32_t m); room for m face words
// each called once the count is read and checked (n and m never exceed
// kMeshTableCapacity). Vertices are stored in single precision, (-x, y, z),
// rounded to nearest; face words bit for bit, not interpreted. Counts are
// checked before anything is stored: negative, above the table capacity, or
// (textured mesh of 20 or more vertices) above 299996 is refused.
template <class Tables>
SceneRead readMeshGeometry(SceneReader& reader, MeshKind kind, Tables& tables);

// A tool's tables, which behave as the viewer's do: one record's geometry at a
// time, refilled from entry 0 and never cleared, so entries past a mesh's
// vertices hold what earlier meshes left there (zero where none did; the
// texture coordinates of a large textured mesh read up to four entries past
// its vertices). The buffers grow with the largest record read, up to
// kMeshTableCapacity entries, instead of holding the whole capacity.
class SceneMeshTables {
  public:
    SceneVertex* vertices(std::int32_t n) {
        vertexCount_ = n;
        return room(vertexStore_, vertexRoom_,
                    n + 4 < kMeshTableCapacity ? n + 4 : kMeshTableCapacity);
    }
    std::uint32_t* faceData(std::int32_t m) {
        faceDataCount_ = m;
        return room(faceStore_, faceRoom_, m);
    }
    std::int32_t vertexCount() const { return vertexCount_; }
    std::int32_t faceDataCount() const { return faceDataCount_; }
    const SceneVertex* vertexData() const { return vertexStore_.get(); }
    const std::uint32_t* faceWords() const { return faceStore_.get(); }

  private:
    template <class T>
    static T* room(std::unique_ptr<T[]>& store, std::int32_t& have, std::int32_t want) {
        if (want > have) {
            const std::int32_t grown =
                have > kMeshTableCapacity / 2 ? kMeshTableCapacity : 2 * have;
            const std::int32_t size = want > grown ? want : grown;
            auto bigger = std::make_unique<T[]>(static_cast<std::size_t>(size)); // zero-filled
            std::copy(store.get(), store.get() + have, bigger.get());
            store = std::move(bigger);
            have = size;
        }
        return store.get();
    }
    std::unique_ptr<SceneVertex[]> vertexStore_;
    std::unique_ptr<std::uint32_t[]> faceStore_;
    std::int32_t vertexRoom_ = 0;
    std::int32_t faceRoom_ = 0;
    std::int32_t vertexCount_ = 0;
    std::int32_t faceDataCount_ = 0;
};

// Whole-file walk: reads the header, the count and every mesh, calling
// onMesh(const SceneMeshInfo&) while that mesh's geometry is in the tables.
// Returns ok at a clean end, malformed otherwise (progress says how far it got).
struct SceneMeshInfo {
    MeshKind kind = MeshKind::coloured;
    std::uint64_t offset = 0;          // byte offset of the record
    const char* textureName = nullptr; // textured meshes
    std::uint32_t colourWord = 0;      // coloured meshes
};

struct SceneProgress {
    bool headerRead = false;
    bool countRead = false;
    std::uint32_t texturedMeshCount = 0;
};

template <class Tables, class OnMesh>
SceneRead readSceneMeshes(SceneReader& reader, SceneHeader& header, Tables& tables,
                          SceneProgress& progress, OnMesh&& onMesh);
// The same after the header: the count and every record.
template <class Tables, class OnMesh>
SceneRead readSceneRecords(SceneReader& reader, Tables& tables, SceneProgress& progress,
                           OnMesh&& onMesh);

// ---------------------------------------------------------------------------
// Steps of readMeshGeometry that need no table type.

namespace scene_reader_detail {
// Reads and checks a vertexCount or faceDataCount.
SceneRead readVertexCount(SceneReader& reader, MeshKind kind, std::int32_t& n);
SceneRead readFaceDataCount(SceneReader& reader, std::int32_t& m);
// Makes whole vertex records available: `records` points at `got` (>= 1, at
// most `left`) 24-byte records in the read buffer; consume them with
// consumeVertices. Vertex `index` of `count` names a record cut short.
SceneRead nextVertices(SceneReader& reader, std::int32_t index, std::int32_t count,
                       const unsigned char*& records, std::size_t& got);
void consumeVertices(SceneReader& reader, std::size_t got);
// One record's three coordinates, as stored: (-x, y, z) in single precision.
inline double loadF64(const unsigned char* p) {
    std::uint64_t bits;
    std::memcpy(&bits, p, sizeof bits);
    if constexpr (std::endian::native == std::endian::big)
        bits = __builtin_bswap64(bits);
    return std::bit_cast<double>(bits);
}
inline void vertexOf(const unsigned char* record, float& x, float& y, float& z) {
    x = static_cast<float>(-loadF64(record));
    y = static_cast<float>(loadF64(record + 8));
    z = static_cast<float>(loadF64(record + 16));
}
SceneRead readWords(SceneReader& reader, std::uint32_t* table, std::int32_t count);
} // namespace scene_reader_detail

template <class Tables>
SceneRead readMeshGeometry(SceneReader& reader, MeshKind kind, Tables& tables) {
    namespace d = scene_reader_detail;
    if (reader.failed)
        return SceneRead::malformed;
    std::int32_t n = 0;
    if (d::readVertexCount(reader, kind, n) != SceneRead::ok)
        return SceneRead::malformed;
    auto* vertices = tables.vertices(n);
    for (std::int32_t i = 0; i < n;) {
        const unsigned char* p = nullptr;
        std::size_t got = 0;
        if (d::nextVertices(reader, i, n, p, got) != SceneRead::ok)
            return SceneRead::malformed;
        auto* out = vertices + i;
        for (std::size_t k = 0; k < got; ++k, p += kVertexBytes)
            d::vertexOf(p, out[k].x, out[k].y, out[k].z);
        d::consumeVertices(reader, got);
        i += static_cast<std::int32_t>(got);
    }
    std::int32_t m = 0;
    if (d::readFaceDataCount(reader, m) != SceneRead::ok)
        return SceneRead::malformed;
    return d::readWords(reader, tables.faceData(m), m);
}

template <class Tables, class OnMesh>
SceneRead readSceneMeshes(SceneReader& reader, SceneHeader& header, Tables& tables,
                          SceneProgress& progress, OnMesh&& onMesh) {
    if (readSceneHeader(reader, header) != SceneRead::ok)
        return SceneRead::malformed;
    progress.headerRead = true;
    return readSceneRecords(reader, tables, progress, onMesh);
}

template <class Tables, class OnMesh>
SceneRead readSceneRecords(SceneReader& reader, Tables& tables, SceneProgress& progress,
                           OnMesh&& onMesh) {
    if (readTexturedMeshCount(reader, progress.texturedMeshCount) != SceneRead::ok)
        return SceneRead::malformed;
    progress.countRead = true;
    char name[kTextureNameSize];
    for (std::uint32_t i = 0; i < progress.texturedMeshCount; ++i) {
        SceneMeshInfo info;
        info.kind = MeshKind::textured;
        info.offset = reader.offset;
        info.textureName = name;
        if (readTextureName(reader, name) != SceneRead::ok ||
            readMeshGeometry(reader, MeshKind::textured, tables) != SceneRead::ok)
            return SceneRead::malformed;
        onMesh(static_cast<const SceneMeshInfo&>(info));
    }
    for (;;) {
        SceneMeshInfo info;
        info.kind = MeshKind::coloured;
        info.offset = reader.offset;
        const SceneRead word = readColourWord(reader, info.colourWord);
        if (word == SceneRead::end)
            return SceneRead::ok;
        if (word != SceneRead::ok ||
            readMeshGeometry(reader, MeshKind::coloured, tables) != SceneRead::ok)
            return SceneRead::malformed;
        onMesh(static_cast<const SceneMeshInfo&>(info));
    }
}
