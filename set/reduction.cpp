#include "set/reduction.h"

#include <algorithm>
#include <cmath>
#include <numeric>

ColourRanking rank_colours(const PaletteImage& image, int background)
{
    const unsigned entries = 1u << image.bitspersample;
    double luminance[256] = {};
    for (unsigned v = 0; v < entries; ++v) {
        // Relative luminance of the sRGB colour, linearised.
        const auto linear = [](uint16_t c) {
            const double s = (c >> 8) / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        luminance[v] = 0.2126 * linear(image.red[v]) + 0.7152 * linear(image.green[v]) +
                       0.0722 * linear(image.blue[v]);
    }
    // Least important first: the background, then the lightest colours.
    uint8_t order[256];
    std::iota(order, order + entries, uint8_t(0));
    std::stable_sort(order, order + entries, [&](uint8_t a, uint8_t b) {
        if ((a == background) != (b == background))
            return a == background;
        if (luminance[a] != luminance[b])
            return luminance[a] > luminance[b];
        return a > b;
    });
    ColourRanking ranking;
    for (unsigned r = 0; r < entries; ++r) {
        ranking.colour[r] = order[r];
        ranking.rank[order[r]] = static_cast<uint8_t>(r);
    }
    return ranking;
}

void map_pixels(const uint8_t* table, const uint8_t* in, uint8_t* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = table[in[i]];
}

void fold_ranks(const uint8_t* in, uint32_t width, uint8_t* half, bool first)
{
    const uint32_t count = (width + 1) / 2;
    if (first) {
        for (uint32_t i = 0; i < count; ++i)
            half[i] = std::max(in[2 * i], in[2 * i + 1]);
    } else {
        for (uint32_t i = 0; i < count; ++i)
            half[i] = std::max(half[i], std::max(in[2 * i], in[2 * i + 1]));
    }
}

void pick_pixels(const uint8_t* in, uint32_t width, uint8_t* half)
{
    const uint32_t count = (width + 1) / 2;
    for (uint32_t i = 0; i < count; ++i)
        half[i] = in[2 * i];
}
