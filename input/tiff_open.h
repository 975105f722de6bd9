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

// open_input_tiff, with GeoASCIIParams read with its length, all its bytes
// (a NUL inside kept): TIFFGetField(tif, TIFFTAG_GEOASCIIPARAMS, uint32_t*
// count, const char** text). Not for libgeotiff's GTIFNew, which reads the
// tag as a C string.
TIFF* open_input_tiff_counting_geoascii(const std::string& name);

// Opens a TIFF named `name` for writing through libtiff's client procedures
// on `handle`, with the GeoTIFF tags known; GeoASCIIParams is set with its
// length: TIFFSetField(tif, TIFFTAG_GEOASCIIPARAMS, uint32_t count, const
// char* text).
TIFF* create_output_tiff(const std::string& name, thandle_t handle, TIFFReadWriteProc read, TIFFReadWriteProc write,
                         TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size);

// PhotometricInterpretation as the file's current directory records it (a
// SHORT), into `photometric`; false when it has none or it cannot be read.
// libtiff itself reports a palette image without a ColorMap, of 8 bits or
// more, as greyscale (or RGB).
bool read_stored_photometric(TIFF* tif, uint16_t& photometric);
