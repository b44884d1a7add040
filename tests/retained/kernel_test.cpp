// The tile kernels: the one for processors with AVX2 and the one for any processor draw the
// same pixels to the bit, so that a picture does not depend on the machine it is drawn on.
#include "platform/retained/raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace retained;

// A triangle whose edges hold the whole tile, with random attribute planes in range.
TriSetup randomTriangle(std::mt19937& rng, std::uint32_t mode) {
    // Slopes in [-1, 1) scale the per-pixel gradients below, and values in [0, 1) give the base
    // values.
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), slope(-1.0f, 1.0f);
    TriSetup t{};
    for (int k = 0; k < 3; ++k) {
        // With A and B zero, every edge evaluates to the constant C at each pixel, so coverage
        // never varies across the tile. The kernels are then compared on interpolation and shading
        // alone.
        t.edgeA[k] = 0;
        t.edgeB[k] = 0;
        t.edgeC[k] = 1;
    }
    t.minX = 0;
    t.minY = 0;
    t.maxX = kTileSize - 1;
    t.maxY = kTileSize - 1;
    // Puts the plane's reference point anywhere in [-0.5, 63.5), so the attribute values at the
    // pixels are offsets from a random base.
    t.originX = 64.0f * unit(rng) - 0.5f;
    t.originY = 64.0f * unit(rng) - 0.5f;
    // The base depth lies in [0.2, 1.2) and changes by at most 0.003 per pixel in x and in y.
    t.z[0] = 0.2f + unit(rng);
    t.z[1] = 0.003f * slope(rng);
    t.z[2] = 0.003f * slope(rng);
    for (float* plane : {t.r, t.g, t.b}) {
        // Each colour channel starts in [40, 215) and changes by at most 0.6 per pixel along each
        // axis.
        plane[0] = 40.0f + 175.0f * unit(rng);
        plane[1] = 0.6f * slope(rng);
        plane[2] = 0.6f * slope(rng);
    }
    // Masking keeps the low 24 bits, so the top byte of the flat colour is always zero.
    t.flatColour = static_cast<std::uint32_t>(rng()) & 0x00FFFFFFu;
    t.mode = mode;
    return t;
}

TEST(Kernels, TheAvx2KernelDrawsWhatTheKernelForAnyProcessorDraws) {
#if !(defined(__x86_64__) || defined(__i386__)) || !defined(SV_HAVE_AVX2_KERNEL)
    GTEST_SKIP() << "no AVX2 kernel in this build";
#else
    // Fills in the processor feature data that the `__builtin_cpu_supports` queries below read.
    __builtin_cpu_init();
    // Both features are checked before the AVX2 kernel is ever called. A machine lacking either
    // one skips the test instead of failing it.
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 rng(20261212);
    // Neither side of the 37 x 23 texture is a power of two.
    std::vector<std::uint32_t> texels(37 * 23);
    for (std::uint32_t& texel : texels)
        texel = static_cast<std::uint32_t>(rng()) & 0x00FFFFFFu;
    const RasterTexture texture{texels.data(), 37, 23};
    // Tiles of a few triangles each, every mode, drawn over one another.
    constexpr int kTiles = 400, kPerTile = 6;
    std::size_t pixels = 0, differ = 0;
    for (int tile = 0; tile < kTiles; ++tile) {
        std::vector<TriSetup> records;
        std::vector<TexSetup> textures;
        std::vector<std::uint32_t> order;
        std::uniform_real_distribution<float> slope(-1.0f, 1.0f), unit(0.0f, 1.0f);
        for (int i = 0; i < kPerTile; ++i) {
            // Modes cycle 0, 1, 2 over the six triangles, so every mode appears twice in each
            // tile.
            const std::uint32_t mode = static_cast<std::uint32_t>(i % 3);
            records.push_back(randomTriangle(rng, mode));
            TexSetup tex{};
            for (float* plane : {tex.uw, tex.vw}) {
                plane[0] = 4.0f * slope(rng);
                plane[1] = 0.05f * slope(rng);
                plane[2] = 0.05f * slope(rng);
            }
            tex.texture = &texture;
            textures.push_back(tex);
            // An identity order draws the triangles in the order they were made, so later ones
            // land over earlier ones.
            order.push_back(static_cast<std::uint32_t>(i));
        }
        std::vector<std::uint32_t> colour[2];
        std::vector<float> depth[2];
        // Index 0 is the reference kernel, and index 1 must match it.
        const TileKernel kernels[2] = {drawTileGeneric, drawTileAvx2};
        for (int k = 0; k < 2; ++k) {
            // Both targets start from the same zeroed colour and depth, so any difference can only
            // come from the kernels.
            colour[k].assign(kTileSize * kTileSize, 0);
            depth[k].assign(kTileSize * kTileSize, 0.0f);
            const RasterTarget target{colour[k].data(), depth[k].data(), kTileSize};
            // The last four arguments are the tile's inclusive pixel rectangle, matching the
            // triangles' min and max bounds.
            kernels[k](target, records.data(), textures.data(), order.data(), kPerTile, 0, 0,
                       kTileSize - 1, kTileSize - 1);
        }
        for (std::size_t i = 0; i < colour[0].size(); ++i) {
            ++pixels;
            // Colour and depth must be exactly equal, with no tolerance on the floats.
            differ += colour[0][i] != colour[1][i] || depth[0][i] != depth[1][i] ? 1 : 0;
        }
    }
    // Confirms that every pixel of all 400 tiles was compared.
    EXPECT_EQ(pixels, std::size_t{kTiles} * kTileSize * kTileSize);
    EXPECT_EQ(differ, 0u) << "of " << pixels << " pixels";
#endif
}

} // namespace
