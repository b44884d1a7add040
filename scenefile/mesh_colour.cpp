/*
 * Converts between a coloured mesh's colour word and the colour the viewer shows. Each channel is
 * scaled by 255/256 into retained-mode order, and writers search the 256 word values for the
 * nearest shown channel.
 */
#include "scenefile/mesh_colour.h"

#include <cmath>
#include <cstdlib>

namespace {
std::uint32_t scaleChannel(std::uint32_t c) {
    // Truncation makes 255 show as 254 (255 * 255 / 256 = 254.00...) and 1 as 0, so a shown 255 is
    // never produced.
    return static_cast<std::uint32_t>(static_cast<double>(c) / 256.0 * 255.0);
}
} // namespace

std::uint32_t meshColourFromWord(std::uint32_t colourWord) {
    const std::uint32_t r = scaleChannel(colourWord & 0xFFu);
    const std::uint32_t g = scaleChannel((colourWord >> 8) & 0xFFu);
    const std::uint32_t b = scaleChannel((colourWord >> 16) & 0xFFu);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

std::uint8_t channelFromUnit(double c) {
    // Written as !(c > 0) so NaN falls here too; e.g. 0.5 gives lround(127.5) = 128.
    if (!(c > 0.0))
        return 0;
    if (c >= 1.0)
        return 255;
    return static_cast<std::uint8_t>(std::lround(c * 255.0));
}

namespace {

// The word channel whose shown value is nearest to `target` (the lowest such).
std::uint32_t nearestWordChannel(std::uint32_t target) {
    std::uint32_t best = 0;
    int bestDistance = 256;
    for (std::uint32_t w = 0; w < 256; ++w) {
        // w fills only the red channel, shown in bits 16-23; every channel scales the same way.
        const auto shown = static_cast<int>((meshColourFromWord(w) >> 16) & 0xFFu);
        const int distance = std::abs(shown - static_cast<int>(target));
        // Strict < keeps the lowest word on a tie: target 0 (shown by 0 and 1) yields 0, target
        // 255 yields 255 (shown 254).
        if (distance < bestDistance) {
            best = w;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

std::uint32_t colourWordForRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return nearestWordChannel(r) | (nearestWordChannel(g) << 8) | (nearestWordChannel(b) << 16);
}
