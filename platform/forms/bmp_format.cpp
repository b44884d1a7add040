#include "platform/forms/bmp_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace bmp {
namespace {

constexpr std::int64_t kFileHeaderSize = 14;

std::uint16_t U16(const QByteArray& b, std::int64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t U32(const QByteArray& b, std::int64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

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

} // namespace

namespace {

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
        return std::nullopt;
    if (height < 0) {
        layout.topDown = true;
        height = -height; // int64: no overflow for INT32_MIN
    }
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height > kPictureLimitPixels)
        return std::nullopt;
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);

    const int bpp = layout.bitsPerPixel;
    switch (layout.compression) {
    case kRgb:
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            return std::nullopt;
        break;
    case kRle8:
        if (bpp != 8 || layout.topDown)
            return std::nullopt;
        break;
    case kRle4:
        if (bpp != 4 || layout.topDown)
            return std::nullopt;
        break;
    case kBitFields:
        if (bpp != 16 && bpp != 32)
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }

    // Channel masks: in the header from the 52-byte version on, else right after
    // a 40-byte header; fixed layouts without bit fields.
    if (layout.compression == kBitFields) {
        // The masks follow the first 40 bytes of the info header, inside it
        // from the 52-byte version on. (In the 64-byte OS/2 header the value 3
        // means Huffman coding, which is not supported.)
        if (headerSize < 40 || headerSize == 64)
            return std::nullopt;
        const std::int64_t at = kFileHeaderSize + 40;
        if (size < at + 12)
            return std::nullopt;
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
                return std::nullopt;
        }
        if ((m.red & m.green) || (m.red & m.blue) || (m.green & m.blue) ||
            (m.alpha & (m.red | m.green | m.blue)))
            return std::nullopt;
        if (bpp == 16) {
            const std::uint32_t all =
                layout.fields.red | layout.fields.green | layout.fields.blue | layout.fields.alpha;
            if (all > 0xFFFF)
                return std::nullopt;
        }
    } else if (bpp == 16) {
        layout.fields = kFields555;
    } else if (bpp == 32) {
        layout.fields = kFields888;
    }

    const std::int64_t headersEnd = kFileHeaderSize + headerSize;
    if (layout.pixelOffset < headersEnd || layout.pixelOffset > fileSize)
        return std::nullopt;
    // An uncompressed indexed picture needs at least one palette entry before
    // its pixel data: without one every pixel is past the palette.
    if (const std::optional<PaletteRoom> palette = IndexedPalette(file)) {
        if (palette->before == 0)
            return std::nullopt;
        layout.paletteCut = palette->cut;
    }

    if (layout.compression != kRle8 && layout.compression != kRle4) {
        const std::int64_t stride = RowStride(width, bpp);
        if (stride * height > fileSize - layout.pixelOffset)
            return std::nullopt; // pixel data cut short
    }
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

