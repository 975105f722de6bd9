// The outline of the part of a chart its map covers: PLY/ as a polygon of
// few vertices around the covered pixels, where part of the raster is
// background (the empty wedges of a reprojected map), so that a plotter
// shows the chart beneath it there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Each row's covered pixels, from its first pixel that is not the
// background to one past its last; first == end for a row with none.
struct CoverageRows {
    std::vector<uint32_t> first;
    std::vector<uint32_t> end;
};

// Adds the next row of `width` pixel values.
void note_coverage_row(CoverageRows& rows, const uint8_t* pixels, uint32_t width, uint8_t background);

// A position in the raster's pixels, counted from its outer top-left edge.
struct PixelPoint {
    double x = 0;
    double y = 0;
};

// A vertex of PLY/, degrees.
struct OutlineVertex {
    double lat = 0;
    double lon = 0;
};

// Vertices an outline has at most.
constexpr size_t max_outline_vertices = 100;
// How far, in pixels, the simplified outline may pass from the edges of the
// covered pixels.
constexpr double outline_tolerance = 1;

// The outline of the rows' coverage, clockwise from its top-left vertex:
// each row covered from its first to its last covered pixel (a gap inside a
// row, or a row without coverage between covered ones, is taken as
// covered), simplified by Douglas-Peucker to within outline_tolerance
// pixels of the edges of the covered pixels; when that leaves more than
// max_outline_vertices, the tolerance is doubled until it does not. Empty
// when no pixel is covered; the four corners when every one is.
std::vector<PixelPoint> trace_coverage(const CoverageRows& rows);

// Douglas-Peucker on a closed ring: the fewest of its vertices, the first
// kept, such that every vertex left out lies within `tolerance` of the
// polygon kept.
std::vector<PixelPoint> simplify_ring(const std::vector<PixelPoint>& ring, double tolerance);

// Whether `outline` is the raster's four corners, as a whole coverage has it.
bool outline_is_whole(const std::vector<PixelPoint>& outline, uint32_t width, uint32_t height);
