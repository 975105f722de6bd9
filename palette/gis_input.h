// What GIS exports carry beside their pixels (GDAL's no-data value), and the
// commands morvalen-palette prints for data that is not yet an
// image of a map (dim 16-bit imagery, elevation models).
#pragma once

#include <string>

#include <tiffio.h>

// GDAL's no-data value (tag 42113, text) of `tif` as a sample value of
// `bits`-bit unsigned samples. False when there is none, or when it is no
// value such a sample can hold (-9999 or nan in an 8-bit image).
bool read_nodata(TIFF* tif, unsigned bits, unsigned& value);

// Whether the GeoKey directory of `tif` says its grid is of latitudes and
// longitudes (GTModelTypeGeoKey: geographic).
bool on_latitude_longitude_grid(TIFF* tif);

// The lines, each beginning with a tab, that follow the refusal of a
// one-band image of elevations (floating-point or signed samples): the
// command that makes it an image for morvalen-palette, then morvalen-palette.
// On a latitude/longitude grid (`degrees`), heights in metres are scaled to
// degrees.
std::string elevation_hint(const std::string& inputname, const std::string& outputname, bool degrees);

// The warning for 16-bit samples that reach only `largest` (of 65535): the
// gdal_translate command that stretches the range of the fewest bits that
// hold them (0 to 4095 for 12 bits) to 8 bits, then morvalen-palette.
// `colours` colour samples a pixel, followed by alpha when `alpha`. With a
// no-data value (`nodata`), the colours go to 0 to 254 and no-data to 255,
// so that no pixel becomes no-data in the stretch.
std::string dim_samples_warning(const std::string& inputname, const std::string& outputname, unsigned largest,
                                unsigned colours, bool alpha, bool nodata);
