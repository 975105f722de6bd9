// Choosing the output's colours: the image's own when they are few enough,
// otherwise a palette from libimagequant; and mapping pixels to entries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <libimagequant.h>

#include "palette/run_record.h"

// Colours an output may hold: entries 1 to 127, entry 0 left free.
constexpr unsigned max_output_colours = 127;

// The distinct colours of an image with their pixel counts, as long as there
// are at most `capacity` of them: an open addressing table of 24-bit colours.
struct ColourCounts {
    static constexpr unsigned capacity = 1u << 18;
    static constexpr unsigned slots = 2 * capacity; // a power of two
    std::unique_ptr<uint32_t[]> key;     // slot: colour | occupied bit, 0 when free
    std::unique_ptr<uint32_t[]> index;   // slot: the colour's place in `colours`
    std::unique_ptr<uint32_t[]> colours; // 0xBBGGRR, in order of first appearance
    std::unique_ptr<uint32_t[]> pixels;  // how many pixels have each
    std::unique_ptr<uint8_t[]> entry;    // the output entry of each, once settled
    unsigned count = 0;
};

struct ColourPlan {
    unsigned limit = max_output_colours; // colours the output may use
    bool dither = false;
    bool counted = true; // every colour of the image is in `seen`
    bool asmet = true;   // every colour so far has its entry, given as it was met
    bool exact = false;  // settled: the image's own colours
    bool black = false;  // the image has pure black pixels
    ColourCounts seen;
    // Given as met: black entry 1, the other colours from entry 2 in order of
    // appearance; when the image has no black, every entry written is one too
    // high, and `renumbering` takes it down.
    unsigned nextentry = 2;
    bool renumber = false;
    std::array<uint8_t, 256> renumbering{};
    // Where the runs counted are kept, when they are.
    RunRecord* record = nullptr;
    // Quantised only.
    liq_attr* attr = nullptr;
    liq_histogram* histogram = nullptr;
    liq_result* result = nullptr;
    std::array<uint8_t, 256> entry_of_index{}; // libimagequant's index -> output entry
    std::array<bool, 256> used{};              // entries the pixels took, when remapped band by band
    // The output's colour table: entry 0 white and unused, colours from
    // entry 1 to `entries` (black first when it is one of them), black after.
    std::array<uint8_t, 256> red{}, green{}, blue{};
    unsigned entries = 0;
};

ColourPlan make_colour_plan(unsigned limit, bool dither);

// Frees what libimagequant holds.
void release_colour_plan(ColourPlan& plan);

// The first pass, band by band: counts the image's colours, or when there
// are too many to count, feeds libimagequant's histogram. False when this
// band found too many colours to count: the pass starts again from the first
// band, which then goes to the histogram. `name` names the image in messages.
bool add_band_to_plan(ColourPlan& plan, const uint8_t* rgba, uint32_t width, uint32_t rows,
                      const std::string& name);

// The one pass, band by band, while the image's colours are few enough to
// keep: counts the band's colours as add_band_to_plan does, gives each new
// one its entry, and writes the band's entries. False when the band takes
// the image past `limit` colours: the band is counted all the same, its
// entries are not, and the image goes through two passes, the first going on
// from the next band (from the first band again when there are now too many
// colours to count).
bool map_band_as_met(ColourPlan& plan, const uint8_t* rgba, uint32_t width, uint32_t rows, uint8_t* entries,
                     const std::string& name);

// After the first pass, or the one pass: settles the colour table
// (quantising if needed).
void settle_colours(ColourPlan& plan, const std::string& name);

// The second pass: output entries of a band of pixels, one byte each.
void map_band(ColourPlan& plan, const uint8_t* rgba, uint32_t width, uint32_t rows, uint8_t* entries,
              const std::string& name);

// After the second pass: entries after the last one the pixels took become
// black, so that a colour count ends there. (Entries libimagequant offered
// and no pixel took, before the last one used, stay as colours.)
void blacken_unused_tail(ColourPlan& plan);
