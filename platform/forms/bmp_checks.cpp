// The checks of a BMP file before any pixel is decoded: its headers against its size, the RLE
// stream walked, the palette an indexed file really holds.
#include "platform/forms/bmp_detail.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace bmp {
namespace detail {

bool KnownHeaderSize(std::uint32_t size) {
    switch (size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
        return true;
    default:
        return false;
    }
}

// Walks an RLE4 or RLE8 stream: every run and every delta must stay inside
// the picture, and the stream must end with an end-of-bitmap code before the
// data runs out. With `out` (an 8-bit indexed picture of the right size, all
// index 0) the runs are written into it as well; pixels the stream skips keep
// index 0.
bool WalkRle(const QByteArray& file, std::int64_t at, int width, int height, bool fourBit,
             QImage* out) {
    const std::int64_t end = file.size();
    const auto* p = reinterpret_cast<const unsigned char*>(file.constData());
    std::int64_t x = 0;
    std::int64_t y = 0; // rows counted from the bottom
    auto row = [&]() { return out->scanLine(static_cast<int>(height - 1 - y)); };
    while (true) {
        if (end - at < 2)
            return false; // the stream ends without end-of-bitmap
        const int count = p[at];
        const int code = p[at + 1];
        at += 2;
        if (count > 0) { // a run of one value (RLE8) or two alternating values (RLE4)
            if (y >= height || x + count > width)
                return false;
            if (out != nullptr) {
                uchar* r = row();
                for (int i = 0; i < count; ++i)
                    r[x + i] =
                        static_cast<uchar>(fourBit ? ((i & 1) ? code & 0x0F : code >> 4) : code);
            }
            x += count;
            continue;
        }
        if (code == 0) { // end of line
            x = 0;
            ++y;
            if (y > height)
                return false;
        } else if (code == 1) { // end of bitmap
            return true;
        } else if (code == 2) { // delta: move right dx, up dy
            if (end - at < 2)
                return false;
            const int dx = p[at];
            const int dy = p[at + 1];
            at += 2;
            x += dx;
            y += dy;
            if (x > width || y >= height)
                return false;
        } else { // absolute run of `code` pixels, padded to a 16-bit boundary
            if (y >= height || x + code > width)
                return false;
            const std::int64_t bytes = fourBit ? (code + 1) / 2 : code;
            const std::int64_t padded = bytes + (bytes & 1);
            if (end - at < padded)
                return false;
            if (out != nullptr) {
                uchar* r = row();
                for (int i = 0; i < code; ++i) {
                    const int byte = p[at + (fourBit ? i / 2 : i)];
                    r[x + i] =
                        static_cast<uchar>(fourBit ? ((i & 1) ? byte & 0x0F : byte >> 4) : byte);
                }
            }
            at += padded;
            x += code;
        }
    }
}

std::optional<PaletteRoom> IndexedPalette(const QByteArray& file) {
    if (file.size() < kFileHeaderSize + 16)
        return std::nullopt;
    const std::int64_t headerSize = U32(file, 14);
    const int bpp = headerSize == 12 ? U16(file, 24) : U16(file, 28);
    const std::uint32_t compression = headerSize >= 20 ? U32(file, 30) : kRgb;
    if ((bpp != 1 && bpp != 4 && bpp != 8) || compression != kRgb)
        return std::nullopt;
    PaletteRoom palette;
    palette.counted = std::int64_t{1} << bpp;
    if (headerSize >= 40 && file.size() >= kFileHeaderSize + 36 && U32(file, 46) != 0)
        palette.counted = U32(file, 46);
    const std::int64_t entrySize = headerSize == 12 ? 3 : 4;
    const std::int64_t room = std::int64_t{U32(file, 10)} - kFileHeaderSize - headerSize;
    palette.before = room <= 0 ? 0 : std::min(room / entrySize, palette.counted);
    palette.cut = palette.before < palette.counted && palette.counted <= (std::int64_t{1} << bpp);
    return palette;
}

} // namespace detail

using namespace detail;

namespace {

// The picture's size, planes, depth, compression and resolution from the
// info header (the 12-byte OS/2 one or a later one); false when the size or
// planes cannot be a picture.
bool ReadInfoHeader(const QByteArray& file, std::uint32_t headerSize, Layout& layout) {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int planes = 0;
    if (headerSize == 12) {
        width = U16(file, 18);
        height = U16(file, 20);
        planes = U16(file, 22);
        layout.bitsPerPixel = U16(file, 24);
    } else {
        width = static_cast<std::int32_t>(U32(file, 18));
        height = static_cast<std::int32_t>(U32(file, 22));
        planes = U16(file, 26);
        layout.bitsPerPixel = U16(file, 28);
        if (headerSize >= 20)
            layout.compression = U32(file, 30);
        if (headerSize >= 40)
            layout.resolution = {U32(file, 38), U32(file, 42)};
    }
    if (planes != 1 || width <= 0 || height == 0)
        return false;
    if (height < 0) {
        layout.topDown = true;
        height = -height; // int64: no overflow for INT32_MIN
    }
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height > kPictureLimitPixels)
        return false;
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);
    return true;
}