namespace {

// An indexed file with the 12-byte header in the 40-byte form: its colour
// count the real number of palette entries, each widened from 3 bytes to 4,
// and the bytes from the palette's end on (any gap, then the pixels) as they
// are, the pixel offset moved with them.
QByteArray IndexedCoreWithCommonInfoHeader(const QByteArray& file, std::int64_t entries) {
    const std::uint32_t pixelOffset = U32(file, 10);
    const std::int64_t paletteEnd = kFileHeaderSize + 12 + 3 * entries;
    if (entries == 0 || paletteEnd > file.size())
        return file; // refused by Inspect
    QByteArray out(static_cast<qsizetype>(kFileHeaderSize + 40 + 4 * entries), '\0');
    auto put = [&out](std::int64_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out[static_cast<qsizetype>(at + i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::memcpy(out.data(), file.constData(), kFileHeaderSize);
    put(10, static_cast<std::uint32_t>(pixelOffset + (40 - 12) + entries), 4);
    put(14, 40, 4);
    put(18, U16(file, 18), 4); // width
    put(22, U16(file, 20), 4); // height
    put(26, U16(file, 22), 2); // planes
    put(28, U16(file, 24), 2); // bits per pixel
    put(46, static_cast<std::uint32_t>(entries), 4);
    const char* in = file.constData() + kFileHeaderSize + 12;
    char* palette = out.data() + kFileHeaderSize + 40;
    for (std::int64_t i = 0; i < entries; ++i)
        std::memcpy(palette + 4 * i, in + 3 * i, 3); // the fourth byte stays 0
    out.append(file.constData() + paletteEnd, static_cast<qsizetype>(file.size() - paletteEnd));
    return out;
}

} // namespace

QByteArray WithCommonInfoHeader(const QByteArray& file) {
    const std::optional<PaletteRoom> palette = IndexedPalette(file);
    const std::int64_t headerSize = file.size() >= 18 ? U32(file, 14) : 0;
    if (palette && headerSize == 12)
        return IndexedCoreWithCommonInfoHeader(file, palette->before);
    // A palette cut short by the pixel data: the count in the header made the
    // number of entries that are there, so that the pixels are read from the
    // offset the file gives.
    auto mendCount = [&palette](QByteArray out) {
        if (palette && palette->cut)
            for (int i = 0; i < 4; ++i)
                out[46 + i] = static_cast<char>((palette->before >> (8 * i)) & 0xFF);
        return out;
    };
    if (headerSize != 16 && headerSize != 52 && headerSize != 56)
        return mendCount(file);
    const bool bitFields = headerSize > 40 && U32(file, 30) == kBitFields;
    // The 40-byte header, then the three masks when the file uses bit fields
    // (the 52- and 56-byte headers hold them at bytes 40 to 51).
    const std::int64_t newHeaders = 40 + (bitFields ? 12 : 0);
    QByteArray out;
    out.reserve(file.size() + 24);
    out.append(file.constData(), 14);
    QByteArray info(static_cast<qsizetype>(newHeaders), '\0');
    std::memcpy(info.data(), file.constData() + 14,
                static_cast<std::size_t>(std::min<std::int64_t>(headerSize, newHeaders)));
    info[0] = 40;
    info[1] = info[2] = info[3] = 0;
    out.append(info);
    out.append(file.constData() + 14 + headerSize,
               static_cast<qsizetype>(file.size() - 14 - headerSize));
    const std::int64_t delta = newHeaders - headerSize;
    const std::uint32_t offset = static_cast<std::uint32_t>(U32(file, 10) + delta);
    for (int i = 0; i < 4; ++i)
        out[10 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    return mendCount(std::move(out));
}

std::optional<QList<QRgb>> ReadPalette(const QByteArray& file, const Layout& layout) {
    const std::int64_t most = std::int64_t{1} << layout.bitsPerPixel;
    if (layout.bitsPerPixel > 8 || layout.headerSize < 40)
        return std::nullopt;
    std::int64_t count = U32(file, kFileHeaderSize + 32);
    if (count == 0)
        count = most;
    const std::int64_t at = kFileHeaderSize + layout.headerSize;
    if (count > most || at + 4 * count > file.size())
        return std::nullopt;
    QList<QRgb> table;
    table.reserve(static_cast<qsizetype>(count));
    const auto* p = reinterpret_cast<const unsigned char*>(file.constData()) + at;
    for (std::int64_t i = 0; i < count; ++i, p += 4)
        table.append(qRgb(p[2], p[1], p[0]));
    return table;
}

QImage DecodeRle(const QByteArray& file, const Layout& layout) {
    QImage image(layout.width, layout.height, QImage::Format_Indexed8);
    if (image.isNull())
        return image;
    image.fill(0);
    if (!WalkRle(file, layout.pixelOffset, layout.width, layout.height, layout.compression == kRle4,
                 &image))
        return QImage();
    return image;
}

bool DecodesRgb24(const Layout& layout) {
    return layout.compression == kRgb && layout.bitsPerPixel == 24;
}

QImage DecodeRgb24(const Layout& layout, const ByteSource& source) {
    QImage image(layout.width, layout.height, QImage::Format_RGB888);
    if (image.isNull())
        throw std::bad_alloc();
    const std::int64_t rowBytes = std::int64_t{layout.width} * 3;
    const std::int64_t stride = RowStride(layout.width, 24);
    const std::int64_t padding = image.bytesPerLine() - rowBytes;
    for (int i = 0; i < layout.height; ++i) {
        // Rows are stored bottom-up unless the height was negative.
        const int y = layout.topDown ? i : layout.height - 1 - i;
        uchar* row = image.scanLine(y);
        if (!source(layout.pixelOffset + stride * i, rowBytes, reinterpret_cast<char*>(row)))
            return QImage();
        for (std::int64_t x = 0; x < rowBytes; x += 3) // blue, green, red to red, green, blue
            std::swap(row[x], row[x + 2]);
        if (padding > 0)
            std::memset(row + rowBytes, 0, static_cast<std::size_t>(padding));
    }
    return image;
}

std::uint32_t PackChannel(int value, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = 32 - std::countl_zero(mask) - shift;
    std::uint64_t v = static_cast<std::uint32_t>(value) & 0xFF;
    if (bits <= 8)
        v >>= 8 - bits;
    else
        v <<= bits - 8;
    return static_cast<std::uint32_t>(v << shift) & mask;
}

int UnpackChannel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = 32 - std::countl_zero(mask) - shift;
    const std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<int>(bits <= 8 ? v << (8 - bits) : v >> (bits - 8)) & 0xFF;
}

namespace {

void Put16(QByteArray& b, std::int64_t at, std::uint32_t v) {
    b[static_cast<qsizetype>(at)] = static_cast<char>(v & 0xFF);
    b[static_cast<qsizetype>(at + 1)] = static_cast<char>((v >> 8) & 0xFF);
}

void Put32(QByteArray& b, std::int64_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

} // namespace

QByteArray FileHeaders(std::int64_t width, std::int64_t height, int bitsPerPixel,
                       const TBitFields& fields, const QList<QRgb>& palette,
                       const TResolution& resolution) {
    const bool indexed = bitsPerPixel <= 8;
    const bool masked = bitsPerPixel == 16 || bitsPerPixel == 32;
    const bool withAlpha = masked && fields.alpha != 0;
    const TBitFields standard = bitsPerPixel == 16 ? kFields555 : kFields888;
    const bool bitFields = masked && !(fields == standard);
    const std::int64_t infoSize = withAlpha ? 108 : 40;
    const std::int64_t masksSize = bitFields && !withAlpha ? 12 : 0;
    const std::int64_t colours = indexed ? palette.size() : 0;
    const std::int64_t offset = kFileHeaderSize + infoSize + masksSize + 4 * colours;
    const std::int64_t stride = RowStride(width, bitsPerPixel);
    const std::int64_t total = offset + stride * height;
    if (total > 0x7FFFFFFF)
        throw std::length_error("bitmap too large for a BMP file");

    QByteArray out(static_cast<qsizetype>(offset), '\0');
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<std::uint32_t>(total));
    Put32(out, 10, static_cast<std::uint32_t>(offset));
    Put32(out, 14, static_cast<std::uint32_t>(infoSize));
    Put32(out, 18, static_cast<std::uint32_t>(width));
    Put32(out, 22, static_cast<std::uint32_t>(height));
    Put16(out, 26, 1);
    Put16(out, 28, static_cast<std::uint32_t>(bitsPerPixel));
    Put32(out, 30, bitFields ? kBitFields : kRgb);
    Put32(out, 34, static_cast<std::uint32_t>(stride * height));
    Put32(out, 38, resolution.x != 0 ? resolution.x : kDefaultPixelsPerMetre);
    Put32(out, 42, resolution.y != 0 ? resolution.y : kDefaultPixelsPerMetre);
    Put32(out, 46, static_cast<std::uint32_t>(colours));
    if (bitFields) {
        const std::int64_t at = kFileHeaderSize + 40;
        Put32(out, at, fields.red);
        Put32(out, at + 4, fields.green);
        Put32(out, at + 8, fields.blue);
        if (withAlpha) {
            Put32(out, at + 12, fields.alpha);
            Put32(out, at + 16, 0x73524742); // colour space 'sRGB'
        }
    }
    const std::int64_t paletteAt = kFileHeaderSize + infoSize + masksSize;
    for (std::int64_t i = 0; i < colours; ++i) {
        const QRgb c = palette[static_cast<qsizetype>(i)];
        Put32(out, paletteAt + 4 * i,
              static_cast<std::uint32_t>(qBlue(c) | (qGreen(c) << 8) | (qRed(c) << 16)));
    }
    return out;
}

bool EncodeTo(const QImage& image, int bitsPerPixel, const TBitFields& fields,
              const TResolution& resolution, const ByteSink& sink) {
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    const bool indexed = bitsPerPixel <= 8;
    const std::int64_t stride = RowStride(width, bitsPerPixel);
    const QByteArray out = FileHeaders(width, height, bitsPerPixel, fields,
                                       indexed ? image.colorTable() : QList<QRgb>{}, resolution);
    if (!sink(out.constData(), out.size()))
        return false;

    // Rows bottom-up.
    // Rows are gathered into pieces of about 64 KiB, so that a picture of narrow rows does not
    // cost a call of the sink per row.
    const std::int64_t rowsPerPiece = std::max<std::int64_t>(1, (std::int64_t{1} << 16) / stride);
    std::vector<unsigned char> piece(static_cast<std::size_t>(stride * rowsPerPiece));
    std::int64_t rowsInPiece = 0;
    const QImage::Format f = image.format();
    // The usual layouts are stored in memory as the file stores them (on a
    // little-endian machine): copy the rows.
    const bool sameRows =
        std::endian::native == std::endian::little &&
        ((bitsPerPixel == 32 && f == QImage::Format_RGB32 && fields == kFields888) ||
         (bitsPerPixel == 32 && f == QImage::Format_ARGB32 && fields == kFields8888) ||
         (bitsPerPixel == 16 && f == QImage::Format_RGB555 && fields == kFields555) ||
         (bitsPerPixel == 16 && f == QImage::Format_RGB16 && fields == kFields565));
    const bool indexed8 = f == QImage::Format_Indexed8;
    for (std::int64_t y = height - 1; y >= 0; --y) {
        unsigned char* dst = piece.data() + rowsInPiece * stride;
        std::fill(dst, dst + stride, 0);
        if (bitsPerPixel == 1 && f == QImage::Format_Mono) {
            // Packed as the file packs them, most significant bit first.
            const std::size_t bytes = static_cast<std::size_t>((width + 7) / 8);
            std::memcpy(dst, image.constScanLine(static_cast<int>(y)), bytes);
            if (width % 8 != 0)
                dst[bytes - 1] &= static_cast<unsigned char>(0xFF << (8 - width % 8));
        } else if (bitsPerPixel == 24) {
            const QImage converted =
                f == QImage::Format_RGB888
                    ? QImage()
                    : image.copy(0, static_cast<int>(y), static_cast<int>(width), 1)
                          .convertToFormat(QImage::Format_RGB888);
            const uchar* src = f == QImage::Format_RGB888 ? image.constScanLine(static_cast<int>(y))
                                                          : converted.constScanLine(0);
            for (std::int64_t x = 0; x < width; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else if (indexed) {
            // Indexed pictures other than 8-bit ones are converted a row at a time.
            const QImage converted =
                indexed8 ? QImage()
                         : image.copy(0, static_cast<int>(y), static_cast<int>(width), 1)
                               .convertToFormat(QImage::Format_Indexed8, image.colorTable());
            const uchar* src =
                indexed8 ? image.constScanLine(static_cast<int>(y)) : converted.constScanLine(0);
            if (bitsPerPixel == 8) {
                std::memcpy(dst, src, static_cast<size_t>(width));
            } else {
                const int perByte = 8 / bitsPerPixel;
                const unsigned mask = (1u << bitsPerPixel) - 1;
                for (std::int64_t x = 0; x < width; ++x) {
                    const int shift = 8 - bitsPerPixel * (1 + static_cast<int>(x % perByte));
                    dst[x / perByte] =
                        static_cast<unsigned char>(dst[x / perByte] | ((src[x] & mask) << shift));
                }
            }
        } else if (sameRows) {
            const size_t rowBytes = static_cast<size_t>(width * (bitsPerPixel / 8));
            std::memcpy(dst, image.constScanLine(static_cast<int>(y)), rowBytes);
            if (f == QImage::Format_RGB32) // the fourth byte is unused: write 0
                for (std::int64_t x = 0; x < width; ++x)
                    dst[4 * x + 3] = 0;
        } else {
            const QImage line = image.copy(0, static_cast<int>(y), static_cast<int>(width), 1)
                                    .convertToFormat(QImage::Format_ARGB32);
            const auto* src = reinterpret_cast<const QRgb*>(line.constScanLine(0));
            for (std::int64_t x = 0; x < width; ++x) {
                const QRgb c = src[x];
                const std::uint32_t v =
                    PackChannel(qRed(c), fields.red) | PackChannel(qGreen(c), fields.green) |
                    PackChannel(qBlue(c), fields.blue) | PackChannel(qAlpha(c), fields.alpha);
                const std::int64_t at = x * (bitsPerPixel / 8);
                dst[at] = static_cast<unsigned char>(v & 0xFF);
                dst[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
                if (bitsPerPixel == 32) {
                    dst[at + 2] = static_cast<unsigned char>((v >> 16) & 0xFF);
                    dst[at + 3] = static_cast<unsigned char>(v >> 24);
                }
            }
        }
        if (++rowsInPiece == rowsPerPiece || y == 0) {
            if (!sink(reinterpret_cast<const char*>(piece.data()), rowsInPiece * stride))
                return false;
            rowsInPiece = 0;
        }
    }
    return true;
}

QByteArray Encode(const QImage& image, int bitsPerPixel, const TBitFields& fields) {
    QByteArray out;
    EncodeTo(image, bitsPerPixel, fields, TResolution{}, [&](const char* data, std::int64_t size) {
        out.append(data, static_cast<qsizetype>(size));
        return true;
    });
    return out;
}

} // namespace bmp
