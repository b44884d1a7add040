// Tile stage: workers take whole tiles and draw each tile's records, chunk by chunk in
// submission order (the first chunk's first), with the raster kernel, so the picture does not
// depend on the thread count. A worker draws a tile in a copy of its own (16 KB of colour and
// 16 KB of depth, in the worker's cache): the copy is made from the device, or filled with the
// background and zeroed when a Clear left the tile pending (so the device's old pixels are
// never read then), and written back with stores that bypass the cache. In: the view and the
// chunks' records and bins. Out: the device's colour and depth buffers.
#include "platform/retained/render_pipeline.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace retained {

namespace {

// Copies `count` 32-bit words to `to`, with non-temporal stores where it is 16-byte aligned.
void streamWords(void* to, const void* from, std::size_t count) {
#if defined(__SSE2__)
    auto* out = static_cast<std::uint32_t*>(to);
    const auto* in = static_cast<const std::uint32_t*>(from);
    std::size_t i = 0;
    for (; i < count && (reinterpret_cast<std::uintptr_t>(out + i) & 15) != 0; ++i)
        out[i] = in[i];
    for (; i + 4 <= count; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    for (; i < count; ++i)
        out[i] = in[i];
#else
    std::memcpy(to, from, count * 4);
#endif
}

} // namespace

void drawTiles(const View& vw, DeviceImpl& device, const FrameWork& work, TileKernel kernel,
               std::atomic<int>& nextTile) {
    alignas(64) std::uint32_t colour[kTileSize * kTileSize];
    alignas(64) float depth[kTileSize * kTileSize];
    const int tiles = vw.tilesX * vw.tilesY;
    bool wrote = false;
    for (;;) {
        const int tile = nextTile.fetch_add(1, std::memory_order_relaxed);
        if (tile >= tiles)
            break;
        const int tx = tile % vw.tilesX + vw.tileX0, ty = tile / vw.tilesX + vw.tileY0;
        const int x0 = std::max(vw.vx0, tx * kTileSize),
                  x1 = std::min(vw.vx1, tx * kTileSize + kTileSize - 1);
        const int y0 = std::max(vw.vy0, ty * kTileSize),
                  y1 = std::min(vw.vy1, ty * kTileSize + kTileSize - 1);
        bool any = false;
        for (std::size_t c = 0; c < work.chunkCount && !any; ++c)
            any = !work.chunks[c].tiles[static_cast<std::size_t>(tile)].empty();
        if (!any)
            continue;
        // The tile's pixels in the device: the edge tiles are cut by its size.
        const int left = tx * kTileSize, top = ty * kTileSize;
        const int width = std::min(device.width - left, kTileSize);
        const int height = std::min(device.height - top, kTileSize);
        const std::size_t at = static_cast<std::size_t>(ty) * device.depthTilesX + tx;
        std::uint32_t* deviceColour =
            device.colour + static_cast<std::ptrdiff_t>(top) * device.stridePixels + left;
        float* deviceDepth = device.depthTile(tx, ty);
        // The copy: what a Clear left pending is filled now; an edge tile's copy is whole.
        std::uint32_t& colourPending = device.colourPending[at];
        if (colourPending != 0) {
            std::fill_n(colour, kTileSize * kTileSize, colourPending & 0x00FFFFFFu);
        } else {
            if (width < kTileSize || height < kTileSize)
                std::fill_n(colour, kTileSize * kTileSize, 0u);
            for (int y = 0; y < height; ++y)
                std::memcpy(colour + y * kTileSize, deviceColour + y * device.stridePixels,
                            static_cast<std::size_t>(width) * sizeof(std::uint32_t));
        }
        std::uint8_t& depthPending = device.depthPending[at];
        if (depthPending != 0)
            std::fill_n(depth, kTileSize * kTileSize, 0.0f);
        else
            std::memcpy(depth, deviceDepth, sizeof depth);
        const RasterTarget target{colour, depth, kTileSize, left, top};
        for (std::size_t c = 0; c < work.chunkCount; ++c) {
            const ChunkBins& bins = work.chunks[c];
            const auto& list = bins.tiles[static_cast<std::size_t>(tile)];
            if (!list.empty())
                kernel(target, bins.records.data(), bins.records.textures(), list.data(),
                       static_cast<int>(list.size()), x0, y0, x1, y1);
        }
        for (int y = 0; y < height; ++y)
            streamWords(deviceColour + y * device.stridePixels, colour + y * kTileSize,
                        static_cast<std::size_t>(width));
        streamWords(deviceDepth, depth, kDepthTileFloats);
        colourPending = 0;
        depthPending = 0;
        wrote = true;
    }
#if defined(__SSE2__)
    // The stores above are not ordered with the others: done before the worker reports.
    if (wrote)
        _mm_sfence();
#else
    (void)wrote;
#endif
}

} // namespace retained
