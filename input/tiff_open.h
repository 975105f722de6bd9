// Opening an input TIFF for reading, with the GeoTIFF tags known to libtiff.
#pragma once

#include <string>

#include <tiffio.h>

// Opens `name` for reading, not memory-mapped, with libtiff's handlers in
// place and the GeoTIFF tags (pixel scale, tiepoints, transformation, GeoKey
// directory and its parameters) and GDAL's metadata and no-data tags
// registered, so that a GIS export reads without warnings and its
// georeferencing can be read. Null when libtiff
// cannot open it (libtiff has already said why). A tag that libtiff could
// not read (it warns of an "IO error during reading" and would go on
// without it) ends the run, naming the file and the tag.
TIFF* open_input_tiff(const std::string& name);

// The same, with libtiff's warnings and errors on this file kept silent: for
// a first look at a file that the run opens again, and reports on, later.
// Null, without a word, for a file with a tag that could not be read.
TIFF* open_input_tiff_quietly(const std::string& name);
