// An independent reader of BSB/KAP files, for checking what morvalen writes:
// the header is split at 0x1A 0x00, rows are reached through the row index
// and their runs expanded.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct DecodedKap {
    std::string error;                // empty when the file decoded cleanly
    std::vector<std::string> lines;   // header lines without their CR LF
    // The day (RGB/), dusk (DSK/) and night (NGT/) palettes, red, green and
    // blue; each palette's lines numbered from 0 in order.
    std::vector<std::array<uint8_t, 3>> day;
    std::vector<std::array<uint8_t, 3>> dusk;
    std::vector<std::array<uint8_t, 3>> night;
    unsigned depth = 0;
    unsigned width = 0;               // from RA=
    unsigned height = 0;
    std::vector<uint32_t> index;      // height + 1 entries
    std::vector<uint8_t> pixels;      // width * height, row by row
};

DecodedKap decode_kap(const std::vector<uint8_t>& file);

// Decodes one row starting at `at`; returns false on malformed bytes.
bool decode_kap_row(const std::vector<uint8_t>& file, size_t at, unsigned depth, unsigned width,
                    unsigned& rownumber, std::vector<uint8_t>& out);

// The image a chart should show: input pixels stretched as the converter
// stretches them (runs lengthened across the row, nearest row down the chart).
std::vector<uint8_t> expected_chart(const std::vector<uint8_t>& pixels, uint32_t widthin, uint32_t heightin,
                                    uint32_t widthout, uint32_t heightout);
