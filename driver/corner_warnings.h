// Corners that make a chart nobody meant: said on standard error after the
// chart is made, which it is all the same.
#pragma once

#include <string>

#include "driver/command_line.h"
#include "geometry/chart_geometry.h"
#include "input/palette_tiff.h"

constexpr double stretch_warning_percent = 1;
// A stretch is said when it passes both: a corner typed a few hundredths of
// a degree off (26.02 for 26) moves the far edge by pixels, and an exact
// image still rounds to within a pixel.
constexpr double stretch_said_percent = 0.5;
constexpr double stretch_said_pixels = 2;
constexpr double smallest_side_m = 100;
constexpr double smallest_scale = 500; // 1:500
// How near (percent, or a pixel) an image's height is to that of a
// latitude/longitude grid of its corners for its stretch to be taken as one.
constexpr double latlon_grid_percent = 0.5;
// A chart more than 180 degrees wide and this many times as wide as tall is
// a strip round the world.
constexpr double strip_ratio = 8;

// The first of the warnings below: a line for each corner argument that was
// empty.
std::string empty_corner_warnings(const CommandLine& line);

// After a refused stretch: a line when the corners typed, each latitude
// swapped with its longitude, fit the image within stretch_warning_percent.
std::string swapped_corners_warning(const CommandLine& line, const PaletteImage& image);

// The warnings for the chart made from `line`'s corners, each a "WARNING - "
// line with at most one continuation, in this order: corner arguments that
// were empty; corners typed, where the input has no corners of its own to
// check them against, that turn the image upside down, mirror it east to west
// or stretch it by more than stretch_said_percent and stretch_said_pixels (an image on a
// latitude/longitude grid of the corners told to be reprojected); a chart
// smaller than smallest_side_m on a side or at a scale under 1:smallest_scale,
// and a strip round the world more than 180 degrees wide, whatever its
// corners came from. Empty when the corners look right.
std::string corner_warnings(const CommandLine& line, const PaletteImage& image, const ChartGeometry& geometry);

// With --strict: the warnings given as the error that ends the run, each
// "WARNING - " an "ERROR - ", and a line saying that no chart is written.
std::string strict_refusal(const std::string& warnings);
