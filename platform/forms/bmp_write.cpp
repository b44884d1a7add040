// Writing BMP files: the headers of a saved file and the pixel formats Qt's writer cannot
// produce.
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

// Scales an 8-bit channel value to the width of the mask's run of bits, then moves it into place.
// shift is the position of the lowest set bit, and bits is the span from the lowest to the highest
// set bit. For mask 0x7C00, shift is 10 and bits is 5, so 200 becomes 200 >> 3 = 25 and then 25 <<
// 10 = 0x6400. For the 10-bit mask 0x3FF, 200 becomes 200 << 2 = 800. A zero mask gives 0, so a
// channel the file does not store adds nothing.
std::uint32_t PackChannel(int value, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = 32 - std::countl_zero(mask) - shift;
    // Only the low byte of value is used. v is 64-bit so that shifting a widened value into the
    // top of a 32-bit mask cannot overflow before the final mask is applied.
    std::uint64_t v = static_cast<std::uint32_t>(value) & 0xFF;
    if (bits <= 8)
        v >>= 8 - bits;
    else
        v <<= bits - 8;
    // The final & drops any bits that land outside the mask.
    return static_cast<std::uint32_t>(v << shift) & mask;
}

namespace {

// Writes a little-endian 16-bit value into bytes that already exist. The caller must have sized
// the array to cover at + 1.
void Put16(QByteArray& b, std::int64_t at, std::uint32_t v) {
    b[static_cast<qsizetype>(at)] = static_cast<char>(v & 0xFF);
    b[static_cast<qsizetype>(at + 1)] = static_cast<char>((v >> 8) & 0xFF);
}

// Little-endian: the low half goes first, at the lower offset.
void Put32(QByteArray& b, std::int64_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

} // namespace

// Builds everything before the pixel data: the file header, the info header, the optional masks
// and the palette. The array is sized exactly to the pixel-data offset, and its size and offset
// fields agree with what EncodeTo streams after it.
QByteArray FileHeaders(std::int64_t width, std::int64_t height, int bitsPerPixel,
                       const TBitFields& fields, const QList<QRgb>& palette,
                       const TResolution& resolution) {
    const bool indexed = bitsPerPixel <= 8;
    const bool masked = bitsPerPixel == 16 || bitsPerPixel == 32;
    const bool withAlpha = masked && fields.alpha != 0;
    const TBitFields standard = bitsPerPixel == 16 ? kFields555 : kFields888;
    // Masks are written only when they differ from the standard layout for the depth. A standard
    // layout is stored with plain RGB compression, which readers take as that default.
    const bool bitFields = masked && !(fields == standard);
    // With an alpha mask, the 108-byte header carries the four masks inside itself. Otherwise the
    // 40-byte header is followed by 12 bytes of red, green and blue masks when bit fields are
    // used. A 16-bit 5-6-5 picture without alpha thus takes 40 + 12 bytes after the file header.
    const std::int64_t infoSize = withAlpha ? 108 : 40;
    const std::int64_t masksSize = bitFields && !withAlpha ? 12 : 0;
    // Each palette entry takes 4 bytes. Only indexed depths write a palette.
    const std::int64_t colours = indexed ? palette.size() : 0;
    const std::int64_t offset = kFileHeaderSize + infoSize + masksSize + 4 * colours;
    const std::int64_t stride = RowStride(width, bitsPerPixel);
    const std::int64_t total = offset + stride * height;
    // The file-size field holds 32 bits, so the whole file must stay within the signed 32-bit
    // range.
    if (total > 0x7FFFFFFF)
        throw std::length_error("bitmap too large for a BMP file");

    // Zero-filled, so reserved fields and any header bytes not set below stay 0.
    QByteArray out(static_cast<qsizetype>(offset), '\0');
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<std::uint32_t>(total));
    Put32(out, 10, static_cast<std::uint32_t>(offset));
    Put32(out, 14, static_cast<std::uint32_t>(infoSize));
    Put32(out, 18, static_cast<std::uint32_t>(width));
    // A positive height marks bottom-up rows, which is the order EncodeTo writes them in.
    Put32(out, 22, static_cast<std::uint32_t>(height));
    // Number of colour planes, which is always 1.
    Put16(out, 26, 1);
    Put16(out, 28, static_cast<std::uint32_t>(bitsPerPixel));
    Put32(out, 30, bitFields ? kBitFields : kRgb);
    Put32(out, 34, static_cast<std::uint32_t>(stride * height));
    // A zero resolution means none is known, and the default pixels-per-metre is written instead.
    Put32(out, 38, resolution.x != 0 ? resolution.x : kDefaultPixelsPerMetre);
    Put32(out, 42, resolution.y != 0 ? resolution.y : kDefaultPixelsPerMetre);
    Put32(out, 46, static_cast<std::uint32_t>(colours));
    if (bitFields) {
        // The masks follow the first 40 bytes of the info header, whether they sit after a 40-byte
        // header or inside the 108-byte one.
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
        // Stored as blue, green, red and a zero fourth byte. The palette's alpha is not written.
        Put32(out, paletteAt + 4 * i,
              static_cast<std::uint32_t>(qBlue(c) | (qGreen(c) << 8) | (qRed(c) << 16)));
    }
    return out;
}

