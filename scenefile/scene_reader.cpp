/*
 * Reads a scene file step by step through one fixed read buffer. fill tops the buffer up with read
 * calls, first moving unread bytes to its front. consume advances the buffer position and the file
 * offset together, so offset always names the file position of buffer[bufferPos]. Fields, vertex
 * records and face words are copied or converted straight out of the buffer. Every fault goes
 * through fail, which records offset and message and sets failed; the public steps check failed
 * first, so after one fault each later step returns malformed without reading.
 */
#include "scenefile/scene_reader.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that a 100 MB file costs a few hundred system calls, small
// enough to stay in the cache while its bytes are converted.
constexpr std::size_t kBufferSize = 256 * 1024;

// Assembles the word as little-endian whatever the host order; memcpy avoids an unaligned load
// from the byte buffer.
std::uint32_t loadU32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

using scene_reader_detail::loadF64;

// Returns malformed so callers can return its result directly; failed stays set until
// openSceneFile resets it.
SceneRead fail(SceneReader& r, std::uint64_t offset, std::string message) {
    r.failed = true;
    r.error.offset = offset;
    r.error.message = std::move(message);
    return SceneRead::malformed;
}

// Makes at least `want` (<= kBufferSize) unread bytes available in the buffer
// if the file has them. Returns the number available (less than `want` only at
// the end of the file or on a read error, which sets r.error and r.failed).
std::size_t fill(SceneReader& r, std::size_t want) {
    std::size_t have = r.bufferEnd - r.bufferPos;
    if (have >= want || r.endOfFile)
        return have;
    // Moves the unread tail to the front so want bytes fit contiguously; with want <= kBufferSize
    // the loop below always has room.
    if (r.bufferPos != 0) {
        std::memmove(r.buffer.get(), r.buffer.get() + r.bufferPos, have);
        r.bufferPos = 0;
        r.bufferEnd = have;
    }
    while (r.bufferEnd < want) {
        // Asks for all free space, not just want, so later fields come from the buffer without
        // further calls; EINTR just retries.
        const ssize_t got = ::read(r.fd, r.buffer.get() + r.bufferEnd, kBufferSize - r.bufferEnd);
        if (got > 0) {
            r.bufferEnd += static_cast<std::size_t>(got);
        } else if (got == 0) {
            // endOfFile is sticky: later fills return only what is already buffered.
            r.endOfFile = true;
            break;
        } else if (errno != EINTR) {
            // errno is saved before building the message; the offset reported is that of the first
            // byte not yet in the buffer.
            const int err = errno;
            fail(r, r.offset + (r.bufferEnd - r.bufferPos),
                 std::string("read error: ") + std::strerror(err));
            break;
        }
    }
    return r.bufferEnd - r.bufferPos;
}

void consume(SceneReader& r, std::size_t n) {
    r.bufferPos += n;
    r.offset += n;
}

// Reads one fixed-size field (n <= kBufferSize). On a short file returns
// malformed with "<what> cut short by the end of the file".
SceneRead readField(SceneReader& r, unsigned char* out, std::size_t n, std::string_view what) {
    const std::size_t have = fill(r, n);
    // A read error was already recorded by fill, so no second message overwrites it.
    if (r.failed)
        return SceneRead::malformed;
    if (have < n) {
        // The offset is where the field begins; e.g. a 100-byte file gives "scene header cut short
        // by the end of the file (100 of 140 bytes)" at offset 0.
        return fail(r, r.offset,
                    std::string(what) + " cut short by the end of the file (" +
                        std::to_string(have) + " of " + std::to_string(n) + " bytes)");
    }
    std::memcpy(out, r.buffer.get() + r.bufferPos, n);
    consume(r, n);
    return SceneRead::ok;
}

SceneRead readI32(SceneReader& r, std::int32_t& v, std::string_view what) {
    unsigned char b[4];
    const SceneRead s = readField(r, b, sizeof b, what);
    if (s == SceneRead::ok)
        v = static_cast<std::int32_t>(loadU32(b));
    return s;
}

// Checks a count from the file before anything is stored.
SceneRead checkCount(SceneReader& r, std::uint64_t at, std::int32_t value, std::int32_t limit,
                     std::string_view what, std::string_view limitReason) {
    if (value < 0)
        return fail(r, at, std::string(what) + " " + std::to_string(value) + " is negative");
    // limitReason is appended as is, so callers begin it with a space.
    if (value > limit) {
        return fail(r, at,
                    std::string(what) + " " + std::to_string(value) + " exceeds " +
                        std::to_string(limit) + std::string(limitReason));
    }
    return SceneRead::ok;
}

