// The GeoTIFF tags that place the image, read once from the open input and
// checked as libgeotiff reads them before they go into the output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

struct GeoTiffTags {
    std::vector<double> pixelscale;
    std::vector<double> tiepoints;
    std::vector<double> transformation;
    std::vector<uint16_t> keys; // GeoKeyDirectory
    std::vector<double> doubleparams;
    bool hasascii = false;
    std::string ascii; // GeoAsciiParams, all its bytes
};

// What is wrong with the GeoKey directory of `tags`, where libgeotiff or a
// reader of its keys would go wrong: its header, a count of keys past the
// tag's values, a key that points past GeoDoubleParams or GeoAsciiParams or
// into a tag that holds no keys, a key given twice or in values of the wrong
// type, a directory libgeotiff cannot parse. Empty when it is sound or absent.
std::string geokey_directory_problem(const GeoTiffTags& tags);

// The GeoTIFF tags of `tif`, opened by open_input_tiff_counting_geoascii.
// When its GeoKey directory is damaged, none: a warning names what is wrong
// and gives the command that charts `outputname` with the corners typed.
GeoTiffTags read_geotiff_tags(TIFF* tif, const std::string& inputname, const std::string& outputname);

// Sets `tags` on an output opened by create_output_tiff; false when libtiff
// refuses one.
bool set_geotiff_tags(TIFF* out, const GeoTiffTags& tags);