// Whether the depth goes with the compression (run-length pictures are
// stored bottom-up only).
bool DepthFitsCompression(const Layout& layout) {
    const int bpp = layout.bitsPerPixel;
    switch (layout.compression) {
    case kRgb:
        return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    case kRle8:
        return bpp == 8 && !layout.topDown;
    case kRle4:
        return bpp == 4 && !layout.topDown;
    case kBitFields:
        return bpp == 16 || bpp == 32;
    default:
        return false;
    }
}

// Channel masks: in the header from the 52-byte version on, else right after
// a 40-byte header; fixed layouts without bit fields. False when the masks
// are missing or have no single meaning.
bool ReadChannelMasks(const QByteArray& file, std::uint32_t headerSize, Layout& layout) {
    const int bpp = layout.bitsPerPixel;
    if (layout.compression != kBitFields) {
        if (bpp == 16)
            layout.fields = kFields555;
        else if (bpp == 32)
            layout.fields = kFields888;
        return true;
    }
    // The masks follow the first 40 bytes of the info header, inside it
    // from the 52-byte version on. (In the 64-byte OS/2 header the value 3
    // means Huffman coding, which is not supported.)
    if (headerSize < 40 || headerSize == 64)
        return false;
    const std::int64_t at = kFileHeaderSize + 40;
    if (file.size() < at + 12)
        return false;
    layout.fields.red = U32(file, at);
    layout.fields.green = U32(file, at + 4);
    layout.fields.blue = U32(file, at + 8);
    if (headerSize >= 56)
        layout.fields.alpha = U32(file, at + 12);
    // Each mask one run of bits, no two masks sharing a bit: anything else
    // has no single meaning, and would not survive saving.
    const TBitFields& m = layout.fields;
    for (std::uint32_t mask : {m.red, m.green, m.blue, m.alpha}) {
        const std::uint32_t run = mask == 0 ? 0 : mask >> std::countr_zero(mask);
        if ((run & (run + 1)) != 0)
            return false;
    }
    if ((m.red & m.green) || (m.red & m.blue) || (m.green & m.blue) ||
        (m.alpha & (m.red | m.green | m.blue)))
        return false;
    return bpp != 16 || (m.red | m.green | m.blue | m.alpha) <= 0xFFFF;
}

// Whether the pixel data starts past the headers and inside the file, an
// indexed picture has a palette entry before it, and uncompressed rows all
// fit in the file.
bool PixelsFit(const QByteArray& file, std::int64_t fileSize, Layout& layout) {
    const std::int64_t headersEnd = kFileHeaderSize + layout.headerSize;
    if (layout.pixelOffset < headersEnd || layout.pixelOffset > fileSize)
        return false;
    // An uncompressed indexed picture needs at least one palette entry before
    // its pixel data: without one every pixel is past the palette.
    if (const std::optional<PaletteRoom> palette = IndexedPalette(file)) {
        if (palette->before == 0)
            return false;
        layout.paletteCut = palette->cut;
    }
    if (layout.compression == kRle8 || layout.compression == kRle4)
        return true;
    const std::int64_t stride = RowStride(layout.width, layout.bitsPerPixel);
    return stride * layout.height <= fileSize - layout.pixelOffset; // else cut short
}

// The header checks of Inspect on the first bytes of a file (`file` may be
// just its head) whose whole size is `fileSize`: everything but the RLE walk.
std::optional<Layout> CheckHeaders(const QByteArray& file, std::int64_t fileSize) {
    const std::int64_t size = file.size();
    if (size < kFileHeaderSize + 4 || file[0] != 'B' || file[1] != 'M')
        return std::nullopt;
    const std::uint32_t headerSize = U32(file, 14);
    if (!KnownHeaderSize(headerSize) || size < kFileHeaderSize + headerSize)
        return std::nullopt;
    Layout layout;
    layout.pixelOffset = U32(file, 10);
    layout.headerSize = headerSize;
    if (!ReadInfoHeader(file, headerSize, layout) || !DepthFitsCompression(layout) ||
        !ReadChannelMasks(file, headerSize, layout) || !PixelsFit(file, fileSize, layout))
        return std::nullopt;
    return layout;
}

} // namespace

std::optional<Layout> InspectHeaders(const QByteArray& head, std::int64_t fileSize) {
    if (head.size() > fileSize)
        return std::nullopt;
    return CheckHeaders(head, fileSize);
}

std::int64_t BytesNeeded(const Layout& layout, std::int64_t fileSize) {
    if (layout.compression == kRle8 || layout.compression == kRle4)
        return fileSize;
    const std::int64_t stride = RowStride(layout.width, layout.bitsPerPixel);
    return layout.pixelOffset + stride * layout.height;
}

bool QtReadsFromTheFile(const Layout& layout) {
    // Qt's reader takes every palette entry the header counts and never seeks
    // back, so it would read the pixels of a cut palette from the wrong place.
    return layout.compression != kRle8 && layout.compression != kRle4 && layout.headerSize != 16 &&
           layout.headerSize != 52 && layout.headerSize != 56 && !layout.paletteCut;
}

std::optional<Layout> Inspect(const QByteArray& file) {
    std::optional<Layout> layout = CheckHeaders(file, file.size());
    if (layout && (layout->compression == kRle8 || layout->compression == kRle4) &&
        !WalkRle(file, layout->pixelOffset, layout->width, layout->height,
                 layout->compression == kRle4, nullptr))
        return std::nullopt;
    return layout;
}

} // namespace bmp
