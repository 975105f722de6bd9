// Reducing a palette map to half its size for an overview, keeping what a
// reader needs to see.
//
// Nearest neighbour keeps one pixel of each 2 x 2 block, so a line one pixel
// wide survives only where it happens to cross the kept pixels: a coastline
// falls apart into dashes, a sounding or a beacon may vanish. A block here
// takes its most important colour instead, by a ranking of the palette: the
// darker a colour, the more important (the lines, marks and lettering of a
// map are drawn dark on light land and sea), and the background entry
// outside the map's coverage least of all, so that the coverage does not
// shrink. Taking the most important colour is the same for a block of
// 4 x 4 map pixels whether it is reduced at once or in two halvings.
#pragma once

#include <cstdint>
#include <vector>

#include "input/palette_tiff.h"

enum class Reduction {
    priority, // each block's most important colour
    nearest,  // each block's top-left pixel
};

// The ranking: rank[v] for each pixel value v, from 0 (least important) up,
// each value its own.
struct ColourRanking {
    uint8_t rank[256] = {};
    // better[a * 256 + b]: the more important of values a and b.
    std::vector<uint8_t> better;
    // The values below 16 (below 2^bits per sample, when fewer) ranked among
    // themselves: lowrank[v] from 0 up, lowvalue[r] the value of rank r; and
    // the bits that are set only in a value past them.
    uint8_t lowrank[16] = {};
    uint8_t lowvalue[16] = {};
    uint8_t lowbits = 0xFF;
};

// Colours ranked by their relative luminance from the colour table, darkest
// highest, ties to the lower entry; `background` (a palette entry, or -1
// for none) lowest.
ColourRanking rank_colours(const PaletteImage& image, int background);

// Folds a row of `width` pixel values into the half-width row `half`,
// (width + 1) / 2 wide: each of its pixels takes the most important value
// of the pair above it (of the last pixel alone, for an odd width) and,
// unless `first` (the first row of the pair), of what it held.
void fold_values(const uint8_t* in, uint32_t width, uint8_t* half, bool first, const ColourRanking& ranking);

// The same for a pair of rows at once, `top` and `bottom`: each pixel of
// `half` the most important value of the 2 x 2 block above it. A null
// `bottom` is the last row of a map of odd height, folded alone.
void fold_rows(const uint8_t* top, const uint8_t* bottom, uint32_t width, uint8_t* half, const ColourRanking& ranking);

// Every other pixel of a row of `width` values, from the first, into `half`.
void pick_pixels(const uint8_t* in, uint32_t width, uint8_t* half);
