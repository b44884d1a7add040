#include "tools/scenetool/png_file.h"

#include <libdeflate.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <sys/stat.h>

namespace {

// The picture's rows as PNG stores them go through libdeflate (about three times as fast as
// zlib's fastest level, and the file comes out smaller); stb_image_write lays out the file.
unsigned char* deflateRows(unsigned char* data, int length, int* outLength, int /*quality*/) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    if (!compressor)
        return nullptr;
    const std::size_t room =
        libdeflate_zlib_compress_bound(compressor, static_cast<std::size_t>(length));
    auto* out = static_cast<unsigned char*>(std::malloc(room));
    const std::size_t n = out ? libdeflate_zlib_compress(
                                    compressor, data, static_cast<std::size_t>(length), out, room)
                              : 0;
    libdeflate_free_compressor(compressor);
    if (n == 0 || n > static_cast<std::size_t>(INT_MAX)) {
        std::free(out);
        return nullptr;
    }
    *outLength = static_cast<int>(n);
    return out;
}

unsigned pngCrc(const unsigned char* bytes, int length) {
    return libdeflate_crc32(0, bytes, static_cast<std::size_t>(length));
}

} // namespace

// stb_image_write as Debian ships it (libstb-dev), compiled into this file with its functions
// static, with the compressor and checksum above and no file functions of its own.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS deflateRows
#define STBIW_CRC32 pngCrc
#include <stb_image_write.h>

namespace {

// Every row is stored as its difference from the row above (PNG's filter "Up"): cheap to make,
// and on rendered pictures it deflates about as small as choosing a filter row by row.
constexpr int kPngFilterUp = 2;

// Rows of filtered bytes the writer holds at most (stb_image_write counts them in an int):
// far above the largest picture scenetool renders.
constexpr std::uint64_t kMaxFilteredBytes = std::uint64_t{1} << 30;

struct FileSink {
    std::FILE* file = nullptr;
    bool ok = true;
};

void writeToFile(void* context, void* data, int size) {
    auto* sink = static_cast<FileSink*>(context);
    if (sink->ok && std::fwrite(data, 1, static_cast<std::size_t>(size), sink->file) !=
                        static_cast<std::size_t>(size))
        sink->ok = false;
}

} // namespace

bool writePngFile(const std::string& path, const std::uint32_t* pixels, int width, int height,
                  std::size_t strideBytes) {
    if (!pixels || width <= 0 || height <= 0 ||
        (static_cast<std::uint64_t>(width) * 3 + 1) * static_cast<std::uint64_t>(height) >
            kMaxFilteredBytes)
        return false;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    std::unique_ptr<unsigned char[]> rgb(
        new (std::nothrow) unsigned char[rowBytes * static_cast<std::size_t>(height)]);
    if (!rgb)
        return false;
    const auto* base = reinterpret_cast<const unsigned char*>(pixels);
    for (int y = 0; y < height; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(base + strideBytes * y);
        unsigned char* dst = rgb.get() + rowBytes * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x, dst += 3) {
            dst[0] = static_cast<unsigned char>(src[x] >> 16);
            dst[1] = static_cast<unsigned char>(src[x] >> 8);
            dst[2] = static_cast<unsigned char>(src[x]);
        }
    }

    FileSink sink;
    sink.file = std::fopen(path.c_str(), "wb");
    if (!sink.file)
        return false;
    struct stat st;
    const bool regular = ::fstat(::fileno(sink.file), &st) == 0 && S_ISREG(st.st_mode);
    stbi_write_force_png_filter = kPngFilterUp;
    const bool encoded = stbi_write_png_to_func(writeToFile, &sink, width, height, 3, rgb.get(),
                                                static_cast<int>(rowBytes)) != 0;
    const bool closed = std::fclose(sink.file) == 0;
    if (encoded && sink.ok && closed)
        return true;
    if (regular) // a device or a pipe named as the output stays
        std::remove(path.c_str());
    return false;
}
