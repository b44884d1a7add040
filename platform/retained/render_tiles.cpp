// Tile stage: workers take whole tiles and draw each tile's records, chunk by chunk in
// submission order (the first chunk's first), with the raster kernel, so the picture does not
// depend on the thread count. A tile whose colour and depth a Clear left pending is filled and
// zeroed first. In: the view and the chunks' records and bins. Out: the device's colour and
// depth buffers.
#include "platform/retained/render_pipeline.h"

#include <algorithm>
#include <cstring>

namespace retained {

void drawTiles(const View& vw, DeviceImpl& device, const FrameWork& work, TileKernel kernel,
               ClearKernel clearKernel, std::atomic<int>& nextTile) {
    const int tiles = vw.tilesX * vw.tilesY;
    for (;;) {
        const int tile = nextTile.fetch_add(1, std::memory_order_relaxed);
        if (tile >= tiles)
            return;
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
        // What a Clear left pending is done now, while the tile is about to be used.
        fillPendingColour(device, clearKernel, tx, ty);
        const RasterTarget target{device.colour, device.depthTile(tx, ty), device.stridePixels,
                                  tx * kTileSize, ty * kTileSize};
        std::uint8_t& pending =
            device.depthPending[static_cast<std::size_t>(ty) * device.depthTilesX + tx];
        if (pending) {
            // This tile's depth was cleared by a Clear that covered it whole: zero it now, while
            // it is about to be used (one contiguous block).
            std::memset(target.depth, 0, kDepthTileFloats * sizeof(float));
            pending = 0;
        }
        for (std::size_t c = 0; c < work.chunkCount; ++c) {
            const ChunkBins& bins = work.chunks[c];
            const auto& list = bins.tiles[static_cast<std::size_t>(tile)];
            if (!list.empty())
                kernel(target, bins.records.data(), bins.records.textures(), list.data(),
                       static_cast<int>(list.size()), x0, y0, x1, y1);
        }
    }
}

} // namespace retained
