// Decoding BMP files Qt's reader cannot take as they are: the 12-byte header in the common
// form, palettes, RLE streams and 24-bit rows straight from the file into the picture.
#include "platform/forms/bmp_detail.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace bmp {
using namespace detail;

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

int UnpackChannel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = 32 - std::countl_zero(mask) - shift;
    const std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<int>(bits <= 8 ? v << (8 - bits) : v >> (bits - 8)) & 0xFF;
}

} // namespace bmp
