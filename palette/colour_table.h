// Choosing the output's colours: the image's own when they are few enough,
// otherwise a palette from libimagequant; and mapping pixels to entries.
#pragma once

#include <array>
#include <cstdint>

#include <libimagequant.h>

#include "palette/source_image.h"

// Colours an output may hold: entries 1 to 127, entry 0 left free.
constexpr unsigned max_output_colours = 127;

// The distinct colours of an image, as long as there are few: an open
// addressing table of 24-bit colours.
struct ExactColours {
    static constexpr unsigned slots = 512; // a power of two, over 2 x max_output_colours + 1
    std::array<uint32_t, slots> key{};      // colour | occupied bit
    std::array<uint8_t, slots> value{};     // its index in `colours`
    std::array<uint32_t, max_output_colours + 1> colours{}; // in order of first appearance
    std::array<uint64_t, max_output_colours + 1> pixels{};  // how many pixels have each
    std::array<uint8_t, max_output_colours + 1> entry{};    // its output entry, once settled
    unsigned count = 0;
};

struct ColourPlan {
    unsigned limit = max_output_colours; // colours the output may use
    bool dither = false;
    bool exact = true;   // the image's own colours; otherwise quantised
    bool black = false;  // the image has pure black pixels
    ExactColours seen;
    // Quantised only.
    liq_attr* attr = nullptr;
    liq_histogram* histogram = nullptr;
    liq_result* result = nullptr;
    std::array<uint8_t, 256> entry_of_index{}; // libimagequant's index -> output entry
    // The output's colour table: entry 0 white and unused, `used` colours
    // from entry 1 (black first when it is one of them), black after them.
    std::array<uint8_t, 256> red{}, green{}, blue{};
    unsigned entries = 0; // entries 1 to `entries` hold colours
};

// Frees what libimagequant holds.
void release_colour_plan(ColourPlan& plan);

// The first pass: counts the distinct colours of a band while they stay
// within the limit, then feeds libimagequant's histogram. `name` names the
// image in messages.
void add_band_to_plan(ColourPlan& plan, const uint8_t* rgba, uint32_t width, uint32_t rows,
                      const std::string& name);

// After the first pass: settles the colour table (quantising if needed).
void settle_colours(ColourPlan& plan, const std::string& name);

// The second pass: output entries of a band of pixels, one byte each.
void map_band(ColourPlan& plan, uint8_t* rgba, uint32_t width, uint32_t rows, uint8_t* entries,
              const std::string& name);

