// The GeoTIFF tags of a new grid, for an output whose grid is not the
// input's: a one-pixel TIFF held in memory that carries them, from which the
// output takes its tags as it takes an input's.
#pragma once

#include <cstdint>
#include <string>

#include <tiffio.h>

// A grid on a Mercator on WGS 84 (World Mercator, EPSG:3395, when its
// central meridian is 0), pixel is area: x = x0 + col * pixel,
// y = y0 - row * pixel, in metres.
struct MercatorGrid {
    double central_meridian = 0; // degrees
    double x0 = 0;
    double y0 = 0;
    double pixel = 0;
};

struct TagCarrier {
    std::string bytes; // the TIFF
    uint64_t at = 0;   // where it is read or written
    TIFF* tiff = nullptr;
};

// Makes `carrier` a TIFF open for reading with the tags of `grid` (none for
// a null grid), whose descriptor is `input_fd` (an output that is that file
// is refused). Null when libtiff cannot make it.
TIFF* open_tag_carrier(TagCarrier& carrier, const MercatorGrid* grid, int input_fd);
