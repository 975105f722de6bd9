// The charts of a set: the map at its own detail cut into sheets, and
// overviews each half as detailed as the one before, down to one chart of
// the whole map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Sheet sizes a set takes: a chart holds 65535 pixels a side, and a sheet
// may be stretched by 5 percent to its Mercator proportions.
constexpr uint32_t smallest_sheet = 256;
constexpr uint32_t largest_sheet = 62000;
// The sheet size a set has unless told otherwise (bench/set.py measured it:
// GDAL shows a window of a sheet in a time that grows with the sheet's
// width, and more sheets cost the set little).
constexpr uint32_t default_sheet = 8192;
// Pixels that neighbouring sheets share, so that a plotter that draws each
// sheet to the pixel it rounds its edge to leaves no seam between them.
constexpr uint32_t sheet_overlap = 16;

// A stretch of one level's pixels that one sheet covers, across or down.
struct SheetSpan {
    uint32_t first = 0;
    uint32_t length = 0;
};

// One level: the map reduced by `factor` (1, 2, 4, ...) in both directions,
// each level pixel the block of factor x factor map pixels at its place;
// blocks at the right and bottom edges may reach past the map.
struct SetLevel {
    uint32_t factor = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<SheetSpan> columns; // the sheets' spans across, left to right
    std::vector<SheetSpan> rows;    // and down, top to bottom
};

// `length` pixels cut into as few spans of at most `sheet` pixels as will
// do, each sharing `overlap` pixels with the next, of lengths within one
// pixel of each other: together they cover every pixel.
std::vector<SheetSpan> cut_spans(uint32_t length, uint32_t sheet, uint32_t overlap);

// The levels of a map of widthin x heightin pixels, its own detail first,
// the last one a single sheet.
std::vector<SetLevel> plan_levels(uint32_t widthin, uint32_t heightin, uint32_t sheet);

// The file name of a chart of the set: the map's name, the level and the
// sheet's row and column counted from 1, zero-padded to as many digits as
// the level's count has ("bay-0-01-03.kap", "bay-3-1-1.kap").
std::string sheet_file_name(const std::string& mapname, uint32_t level, const SetLevel& plan, uint32_t row,
                            uint32_t column);
