// Binning: the triangle records of each chunk filed into the 64 x 64 pixel tiles their pixel
// bounds touch, so that the tile stage draws each tile from short lists. In: a record's coverage
// and the view's tiles. Out: the chunk's per-tile lists (record indices, in submission order).
#include "platform/retained/render_pipeline.h"

#include <algorithm>

namespace retained {

void RecordArray::grow() {
    const std::size_t capacity = std::max<std::size_t>(4096, capacity_ * 2);
    std::unique_ptr<TriSetup[]> records(new TriSetup[capacity]);
    std::copy(records_.get(), records_.get() + size_, records.get());
    records_ = std::move(records);
    capacity_ = capacity;
}

void RecordArray::growTextures() {
    std::unique_ptr<TexSetup[]> textures(new TexSetup[capacity_]);
    std::copy(textures_.get(), textures_.get() + std::min(size_, textureCapacity_), textures.get());
    textures_ = std::move(textures);
    textureCapacity_ = capacity_;
}

void prepareBins(FrameWork& work, std::size_t chunkCount, std::size_t tiles) {
    work.chunkCount = chunkCount;
    if (work.chunks.size() < chunkCount)
        work.chunks.resize(chunkCount);
    for (std::size_t c = 0; c < chunkCount; ++c) {
        ChunkBins& bins = work.chunks[c];
        bins.records.clear();
        if (bins.tiles.size() < tiles)
            bins.tiles.resize(tiles);
        for (std::size_t t = 0; t < tiles; ++t)
            bins.tiles[t].clear();
    }
}

void fileIntoTiles(ChunkBins& bins, const View& vw, std::uint32_t index, const Coverage& cov) {
    const int tx0 = (cov.px0 >> kTileShift) - vw.tileX0, tx1 = (cov.px1 >> kTileShift) - vw.tileX0;
    const int ty0 = (cov.py0 >> kTileShift) - vw.tileY0, ty1 = (cov.py1 >> kTileShift) - vw.tileY0;
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx)
            bins.tiles[static_cast<std::size_t>(ty) * vw.tilesX + tx].push_back(index);
}

} // namespace retained
