// The georeferencing a GeoTIFF carries: where its corners lie on WGS 84, when
// it is a Mercator grid the chart can use as it is.
#pragma once

#include <cstdint>
#include <string>

#include <tiffio.h>

#include "driver/command_line.h"

enum class GeorefStatus {
    none,      // no GeoTIFF tags at all
    mercator,  // a Mercator grid on WGS 84: corners known
    reproject, // a grid of another kind; reprojecting it makes it usable
    beyond,    // a usable grid whose corners pass the coordinate limits
    damaged,   // tags that do not make a grid and a coordinate system
};

// Columns and rows of the input, counted from the outer edge of its top-left
// pixel; fractions within a pixel.
struct PixelPosition {
    double col = 0;
    double row = 0;
};

struct GeoCorners {
    GeorefStatus status = GeorefStatus::none;
    // What the file holds, for messages: "a latitude/longitude grid (EPSG:4326)".
    std::string what;
    // The outer corners of the image on WGS 84 (mercator and beyond, and
    // `geographic` below): top-left as lat0/lon0, bottom-right as lat1/lon1.
    // Longitudes within +-180 for a grid less than a turn wide: across the
    // 180th meridian, lon0 is east of lon1.
    ChartCorners corners;
    uint32_t widthin = 0;
    uint32_t heightin = 0;
    // A palette image that can become a chart as it is (chart_ready_palette).
    bool paletteready = false;
    // A latitude/longitude grid (reproject) whose corners are known, in
    // `corners`, in degrees.
    bool geographic = false;

    // The grid, in metres: x = x0 + col * dx, y = y0 + row * dy.
    double x0 = 0, y0 = 0, dx = 0, dy = 0;
    // The projection: x = false_easting + radius * (lon - central_meridian),
    // y = false_northing + radius * psi(lat), radius = semi-major axis times
    // the scale on the equator.
    bool spherical = false;
    double central_meridian = 0; // degrees
    double radius = 0;
    double false_easting = 0;
    double false_northing = 0;
};

// How the GeoKeys are understood: the grids GIS software commonly exports
// from the keys themselves, everything else through libgeotiff's GTIFGetDefn,
// which looks each EPSG code up in PROJ's database; or everything that way.
enum class KeyReading { known_first, database };

// Reads the georeferencing of an open TIFF. Never ends the run: whatever the
// tags hold, the answer is one of the statuses.
GeoCorners read_georef(TIFF* tif, KeyReading reading = KeyReading::known_first);

// The same for a file, opened and closed here without a word from libtiff.
// `opened` tells whether it opened as a TIFF at all.
GeoCorners read_georef(const std::string& name, bool& opened);

struct GeoPoint {
    double lat = 0;
    double lon = 0;
};

// Where position (col, row) of the file's pixels, counted as PixelPosition
// is, lies on WGS 84 (mercator and beyond); the longitude within +-180.
GeoPoint grid_point(const GeoCorners& geo, double col, double row);

// Where a point (degrees) falls in the file's pixels (mercator and beyond).
PixelPosition pixel_position(const GeoCorners& geo, double lat, double lon);

// Corners in the order to type them: "48 -5 47 -4".
std::string corner_text(const ChartCorners& corners);

// True when both corners lie within one input pixel of the file's own.
bool corners_agree(const GeoCorners& geo, const ChartCorners& corners);

// What a file whose georeferencing cannot give the chart's corners gets told:
// an error when it was to give them, a warning when the corners were typed;
// `chartmade` false for the warning after the message of a refusal, which
// says nothing of a chart made.
std::string georef_problem(bool cornersgiven, const std::string& name, const GeoCorners& geo,
                           bool chartmade = true);

// The warning for typed corners that disagree with the file's.
std::string corner_mismatch(const std::string& name, const GeoCorners& geo);
