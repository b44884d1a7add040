// How far two pictures of the same view differ where the model is: the pixels either picture
// covers (not the background), and of those the ones whose colour differs by more than a
// tolerance in some channel. Shared by the moving-view tests and the viewer's benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct PictureDifference {
    long covered = 0;   // pixels not the background in either picture
    long differing = 0; // of those, pixels with a channel more than the tolerance apart
    // Pixels the second picture leaves as background inside the first's model: the first
    // covers the pixel and the pixels three away on all four sides. A crack or a hole, not an
    // edge moved by less than a pixel.
    long holes = 0;
    double share() const { return covered > 0 ? static_cast<double>(differing) / covered : 0.0; }
};

// Pictures of 0x00RRGGBB pixels, rows strideBytes apart.
inline PictureDifference comparePictures(const std::uint32_t* a, const std::uint32_t* b, int width,
                                         int height, int strideBytes, std::uint32_t background,
                                         int tolerance) {
    PictureDifference d;
    const auto pixel = [strideBytes](const std::uint32_t* p, int x, int y) {
        const auto* row = reinterpret_cast<const unsigned char*>(p) +
                          static_cast<std::ptrdiff_t>(y) * strideBytes;
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFFu;
    };
    const auto covered = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < height && pixel(a, x, y) != background;
    };
    const auto* rowA = reinterpret_cast<const unsigned char*>(a);
    const auto* rowB = reinterpret_cast<const unsigned char*>(b);
    for (int y = 0; y < height; ++y, rowA += strideBytes, rowB += strideBytes) {
        const auto* pa = reinterpret_cast<const std::uint32_t*>(rowA);
        const auto* pb = reinterpret_cast<const std::uint32_t*>(rowB);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t ca = pa[x] & 0xFFFFFFu, cb = pb[x] & 0xFFFFFFu;
            if (ca == background && cb == background)
                continue;
            ++d.covered;
            if (cb == background && covered(x - 3, y) && covered(x + 3, y) && covered(x, y - 3) &&
                covered(x, y + 3))
                ++d.holes;
            for (int shift = 0; shift < 24; shift += 8) {
                const int da = static_cast<int>((ca >> shift) & 0xFF);
                const int db = static_cast<int>((cb >> shift) & 0xFF);
                if (std::abs(da - db) > tolerance) {
                    ++d.differing;
                    break;
                }
            }
        }
    }
    return d;
}
