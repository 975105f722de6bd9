// Elevations shaded into an image of a map: GDAL's hillshade for the relief,
// sea and land told apart by height (0 and below is sea).
#pragma once

#include <string>

#include <gdal.h>

// A new in-memory dataset the size of `dem`, placed as it is: one band of
// entries of a colour table, 0 for no data (nodata), 1 for the sea, 2 to 255
// the land from shadow to light. `degrees`: the grid is of latitudes and
// longitudes, the heights in metres. Null, with GDAL's reason in `error`,
// when it cannot be made.
GDALDatasetH shade_elevations(GDALDatasetH dem, bool degrees, std::string& error);