// Counts one more mesh record, refusing the one past the limit.
SceneRead countMesh(SceneReader& r, std::uint64_t at) {
    // Pre-increment counts this record, so with the limit 262144 the 262145th record is refused at
    // its own offset.
    if (!meshCountAllowed(++r.meshesRead)) {
        return fail(
            r, at, "more than " + std::to_string(kMaxSceneMeshes) + " meshes (the viewer's limit)");
    }
    return SceneRead::ok;
}

} // namespace

SceneReader::~SceneReader() {
    closeSceneFile(*this);
}

bool openSceneFile(SceneReader& reader, const char* path) {
    // Closes any earlier file and resets every field so one reader can be reused; the buffer is
    // kept and allocated only the first time.
    closeSceneFile(reader);
    reader.fileSize = 0;
    reader.offset = 0;
    reader.bufferPos = 0;
    reader.bufferEnd = 0;
    reader.endOfFile = false;
    reader.failed = false;
    reader.meshesRead = 0;
    reader.error = {};
    auto refuse = [&](std::string message) {
        reader.failed = true;
        reader.error.offset = 0;
        reader.error.message = std::move(message);
        return false;
    };
    // Non-blocking so that opening a FIFO cannot wait for a writer; the mode
    // does not matter for the regular files that get past the check below.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse(std::string("cannot open: ") + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // errno is saved because close may change it.
        const int err = errno;
        ::close(fd);
        return refuse(std::string("cannot open: ") + std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(S_ISDIR(st.st_mode) ? "cannot open: is a directory"
                                          : "cannot open: not a regular file");
    }
    if (!reader.buffer)
        reader.buffer = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
    reader.fd = fd;
    reader.fileSize = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void closeSceneFile(SceneReader& reader) {
    if (reader.fd >= 0) {
        ::close(reader.fd);
        reader.fd = -1;
    }
}

SceneRead readSceneHeader(SceneReader& r, SceneHeader& header) {
    if (r.failed)
        return SceneRead::malformed;
    unsigned char h[kSceneHeaderSize];
    // The whole header lands in a local buffer before any field of header is written.
    if (readField(r, h, sizeof h, "scene header") != SceneRead::ok)
        return SceneRead::malformed;
    auto f = [&](std::size_t at) { return loadF64(h + at); };
    // x is negated as it is read; y and z are kept.
    auto point = [&](std::size_t at) { return Vec3d{-f(at), f(at + 8), f(at + 16)}; };
    header.eye = point(kHeaderEye);
    header.target = point(kHeaderTarget);
    header.lightPos = point(kHeaderLightPos);
    header.lightTarget = point(kHeaderLightTarget);
    header.ambientLevel = f(kHeaderAmbientLevel);
    header.directionalLevel = f(kHeaderDirectionalLevel);
    header.pointLevel = f(kHeaderPointLevel);
    header.spotLevel = f(kHeaderSpotLevel);
    header.moveStep = f(kHeaderMoveStep);
    header.renderMode = static_cast<std::int32_t>(loadU32(h + kHeaderRenderMode));
    return SceneRead::ok;
}

SceneRead readTexturedMeshCount(SceneReader& r, std::uint32_t& count) {
    if (r.failed)
        return SceneRead::malformed;
    unsigned char b[4];
    if (readField(r, b, sizeof b, "texturedMeshCount") != SceneRead::ok)
        return SceneRead::malformed;
    count = loadU32(b);
    return SceneRead::ok;
}

SceneRead readTextureName(SceneReader& r, char (&textureName)[kTextureNameSize]) {
    if (r.failed)
        return SceneRead::malformed;
    const std::uint64_t at = r.offset;
    unsigned char b[kTextureNameSize];
    // Asking for one byte first tells a file that ends where the record is due apart from one
    // whose name is cut short.
    if (fill(r, 1) == 0) {
        if (r.failed)
            return SceneRead::malformed;
        return fail(r, at,
                    "file ends where a textured mesh record is due "
                    "(texturedMeshCount larger than the records present)");
    }
    // The mesh limit is checked before the name is read, so a refused record is reported at its
    // first byte.
    if (countMesh(r, at) != SceneRead::ok)
        return SceneRead::malformed;
    if (readField(r, b, sizeof b, "textureName") != SceneRead::ok)
        return SceneRead::malformed;
    // The name is copied out only when valid, so textureName is unchanged on any refusal.
    if (std::memchr(b, 0, sizeof b) == nullptr)
        return fail(r, at, "textureName has no NUL in its 101 bytes");
    std::memcpy(textureName, b, sizeof b);
    return SceneRead::ok;
}

namespace scene_reader_detail {

SceneRead readVertexCount(SceneReader& r, MeshKind kind, std::int32_t& n) {
    // Captured before the read so both count errors point at the count's first byte.
    const std::uint64_t at = r.offset;
    if (readI32(r, n, "vertexCount") != SceneRead::ok ||
        checkCount(r, at, n, kMeshTableCapacity, "vertexCount", " (vertex table capacity)") !=
            SceneRead::ok)
        return SceneRead::malformed;
    // checkCount has already bounded n by the table capacity, so this refuses only textured meshes
    // above 299996 vertices; e.g. 299997 is refused for a textured mesh but accepted for a
    // coloured one.
    if (!vertexCountAllowed(kind, n)) {
        return fail(r, at,
                    "vertexCount " + std::to_string(n) + " exceeds " +
                        std::to_string(kMaxLargeTexturedVertexCount) +
                        " for a textured mesh (its texture coordinates lie four entries on)");
    }
    return SceneRead::ok;
}

SceneRead readFaceDataCount(SceneReader& r, std::int32_t& m) {
    const std::uint64_t at = r.offset;
    if (readI32(r, m, "faceDataCount") != SceneRead::ok ||
        checkCount(r, at, m, kMeshTableCapacity, "faceDataCount", " (face data table capacity)") !=
            SceneRead::ok)
        return SceneRead::malformed;
    return faceDataCountAllowed(m) ? SceneRead::ok : SceneRead::malformed;
}

SceneRead nextVertices(SceneReader& r, std::int32_t index, std::int32_t count,
                       const unsigned char*& records, std::size_t& got) {
    const std::size_t have = fill(r, kVertexBytes);
    if (r.failed)
        return SceneRead::malformed;
    if (have < kVertexBytes) {
        return fail(r, r.offset,
                    "vertex " + std::to_string(index) + " of " + std::to_string(count) +
                        " cut short by the end of the file");
    }
    // Only whole records count; e.g. 100 buffered bytes give 4 records and leave 4 bytes for the
    // next fill to move to the front. got is capped by the records left, so the field after them
    // is never taken as a vertex.
    const std::size_t inBuffer = have / kVertexBytes;
    const std::size_t left = static_cast<std::size_t>(count - index);
    got = inBuffer < left ? inBuffer : left;
    // records points into the buffer and stays valid only until the next fill, which may move its
    // bytes; the caller converts them before consuming.
    records = r.buffer.get() + r.bufferPos;
    return SceneRead::ok;
}

void consumeVertices(SceneReader& r, std::size_t got) {
    consume(r, got * kVertexBytes);
}

// A count of 0 reads nothing and returns ok; table must have room for count words.
SceneRead readWords(SceneReader& r, std::uint32_t* table, std::int32_t count) {
    std::int32_t j = 0;
    while (j < count) {
        const std::size_t have = fill(r, kWordBytes);
        if (r.failed)
            return SceneRead::malformed;
        if (have < kWordBytes) {
            return fail(r, r.offset,
                        "face data word " + std::to_string(j) + " of " + std::to_string(count) +
                            " cut short by the end of the file");
        }
        const std::size_t inBuffer = have / kWordBytes;
        const std::size_t left = static_cast<std::size_t>(count - j);
        const std::size_t n = inBuffer < left ? inBuffer : left;
        const unsigned char* p = r.buffer.get() + r.bufferPos;
        // On a little-endian host the file bytes already are the words, so a whole batch is copied
        // at once.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(table + j, p, n * kWordBytes);
        } else {
            for (std::size_t k = 0; k < n; ++k)
                table[j + static_cast<std::int32_t>(k)] = loadU32(p + k * kWordBytes);
        }
        consume(r, n * kWordBytes);
        j += static_cast<std::int32_t>(n);
    }
    return SceneRead::ok;
}

} // namespace scene_reader_detail

SceneRead readColourWord(SceneReader& r, std::uint32_t& colourWord) {
    if (r.failed)
        return SceneRead::malformed;
    // Asking for the whole word lets have tell the cases apart: 0 is a clean end of file, 1 to 3 a
    // cut-short record.
    const std::size_t have = fill(r, 4);
    if (r.failed)
        return SceneRead::malformed;
    // The mesh count is not touched at a clean end.
    if (have == 0)
        return SceneRead::end;
    // Counted before the word is read, so with 1 to 3 bytes left a mesh past the limit is reported
    // first.
    if (countMesh(r, r.offset) != SceneRead::ok)
        return SceneRead::malformed;
    unsigned char b[4];
    if (readField(r, b, sizeof b, "colourWord") != SceneRead::ok)
        return SceneRead::malformed;
    colourWord = loadU32(b);
    return SceneRead::ok;
}
