// Output size, stretch tolerance, chart size in miles, pixel size and scale.
#pragma once

#include <cstdint>

#include "driver/command_line.h"
#include "input/palette_tiff.h"

struct ChartGeometry {
    double dlon = 0; // longitude extent, radians
    double dy = 0;   // Mercator extent
    // Chart raster size. Held wider than 16 bits so that an oversized plan is
    // reported as it is; check_stretch refuses anything above max_chart_size.
    uint32_t widthout = 0;
    uint32_t heightout = 0;
    double dx_nm = 0;
    double dy_nm = 0;
    double dx_m = 0;
    double dy_m = 0;
    double scale = 0;
    // lon0 east of lon1 read eastwards across the 180th meridian: dlon is
    // lon1 + 360 - lon0 degrees.
    bool eastward = false;
};

constexpr double stretch_tolerance_percent = 5;
constexpr double metres_per_nm = 1852;
constexpr double scale_per_metre = 10000; // 254 dpi: one pixel is 0.1 mm on paper

// Enlarges one dimension so the raster has the Mercator proportions of the
// extent. A zero extent keeps the input's own size (check_stretch refuses it).
// Corners with lon0 east of lon1 whose extent the tolerance refuses are read
// eastwards across the 180th meridian when that extent passes it.
ChartGeometry plan_output_size(const ChartCorners& corners, const PaletteImage& image);

// Whether an image fits an extent within the tolerance: its proportions,
// (1 - (widthin / dlon) / (heightin / dy)) * 100 percent from the extent's
// Mercator proportions (a zero extent never does).
bool stretch_fits(const PaletteImage& image, double dlon, double dy);

// Ends the run when the proportions differ by more than the tolerance or an
// extent is zero.
void check_proportions(const PaletteImage& image, const ChartGeometry& geometry);

// The same, and when the chart would not fit the format's 16-bit sizes.
void check_stretch(const PaletteImage& image, const ChartGeometry& geometry);

// Fills dx_nm, dy_nm, dx_m, dy_m and scale.
void measure_chart(const ChartCorners& corners, ChartGeometry& geometry);
