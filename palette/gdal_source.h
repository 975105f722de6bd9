// Reading through GDAL what libtiff's reading cannot take as it is: any
// raster format GDAL reads, on any grid, put on a Mercator grid on WGS 84 in
// bands of rows as the colours are chosen. The reading itself
// (palette/gdal_source.cpp) is a library of its own, morvalen-palette-gdal,
// loaded by the runs that need it (palette/gdal_route.cpp). A build without
// GDAL (MORVALEN_GDAL off) has the same calls, and reads TIFFs only.
#pragma once

#include <string>

struct PaletteOptions;
struct PaletteRun;

// Makes the output through GDAL and returns true when the input is not a
// TIFF that the libtiff reading takes as it is (a Mercator grid on WGS 84,
// or no grid at all), or when --srs, --width or --resampling asks for the
// reprojection. False, having done nothing, otherwise. Ends the run on
// failure.
bool take_through_gdal(const PaletteOptions& options, PaletteRun& run);

// Refuses options that the build cannot use, or values it does not know.
void check_gdal_options(const PaletteOptions& options);

// GDAL's resamplings, as --resampling names them.
constexpr const char* resampling_names[] = {"near", "bilinear", "cubic", "cubicspline", "lanczos", "average", "mode"};

// The reading through GDAL, in its library: makes the output and returns 1,
// or returns 0 having done nothing when GDAL cannot open the input, or when
// it is a TIFF without GeoTIFF tags (`tiffnogrid`) that its world file puts
// on no other grid than Mercator. Ends the run on failure.
extern "C" {
typedef int GdalReading(const PaletteOptions* options, PaletteRun* run, int tiffnogrid);
GdalReading morvalen_palette_through_gdal;
}
constexpr const char* gdal_reading_symbol = "morvalen_palette_through_gdal";

// The paragraph of --help on reading through GDAL, and its options' lines:
// empty without GDAL.
std::string gdal_help_text();
std::string gdal_options_help_text();
