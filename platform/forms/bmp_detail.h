// What the BMP reader's two halves share: the checks (bmp_checks.cpp) and the
// decoding (bmp_read.cpp) both read little-endian fields, walk RLE streams and
// measure the palette of an indexed file.
#pragma once

#include "platform/forms/bmp_format.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <optional>

namespace bmp::detail {

inline constexpr std::int64_t kFileHeaderSize = 14;

inline std::uint16_t U16(const QByteArray& b, std::int64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t U32(const QByteArray& b, std::int64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The palette of an uncompressed 1-, 4- or 8-bit file: the number of entries
// its header counts (2^bits where it gives no count, as the 12- and 16-byte
// headers do), and how many of them lie wholly between the headers and the
// pixel offset, the only ones that are palette. (Behind the 12-byte header
// the entries are 3 bytes, and the palette may well be shorter than 2^bits.)
struct PaletteRoom {
    std::int64_t counted = 0;
    std::int64_t before = 0;
    // Fewer entries before the pixel offset than counted. (A count past 2^bits
    // is no cut palette but a bad one, refused as such.)
    bool cut = false;
};

std::optional<PaletteRoom> IndexedPalette(const QByteArray& file);

// Walks an RLE4 or RLE8 stream: every run and every delta must stay inside
// the picture, and the stream must end with an end-of-bitmap code before the
// data runs out. With `out` (an 8-bit indexed picture of the right size, all
// index 0) the runs are written into it as well; pixels the stream skips keep
// index 0.
bool WalkRle(const QByteArray& file, std::int64_t at, int width, int height, bool fourBit,
             QImage* out);

} // namespace bmp::detail
