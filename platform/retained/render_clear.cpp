// Clear: the viewport's colour filled with the scene's background and its depth emptied. Tiles
// the viewport covers whole are only marked pending (the tile stage fills their colour and
// zeroes their depth when it first draws into them, so that the tile is in the cache when it is
// drawn; finishPicture fills the colour of the rest); the other tiles are cleared with the rows.
// In: the viewport. Out: the device's colour, depth and pending marks.
#include "platform/retained/render_pipeline.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace retained {

namespace {

// The pixel rectangle of tile (tx, ty) within the device, inclusive.
struct TileRect {
    int x0, y0, x1, y1;
};
TileRect tileRect(const DeviceImpl& d, int tx, int ty) {
    return {tx * kTileSize, ty * kTileSize, std::min(d.width, (tx + 1) * kTileSize) - 1,
            std::min(d.height, (ty + 1) * kTileSize) - 1};
}

// Calls visit(tx, ty, whole) for every tile the viewport touches; whole: it covers the tile.
template <class Visit> void forViewportTiles(const ViewportImpl& vp, Visit&& visit) {
    const DeviceImpl& d = *vp.device;
    const int x0 = vp.x, x1 = vp.x + vp.width - 1;
    const int y0 = vp.y, y1 = vp.y + vp.height - 1;
    for (int ty = y0 >> kTileShift; ty <= y1 >> kTileShift; ++ty)
        for (int tx = x0 >> kTileShift; tx <= x1 >> kTileShift; ++tx) {
            const TileRect r = tileRect(d, tx, ty);
            visit(tx, ty, x0 <= r.x0 && x1 >= r.x1 && y0 <= r.y0 && y1 >= r.y1);
        }
}

} // namespace

void fillPendingColour(DeviceImpl& d, ClearKernel kernel, int tx, int ty) {
    std::uint32_t& pending = d.colourPending[static_cast<std::size_t>(ty) * d.depthTilesX + tx];
    if (pending == 0)
        return;
    const TileRect r = tileRect(d, tx, ty);
    kernel(RasterTarget{d.colour, d.depth, d.stridePixels}, r.x0, r.y0, r.x1, r.y1,
           pending & 0x00FFFFFFu);
    pending = 0;
}

void markPendingTiles(const ViewportImpl& vp, ClearKernel kernel, std::uint32_t background) {
    DeviceImpl& d = *vp.device;
    forViewportTiles(vp, [&](int tx, int ty, bool whole) {
        const std::size_t at = static_cast<std::size_t>(ty) * d.depthTilesX + tx;
        if (whole) {
            d.depthPending[at] = 1;
            d.colourPending[at] = kColourPending | background;
        } else {
            // Cleared in part: what an earlier Clear left pending is the rest of its picture.
            fillPendingColour(d, kernel, tx, ty);
        }
    });
}

void clearViewportRows(const ViewportImpl& vp, ClearKernel kernel, int y0, int y1,
                       std::uint32_t background) {
    const DeviceImpl& d = *vp.device;
    const RasterTarget target{d.colour, d.depth, d.stridePixels};
    const int x0 = vp.x, x1 = vp.x + vp.width - 1;
    const int tx0 = x0 >> kTileShift, tx1 = x1 >> kTileShift;
    for (int y = y0; y < y1; ++y) {
        const std::size_t tileRow = static_cast<std::size_t>(y >> kTileShift) * d.depthTilesX;
        // Runs of tiles that are not pending, filled and zeroed a row at a time.
        for (int tx = tx0; tx <= tx1;) {
            if (d.colourPending[tileRow + tx] != 0) {
                ++tx;
                continue;
            }
            int end = tx;
            while (end + 1 <= tx1 && d.colourPending[tileRow + end + 1] == 0)
                ++end;
            const int a = std::max(x0, tx * kTileSize);
            const int b = std::min(x1, end * kTileSize + kTileSize - 1);
            kernel(target, a, y, b, y, background);
            for (int t = tx; t <= end; ++t) {
                if (d.depthPending[tileRow + t])
                    continue;
                const int da = std::max(x0, t * kTileSize);
                const int db = std::min(x1, t * kTileSize + kTileSize - 1);
                float* row = d.depthTile(t, y >> kTileShift) + (y & (kTileSize - 1)) * kTileSize;
                std::memset(row + (da - t * kTileSize), 0,
                            static_cast<std::size_t>(db - da + 1) * sizeof(float));
            }
            tx = end + 1;
        }
    }
}

void fillRectStreaming(const RasterTarget& target, int x0, int y0, int x1, int y1,
                       std::uint32_t colour) {
#if defined(__SSE2__)
    // Stores that go around the cache: the picture is finished, and the rows are not read
    // before they are written whole, so reading them in first (what an ordinary store does)
    // would only double the memory traffic.
    const __m128i value = _mm_set1_epi32(static_cast<int>(colour));
    const std::size_t count = static_cast<std::size_t>(x1 - x0 + 1);
    for (int y = y0; y <= y1; ++y) {
        std::uint32_t* row = target.colour + static_cast<std::ptrdiff_t>(y) * target.stride + x0;
        std::size_t i = 0;
        for (; i < count && (reinterpret_cast<std::uintptr_t>(row + i) & 15) != 0; ++i)
            row[i] = colour;
        for (; i + 4 <= count; i += 4)
            _mm_stream_si128(reinterpret_cast<__m128i*>(row + i), value);
        for (; i < count; ++i)
            row[i] = colour;
    }
    // Such stores are not ordered with the others: done before the worker reports its share.
    _mm_sfence();
#else
    clearRectGeneric(target, x0, y0, x1, y1, colour);
#endif
}

void fillPendingTileRow(DeviceImpl& d, ClearKernel kernel, int tileRow) {
    for (int tx = 0; tx < d.depthTilesX; ++tx)
        fillPendingColour(d, kernel, tx, tileRow);
}

} // namespace retained
