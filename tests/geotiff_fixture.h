// Writes GeoTIFF fixtures: a palette image with its georeferencing, the keys
// through libgeotiff, or a GeoKey directory as given for damaged files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tiff_fixture.h"

struct GeoTiffFixture {
    TiffFixture image;
    std::vector<double> pixelscale;     // ModelPixelScale: sx, sy, sz
    std::vector<double> tiepoints;      // ModelTiepoint: i, j, k, x, y, z, ...
    std::vector<double> transformation; // ModelTransformation: 16 values
    std::vector<std::pair<int, int>> shortkeys;
    std::vector<std::pair<int, double>> doublekeys;
    std::vector<std::pair<int, std::vector<double>>> doublearrays; // keys of several doubles
    std::vector<std::pair<int, std::string>> asciikeys;
    // Written as they are when `rawdirectory` is not empty, in place of the keys.
    std::vector<uint16_t> rawdirectory;
    std::vector<double> rawdoubles;
    std::string rawascii;
};

// A north-up grid whose top-left pixel corner is at (x0, y0) in metres, of
// pixels dx by dy metres, on the projected system `pcs` (EPSG), pixel is area.
GeoTiffFixture projected_fixture(const TiffFixture& image, int pcs, double x0, double y0, double dx, double dy);

bool write_geotiff_fixture(const std::string& path, const GeoTiffFixture& fixture);