namespace {

// One row of the picture as the file stores it, for each kind of row.
class RowEncoder {
  public:
    // Whether rows can be copied byte for byte is decided once, from the picture's format and the
    // requested depth and masks.
    RowEncoder(const QImage& image, int bitsPerPixel, const TBitFields& fields)
        : image_(image), bits_(bitsPerPixel), fields_(fields), format_(image.format()),
          width_(image.width()) {
        // The usual layouts are stored in memory as the file stores them (on a
        // little-endian machine): copy the rows.
        sameRows_ = std::endian::native == std::endian::little &&
                    ((bits_ == 32 && format_ == QImage::Format_RGB32 && fields_ == kFields888) ||
                     (bits_ == 32 && format_ == QImage::Format_ARGB32 && fields_ == kFields8888) ||
                     (bits_ == 16 && format_ == QImage::Format_RGB555 && fields_ == kFields555) ||
                     (bits_ == 16 && format_ == QImage::Format_RGB16 && fields_ == kFields565));
    }

    // Writes row y into dst, which holds the row's stride of zeros.
    void write(std::int64_t y, unsigned char* dst) const {
        // The order of the tests matters. A 1-bit picture that is not Format_Mono goes to
        // packIndexed, 24-bit is taken before the test for 8 bits or fewer, and a row copy is only
        // considered for 16 and 32 bits.
        const int row = static_cast<int>(y);
        if (bits_ == 1 && format_ == QImage::Format_Mono)
            packMono(row, dst);
        else if (bits_ == 24)
            packRgb24(row, dst);
        else if (bits_ <= 8)
            packIndexed(row, dst);
        else if (sameRows_)
            copySame(row, dst);
        else
            packFields(row, dst);
    }

