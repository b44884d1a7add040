/*
 * Groups a coloured mesh's triangles by colour in three passes. Each triangle's rounded corner
 * mean is counted in a 32-levels-per-channel histogram. bitsWithin picks the finest level count
 * whose occupied bins fit the budget. A stable counting sort by bin at that level then gives the
 * order and each group's rounded mean colour.
 */
#include "tools/model/colour_groups.h"

#include <array>

namespace {

constexpr int kFinestBits = 5; // 32 levels per channel

// Keeps the top `bits` of each channel and packs them red, green, blue from high to low: at bits
// 5, colour (200, 100, 7) gives (25 << 10) | (12 << 5) | 0, and at bits 0 every colour falls in
// bin 0.
std::uint32_t binOf(const ModelRgb& c, int bits) {
    const int drop = 8 - bits;
    return (static_cast<std::uint32_t>(c.r >> drop) << (2 * bits)) |
           (static_cast<std::uint32_t>(c.g >> drop) << bits) |
           static_cast<std::uint32_t>(c.b >> drop);
}

// The coarser bin of a bin at kFinestBits.
std::uint32_t coarser(std::uint32_t bin, int bits) {
    // Shifting each finest channel right by the bits dropped gives the bin binOf gives at `bits`,
    // since both keep a channel's top bits.
    const int drop = kFinestBits - bits;
    const std::uint32_t mask = (1u << kFinestBits) - 1;
    const std::uint32_t r = (bin >> (2 * kFinestBits)) & mask;
    const std::uint32_t g = (bin >> kFinestBits) & mask;
    const std::uint32_t b = bin & mask;
    return ((r >> drop) << (2 * bits)) | ((g >> drop) << bits) | (b >> drop);
}

// The finest quantisation whose groups stay within the budget.
int bitsWithin(const std::vector<std::uint32_t>& finest, std::size_t maxGroups) {
    for (int bits = kFinestBits; bits > 0; --bits) {
        std::vector<bool> used(std::size_t{1} << (3 * bits), false);
        std::size_t groups = 0;
        for (std::uint32_t bin = 0; bin < finest.size(); ++bin)
            if (finest[bin] > 0 && !used[coarser(bin, bits)]) {
                used[coarser(bin, bits)] = true;
                ++groups;
            }
        if (groups <= maxGroups)
            return bits;
    }
    // Reached only when even 2 levels per channel give too many groups (as with maxGroups 0); at 0
    // bits every colour shares bin 0, so there is one group.
    return 0;
}

} // namespace

ColourGroups groupByColour(const ModelMesh& mesh, std::size_t maxGroups) {
    const std::size_t n = mesh.triangles.size();
    std::vector<ModelRgb> colour(n);
    std::vector<std::uint32_t> finest(std::size_t{1} << (3 * kFinestBits), 0);
    for (std::size_t t = 0; t < n; ++t) {
        unsigned sum[3] = {0, 0, 0};
        for (const std::uint32_t v : mesh.triangles[t]) {
            sum[0] += mesh.colours[v].r;
            sum[1] += mesh.colours[v].g;
            sum[2] += mesh.colours[v].b;
        }
        colour[t] = {static_cast<std::uint8_t>((sum[0] + 1) / 3),
                     static_cast<std::uint8_t>((sum[1] + 1) / 3),
                     static_cast<std::uint8_t>((sum[2] + 1) / 3)};
        ++finest[binOf(colour[t], kFinestBits)];
    }
    const int bits = bitsWithin(finest, maxGroups);
    finest.clear();
    finest.shrink_to_fit();

    // Counting sort by bin, stable; sums of each bin's colours.
    const std::size_t bins = std::size_t{1} << (3 * bits);
    std::vector<std::size_t> start(bins + 1, 0);
    std::vector<std::array<std::uint64_t, 3>> sums(bins, {0, 0, 0});
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint32_t bin = binOf(colour[t], bits);
        ++start[bin + 1];
        sums[bin][0] += colour[t].r;
        sums[bin][1] += colour[t].g;
        sums[bin][2] += colour[t].b;
    }
    ColourGroups out;
    for (std::size_t bin = 0; bin < bins; ++bin) {
        const std::size_t count = start[bin + 1];
        if (count > 0) {
            auto mean = [&](int c) {
                return static_cast<std::uint8_t>((sums[bin][c] + count / 2) / count);
            };
            out.groups.push_back({{mean(0), mean(1), mean(2)}, start[bin], count});
        }
        // Turns the counts into running starts after this bin's group has read its own; the
        // placing loop then advances them as write cursors, which keeps triangle order within a
        // bin.
        start[bin + 1] += start[bin];
    }
    out.order.resize(n);
    for (std::size_t t = 0; t < n; ++t)
        out.order[start[binOf(colour[t], bits)]++] = static_cast<std::uint32_t>(t);
    return out;
}
