#include "tiler/tile_transform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// Within each period of 8 pixels, across and down, the pixels 0..span-1 are
// the ones a tile writes: span = a + 1, but at most the whole period (for
// a = 8 the ninth row and column of the block fall on the next tile, which
// writes them again with the colours of row and column 0).

// Copies the first `span` pixels of each 8-pixel period of a row from `src` to
// `dst`, for pixels of `Bytes` bytes. SegBytes = span * Bytes is fixed at
// compile time so each copy is a couple of moves rather than a call.
template <int Bytes, int Span>
void CopyBands(std::uint8_t* dst, const std::uint8_t* src, int width) {
    constexpr int seg = Bytes * Span;
    int x = 0;
    for (; x + Span <= width; x += 8)
        std::memcpy(dst + static_cast<std::ptrdiff_t>(x) * Bytes,
                    src + static_cast<std::ptrdiff_t>(x) * Bytes, seg);
    if (x < width) // the last period, cut by the right edge
        std::memcpy(dst + static_cast<std::ptrdiff_t>(x) * Bytes,
                    src + static_cast<std::ptrdiff_t>(x) * Bytes,
                    static_cast<size_t>(width - x) * Bytes);
}

// Copies the first `Span` pixels of the row's own first 8-pixel period into each
// later period of the same row (the last one cut by the right edge).
template <int Bytes, int Span> void CopyBandsFromFirstPeriod(std::uint8_t* row, int width) {
    constexpr int seg = Bytes * Span;
    int x = 8;
    for (; x + Span <= width; x += 8)
        std::memcpy(row + static_cast<std::ptrdiff_t>(x) * Bytes, row, seg);
    if (x < width)
        std::memcpy(row + static_cast<std::ptrdiff_t>(x) * Bytes, row,
                    static_cast<size_t>(width - x) * Bytes);
}

template <int Bytes, int Span> void CopyRow(std::uint8_t* dst, const std::uint8_t* src, int width) {
    if constexpr (Span == 8)
        std::memcpy(dst, src, static_cast<size_t>(width) * Bytes);
    else
        CopyBands<Bytes, Span>(dst, src, width);
}

// Calls `f.template operator()<Bytes, Span>()` for the pixel size and span given
// at run time, so that each row copy is compiled for its sizes.
template <typename F> void WithSizes(int bytesPerPixel, int span, F&& f) {
    const auto withSpan = [&]<int Bytes>() {
        switch (span) {
        case 3:
            return f.template operator()<Bytes, 3>();
        case 5:
            return f.template operator()<Bytes, 5>();
        case 8:
            return f.template operator()<Bytes, 8>();
        default:
            throw std::invalid_argument("tile span must be 3, 5 or 8");
        }
    };
    switch (bytesPerPixel) {
    case 1:
        return withSpan.template operator()<1>();
    case 2:
        return withSpan.template operator()<2>();
    case 3:
        return withSpan.template operator()<3>();
    case 4:
        return withSpan.template operator()<4>();
    case 8:
        return withSpan.template operator()<8>();
    default:
        throw std::invalid_argument("pixels must be 1, 2, 3, 4 or 8 bytes");
    }
}

void TileBytes(TBitmap& picture, int bytesPerPixel, int span) {
    const int w = picture.Width();
    const int h = picture.Height();
    for (int y = 0; y < h; ++y) {
        const int source = TiledRowSource(y, span);
        if (source == y)
            TileRowInItself(picture.ScanLine(y), w, bytesPerPixel, span);
        else if (source >= 0)
            TileRowFromSource(picture.ScanLine(y), picture.ScanLine(source), w, bytesPerPixel,
                              span);
    }
}

// Pictures of fewer than 8 bits per pixel: pixels packed most significant bits
// first, handled one pixel at a time.
class PackedRow {
  public:
    PackedRow(std::uint8_t* row, int bits) : row_(row), bits_(bits) {}
    unsigned Get(int x) const {
        const int bit = x * bits_;
        const int shift = 8 - bits_ - bit % 8;
        return (row_[bit / 8] >> shift) & ((1u << bits_) - 1);
    }
    void Set(int x, unsigned v) {
        const int bit = x * bits_;
        const int shift = 8 - bits_ - bit % 8;
        const unsigned mask = ((1u << bits_) - 1) << shift;
        row_[bit / 8] = static_cast<std::uint8_t>((row_[bit / 8] & ~mask) | ((v << shift) & mask));
    }

  private:
    std::uint8_t* row_;
    int bits_;
};

void TilePacked(TBitmap& picture, int span) {
    const int w = picture.Width();
    const int h = picture.Height();
    const int bits = picture.ScanLineBits();
    for (int y = 0; y < h; ++y) {
        const int source = TiledRowSource(y, span);
        if (source == y) {
            PackedRow row(picture.ScanLine(y), bits);
            for (int x = 8; x < w; ++x)
                if (x % 8 < span)
                    row.Set(x, row.Get(x % 8));
        } else if (source >= 0) {
            PackedRow dst(picture.ScanLine(y), bits);
            PackedRow src(picture.ScanLine(source), bits);
            for (int x = 0; x < w; ++x)
                if (x % 8 < span)
                    dst.Set(x, src.Get(x));
        }
    }
}

} // namespace

int TileSpan(int a) {
    if (a != 2 && a != 4 && a != 8)
        throw std::invalid_argument("block size must be 2, 4 or 8");
    return std::min(a + 1, 8);
}

int TiledRowSource(int y, int span) {
    if (y < 8)
        return y < span ? y : -1;
    return y % 8 < span ? y % 8 : -1;
}

void TileRowInItself(std::uint8_t* row, int width, int bytesPerPixel, int span) {
    WithSizes(bytesPerPixel, span,
              [&]<int Bytes, int Span>() { CopyBandsFromFirstPeriod<Bytes, Span>(row, width); });
}

void TileRowFromSource(std::uint8_t* row, const std::uint8_t* source, int width, int bytesPerPixel,
                       int span) {
    WithSizes(bytesPerPixel, span,
              [&]<int Bytes, int Span>() { CopyRow<Bytes, Span>(row, source, width); });
}

void TileTopLeftBlock(TBitmap& picture, int a) {
    const int span = TileSpan(a);
    if (picture.Empty())
        return; // every write of the tiles falls outside
    const int bits = picture.ScanLineBits();
    if (bits >= 8)
        TileBytes(picture, bits / 8, span);
    else
        TilePacked(picture, span);
    picture.Changed();
}