  private:
    // A row of the picture converted to `format` (the picture's own when it
    // is in that format already; `keep` holds a converted one).
    const uchar* rowIn(int y, QImage::Format format, QImage& keep) const {
        // Uses the picture's own row when it is already in the wanted format. Otherwise it
        // converts a one-row copy, so memory grows by one row, not by a second picture.
        if (format_ == format)
            return image_.constScanLine(y);
        // Indexed8 is converted with the picture's own colour table, so the indices keep pointing
        // at the palette that FileHeaders wrote.
        keep = format == QImage::Format_Indexed8
                   ? image_.copy(0, y, static_cast<int>(width_), 1)
                         .convertToFormat(format, image_.colorTable())
                   : image_.copy(0, y, static_cast<int>(width_), 1).convertToFormat(format);
        return keep.constScanLine(0);
    }
    // Packed as the file packs them, most significant bit first.
    void packMono(int y, unsigned char* dst) const {
        // For a width of 10, bytes is 2 and 10 % 8 is 2. The mask 0xFF << 6 truncates to 0xC0,
        // which keeps the two pixels and clears the six padding bits.
        const std::size_t bytes = static_cast<std::size_t>((width_ + 7) / 8);
        std::memcpy(dst, image_.constScanLine(y), bytes);
        if (width_ % 8 != 0)
            dst[bytes - 1] &= static_cast<unsigned char>(0xFF << (8 - width_ % 8));
    }
    // In memory, RGB888 holds red, green, blue. The file wants blue, green, red, so the outer
    // bytes are swapped.
    void packRgb24(int y, unsigned char* dst) const {
        QImage keep;
        const uchar* src = rowIn(y, QImage::Format_RGB888, keep);
        for (std::int64_t x = 0; x < width_; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    // Indexed pictures other than 8-bit ones are converted a row at a time.
    void packIndexed(int y, unsigned char* dst) const {
        QImage keep;
        const uchar* src = rowIn(y, QImage::Format_Indexed8, keep);
        if (bits_ == 8) {
            std::memcpy(dst, src, static_cast<size_t>(width_));
            return;
        }
        // For 4 bits there are two pixels per byte: x = 0 lands at shift 4 and x = 1 at shift 0.
        // For 1 bit, x = 0 lands at shift 7, so the first pixel sits in the most significant bit.
        // The OR relies on dst arriving zeroed.
        const int perByte = 8 / bits_;
        const unsigned mask = (1u << bits_) - 1;
        for (std::int64_t x = 0; x < width_; ++x) {
            const int shift = 8 - bits_ * (1 + static_cast<int>(x % perByte));
            dst[x / perByte] =
                static_cast<unsigned char>(dst[x / perByte] | ((src[x] & mask) << shift));
        }
    }
    void copySame(int y, unsigned char* dst) const {
        // Rows of the matching formats already have the file's byte order. Only the pixel bytes
        // are copied, and the padding stays zero.
        const size_t rowBytes = static_cast<size_t>(width_ * (bits_ / 8));
        std::memcpy(dst, image_.constScanLine(y), rowBytes);
        if (format_ == QImage::Format_RGB32) // the fourth byte is unused: write 0
            for (std::int64_t x = 0; x < width_; ++x)
                dst[4 * x + 3] = 0;
    }
    // Every other 16- or 32-bit layout is converted to ARGB32 and packed channel by channel into
    // the masks. The value is written little-endian; 16-bit pixels keep only its low two bytes.
    void packFields(int y, unsigned char* dst) const {
        QImage keep;
        const auto* src = reinterpret_cast<const QRgb*>(rowIn(y, QImage::Format_ARGB32, keep));
        for (std::int64_t x = 0; x < width_; ++x) {
            const QRgb c = src[x];
            const std::uint32_t v =
                PackChannel(qRed(c), fields_.red) | PackChannel(qGreen(c), fields_.green) |
                PackChannel(qBlue(c), fields_.blue) | PackChannel(qAlpha(c), fields_.alpha);
            const std::int64_t at = x * (bits_ / 8);
            dst[at] = static_cast<unsigned char>(v & 0xFF);
            dst[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
            if (bits_ == 32) {
                dst[at + 2] = static_cast<unsigned char>((v >> 16) & 0xFF);
                dst[at + 3] = static_cast<unsigned char>(v >> 24);
            }
        }
    }

    // A reference to the picture, so the encoder must not outlive the image it was built from.
    const QImage& image_;
    int bits_;
    TBitFields fields_;
    QImage::Format format_;
    // Held as 64-bit so that byte offsets such as 3 * x or x * 4 are computed without int
    // overflow.
    std::int64_t width_;
    bool sameRows_ = false;
};

} // namespace

// Streams the headers, then the rows, through sink. It returns false as soon as the sink refuses a
// piece, and any bytes already handed over stay with the sink.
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

    // Rows bottom-up, gathered into pieces of about 64 KiB, so that a picture of narrow rows
    // does not cost a call of the sink per row.
    const RowEncoder rows(image, bitsPerPixel, fields);
    // For a stride of 12, this gives 65536 / 12 = 5461 rows per piece. A stride wider than 64 KiB
    // still gives one row per piece.
    const std::int64_t rowsPerPiece = std::max<std::int64_t>(1, (std::int64_t{1} << 16) / stride);
    std::vector<unsigned char> piece(static_cast<std::size_t>(stride * rowsPerPiece));
    std::int64_t rowsInPiece = 0;
    // The last picture row goes first, matching the positive height in the header.
    for (std::int64_t y = height - 1; y >= 0; --y) {
        unsigned char* dst = piece.data() + rowsInPiece * stride;
        // Cleared for every row because the packers OR bits in and leave the padding untouched.
        std::fill(dst, dst + stride, 0);
        rows.write(y, dst);
        // The piece is sent when full, and also at the top picture row (y == 0), so a last partial
        // piece is not lost.
        if (++rowsInPiece == rowsPerPiece || y == 0) {
            if (!sink(reinterpret_cast<const char*>(piece.data()), rowsInPiece * stride))
                return false;
            rowsInPiece = 0;
        }
    }
    return true;
}

// Builds the whole file in memory with no resolution set, through a sink that always accepts. The
// result of EncodeTo is not checked.
QByteArray Encode(const QImage& image, int bitsPerPixel, const TBitFields& fields) {
    QByteArray out;
    EncodeTo(image, bitsPerPixel, fields, TResolution{}, [&](const char* data, std::int64_t size) {
        out.append(data, static_cast<qsizetype>(size));
        return true;
    });
    return out;
}

} // namespace bmp
