#pragma once

// The parts of the Windows BMP format that the form layer handles itself:
// the checks Qt's BMP reader leaves out (truncated pixel data, malformed RLE
// streams, top-down RLE, oversized pictures), the reader that takes 24-bit
// rows from a file straight into the picture, and the writer for the pixel
// formats Qt's BMP writer cannot produce (8-bit with 16 palette entries or
// fewer, 16-bit and 32-bit, with or without bit fields).

#include "platform/forms/graphics.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <functional>
#include <optional>

namespace bmp {

inline constexpr std::uint32_t kRgb = 0;
inline constexpr std::uint32_t kRle8 = 1;
inline constexpr std::uint32_t kRle4 = 2;
inline constexpr std::uint32_t kBitFields = 3;

// Pixels per metre written when the picture carries no resolution of its own:
// 96 dots per inch, the screen density of the window's layout.
inline constexpr std::uint32_t kDefaultPixelsPerMetre = 3780;

// What the headers of a BMP file say, once they have been checked.
struct Layout {
    int width = 0;
    int height = 0; // always positive; topDown tells the row order
    bool topDown = false;
    int bitsPerPixel = 0;
    std::uint32_t compression = kRgb;
    TBitFields fields{}; // channel masks of a 16- or 32-bit file
    std::uint32_t pixelOffset = 0;
    std::uint32_t headerSize = 0; // of the info header
    TResolution resolution{};     // from the info header; 0 where the file gives none
    // An uncompressed indexed file whose header counts more palette entries
    // than lie before the pixel data (the 12- and 16-byte headers count 2^bits)
    bool paletteCut = false;
};

// Checks the headers and the pixel data of a whole BMP file that begins with
// "BM": known header size, sane dimensions within kPictureLimitPixels, a
// supported bit count and compression, pixel data that is all there, an RLE
// stream that stays inside the picture. Returns nothing on any fault.
std::optional<Layout> Inspect(const QByteArray& file);

// Bytes at the start of a file that hold every header, the masks and the
// largest palette.
inline constexpr std::int64_t kHeadBytes = 14 + 124 + 16 + 256 * 4;

// The checks of Inspect that need only the first bytes of a file (`head`, at
// least its headers) and its size: the headers, and whether the pixel data
// they ask for fits in the file (the RLE stream is walked later, by Inspect).
std::optional<Layout> InspectHeaders(const QByteArray& head, std::int64_t fileSize);

// How many bytes from the start of a file the decoder needs: headers, palette
// and pixel data; the whole file for RLE.
std::int64_t BytesNeeded(const Layout& layout, std::int64_t fileSize);

// Whether Qt's reader may take the picture straight from the file: pixel data
// that is not RLE, behind an info header Qt knows, after a palette that is
// not cut (Qt's reader would take the pixels from where the counted palette
// ends, not from the pixel offset).
bool QtReadsFromTheFile(const Layout& layout);

// The file with its 16-, 52- or 56-byte info header replaced by the common
// 40-byte one (masks kept after it, palette and pixels moved with the offset
// mended), which Qt's reader knows; likewise a 1-, 4- or 8-bit file with the
// 12-byte header, its palette (as many 3-byte entries as lie before the pixel
// offset, at most 2^bits) widened to 4-byte entries under the real colour
// count; and in a 1-, 4- or 8-bit file with any other header, a colour count
// larger than the palette before the pixel offset made the entries that are
// there. Any other file as it is. For a file that Inspect accepted.
QByteArray WithCommonInfoHeader(const QByteArray& file);

// The pixels of an RLE4 or RLE8 file that Inspect accepted, as 8-bit palette
// indices; pixels the stream skips (deltas, early end of line or bitmap) get
// index 0. (Qt's reader leaves them as whatever the memory held.) The
// palette is not set. A null image on failure.
QImage DecodeRle(const QByteArray& file, const Layout& layout);

// Reads `count` bytes at `offset` of the file into `dest`; false when they are
// not all there.
using ByteSource = std::function<bool(std::int64_t offset, std::int64_t count, char* dest)>;

// Whether DecodeRgb24 takes the pixels of a file with these headers.
bool DecodesRgb24(const Layout& layout);

// The pixels of an uncompressed 24-bit file whose headers InspectHeaders
// accepted, as Format_RGB888, read from `source` one row at a time straight
// into the picture, so nothing but the picture is held. The same pixels as
// Qt's reader gives. A null image when a row is not all there; throws
// std::bad_alloc when the picture cannot be held.
QImage DecodeRgb24(const Layout& layout, const ByteSource& source);

// The colour table of a 4- or 8-bit file that Inspect accepted: colours-used
// entries (2^bits when 0) of 4 bytes after the info header. Nothing when the
// count exceeds 2^bits or the table runs past the end of the file.
std::optional<QList<QRgb>> ReadPalette(const QByteArray& file, const Layout& layout);

// Writes a BMP file with a 40-byte info header (108 bytes when the masks
// include alpha). `image` is the picture in any QImage format; indexed formats
// give 4 or 8 bits per pixel with their palette, the rest 16 or 32 bits with
// `fields`. bitsPerPixel is 4, 8, 16 or 32.
QByteArray Encode(const QImage& image, int bitsPerPixel, const TBitFields& fields);

// Bytes of one row of pixels in a file: rows are padded to a multiple of 4.
inline constexpr std::int64_t RowStride(std::int64_t width, int bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

// The headers (and palette) that begin the file EncodeTo writes for a picture of
// this size, bitsPerPixel, channel masks and colour table (indexed pictures
// only) and resolution: a 40-byte info header (108 bytes when the masks include
// alpha), the masks where they are not the standard ones, the palette, then
// the pixel rows bottom-up at RowStride bytes each. Throws std::length_error
// when the file would exceed 2 GiB.
QByteArray FileHeaders(std::int64_t width, std::int64_t height, int bitsPerPixel,
                       const TBitFields& fields, const QList<QRgb>& palette,
                       const TResolution& resolution);

// The same file handed to `sink` piece by piece (the headers, then one row at
// a time), so that no copy of the whole file is made; its resolution fields
// are the picture's own, or kDefaultPixelsPerMetre on an axis where it has
// none, so every saved file carries the same resolution whichever program
// wrote it and whatever screen there is. False when the sink refused a piece.
using ByteSink = std::function<bool(const char* data, std::int64_t size)>;
bool EncodeTo(const QImage& image, int bitsPerPixel, const TBitFields& fields,
              const TResolution& resolution, const ByteSink& sink);

// One channel value (0..255) placed into a mask, keeping its top bits; the
// inverse of the reader's scaling for masks of up to 8 bits.
std::uint32_t PackChannel(int value, std::uint32_t mask);
// The channel value (0..255) that Qt's reader gives for a packed pixel.
int UnpackChannel(std::uint32_t pixel, std::uint32_t mask);

} // namespace bmp
