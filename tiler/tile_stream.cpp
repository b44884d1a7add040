#include "tiler/tile_stream.h"

#include "platform/forms/file_bytes.h"
#include "platform/forms/graphics.h"
#include "tiler/tile_transform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace {

constexpr int kPixelBytes = 3;
// Output rows are gathered into pieces of about this size before they go to the sink.
constexpr std::int64_t kPieceBytes = std::int64_t{1} << 20;

} // namespace

bool WriteTiledRgb24(const bmp::Layout& layout, const bmp::ByteSource& source, int a,
                     const bmp::ByteSink& sink) {
    const int span = TileSpan(a);
    const int width = layout.width;
    const int height = layout.height;
    const std::int64_t rowBytes = std::int64_t{width} * kPixelBytes;
    // Rows of the input and of the output have the same length and padding.
    const std::int64_t stride = bmp::RowStride(width, 24);
    // Where row y (counted from the top) begins in the input; rows are stored
    // bottom-up unless the height was negative.
    const auto rowAt = [&](int y) {
        const std::int64_t stored = layout.topDown ? y : height - 1 - y;
        return std::int64_t{layout.pixelOffset} + stride * stored;
    };
    const auto readRow = [&](int y, std::uint8_t* dest) {
        return source(rowAt(y), rowBytes, reinterpret_cast<char*>(dest));
    };

    // The top rows, tiled in themselves: every other tiled row copies from them.
    const int top = std::min(span, height);
    std::vector<std::uint8_t> tiled(static_cast<std::size_t>(stride * top), 0);
    const auto tiledRow = [&](int y) { return tiled.data() + stride * y; };
    for (int y = 0; y < top; ++y) {
        if (!readRow(y, tiledRow(y)))
            return false;
        TileRowInItself(tiledRow(y), width, kPixelBytes, span);
    }

    const QByteArray headers =
        bmp::FileHeaders(width, height, 24, TBitFields{}, QList<QRgb>{}, layout.resolution);
    if (!sink(headers.constData(), headers.size()))
        return false;

    // A piece holds a multiple of 8 rows where rows are short: then with a = 8,
    // where row y is the tiled row y mod 8, every full piece holds the same rows
    // and is made once.
    std::int64_t rowsPerPiece = 1;
    if (stride * 8 <= kPieceBytes)
        rowsPerPiece = (kPieceBytes / stride + 7) / 8 * 8;
    const bool periodic = span == 8 && rowsPerPiece % 8 == 0;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(stride * rowsPerPiece), 0);
    bool pieceMade = false;

    // Rows bottom-up, as the file stores them.
    for (std::int64_t first = 0; first < height; first += rowsPerPiece) {
        const std::int64_t rows = std::min<std::int64_t>(rowsPerPiece, height - first);
        if (!(periodic && pieceMade)) {
            for (std::int64_t i = 0; i < rows; ++i) {
                const int y = static_cast<int>(height - 1 - (first + i));
                std::uint8_t* row = piece.data() + stride * i;
                const int from = TiledRowSource(y, span);
                if (from >= 0 && (from == y || span == 8)) {
                    // a row that is wholly a tiled top row
                    std::memcpy(row, tiledRow(from), static_cast<std::size_t>(rowBytes));
                } else {
                    if (!readRow(y, row))
                        return false;
                    if (from >= 0)
                        TileRowFromSource(row, tiledRow(from), width, kPixelBytes, span);
                }
                std::memset(row + rowBytes, 0, static_cast<std::size_t>(stride - rowBytes));
            }
            // The phase of the period stays the same from one full piece to the next.
            pieceMade = true;
        }
        if (!sink(reinterpret_cast<const char*>(piece.data()), stride * rows))
            return false;
    }
    return true;
}

TileStreamResult TileBmpFile(const QByteArray& input, const QByteArray& output, int a) {
    TileSpan(a); // a block size that is none is refused before anything is read
    files::Reader file;
    if (file.Open(input) != files::Status::ok)
        return TileStreamResult::notStreamed;
    const std::int64_t size = file.Size();
    if (size > kFileLimitBytes)
        return TileStreamResult::notStreamed;
    QByteArray head;
    if (file.ReadAt(0, std::min<std::int64_t>(size, bmp::kHeadBytes), head) != files::Status::ok ||
        head.size() < 14)
        return TileStreamResult::notStreamed;
    const std::optional<bmp::Layout> layout = bmp::InspectHeaders(head, size);
    if (!layout || !bmp::DecodesRgb24(*layout))
        return TileStreamResult::notStreamed;
    // A row of more bits than an int holds is more than a picture in memory can
    // have: the whole-picture path cannot hold it and says so.
    if (std::int64_t{layout->width} * 24 > std::numeric_limits<int>::max() - 31)
        return TileStreamResult::notStreamed;

    const bmp::ByteSource source = [&file](std::int64_t at, std::int64_t count, char* dest) {
        std::int64_t got = 0;
        return file.ReadInto(at, count, dest, got) == files::Status::ok && got == count;
    };
    const files::Status status = files::ReplaceFile(output, [&](const files::Sink& sink) {
        try {
            return WriteTiledRgb24(*layout, source, a, sink);
        } catch (const std::exception&) {
            return false; // out of memory: nothing is written
        }
    });
    return status == files::Status::ok ? TileStreamResult::written : TileStreamResult::failed;
}
