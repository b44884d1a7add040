// Clear: the viewport's colour filled with the scene's background and its depth emptied. Tiles
// the viewport covers whole are only marked depth-pending (the tile stage zeroes them when it
// first draws into them); the depth of the others is zeroed with the rows. In: the viewport.
// Out: the device's colour, depth and depth-pending marks.
#include "platform/retained/render_pipeline.h"

#include <algorithm>
#include <cstring>

namespace retained {

void markPendingDepthTiles(const ViewportImpl& vp) {
    DeviceImpl& d = *vp.device;
    const int x0 = vp.x, x1 = vp.x + vp.width - 1;
    const int tx0 = x0 >> kTileShift, tx1 = x1 >> kTileShift;
    const int ty0 = vp.y >> kTileShift, ty1 = (vp.y + vp.height - 1) >> kTileShift;
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) {
            const int left = tx * kTileSize, top = ty * kTileSize;
            const int right = std::min(d.width, left + kTileSize) - 1;
            const int bottom = std::min(d.height, top + kTileSize) - 1;
            const bool whole =
                x0 <= left && x1 >= right && vp.y <= top && vp.y + vp.height - 1 >= bottom;
            if (whole)
                d.depthPending[static_cast<std::size_t>(ty) * d.depthTilesX + tx] = 1;
        }
}

void clearViewportRows(const ViewportImpl& vp, ClearKernel kernel, int y0, int y1,
                       std::uint32_t background) {
    const DeviceImpl& d = *vp.device;
    const RasterTarget target{d.colour, d.depth, d.stridePixels};
    const int x0 = vp.x, x1 = vp.x + vp.width - 1;
    const int tx0 = x0 >> kTileShift, tx1 = x1 >> kTileShift;
    kernel(target, x0, y0, x1, y1 - 1, background);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* pending =
            d.depthPending.data() + static_cast<std::size_t>(y >> kTileShift) * d.depthTilesX;
        float* row = d.depth + static_cast<std::ptrdiff_t>(y) * d.stridePixels;
        for (int tx = tx0; tx <= tx1; ++tx) {
            if (pending[tx])
                continue;
            const int a = std::max(x0, tx * kTileSize);
            const int b = std::min(x1, tx * kTileSize + kTileSize - 1);
            std::memset(row + a, 0, static_cast<std::size_t>(b - a + 1) * sizeof(float));
        }
    }
}

} // namespace retained
