/*
 * Reads two facts from a GIS export's tags and builds the text of the shell commands offered for
 * data that is not yet fit to colour. The functions share no state: the callers pass what they
 * found, such as the largest sample or whether the grid is in degrees, to the ones that write the
 * advice.
 */
#include "palette/gis_input.h"

#include <cmath>
#include <cstdlib>

#include <xtiffio.h>

#include "driver/command_line.h"
#include "driver/report.h"

namespace {

// GDAL's no-data tag; input/tiff_open registers it.
constexpr uint32_t tag_gdal_nodata = 42113;

} // namespace

// `value` is written only on success. `bits` must be below the width of unsigned, for the shift
// that gives the largest sample.
bool read_nodata(TIFF* tif, unsigned bits, unsigned& value)
{
    const char* text = nullptr;
    if (!TIFFGetField(tif, tag_gdal_nodata, &text) || text == nullptr)
        return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    while (end != text && (*end == ' ' || *end == '\t' || *end == '\n'))
        ++end;
    // Written as !(v >= 0) so that nan, which fails every comparison, is refused along with
    // negatives. Infinity passes the floor test but not the last one. For 8 bits, "255 " gives
    // 255, while "256", "0.5" and "12x" are refused.
    if (end == text || *end != '\0' || !(v >= 0) || v != std::floor(v) || v > double((1u << bits) - 1))
        return false;
    value = static_cast<unsigned>(v);
    return true;
}

bool on_latitude_longitude_grid(TIFF* tif)
{
    constexpr uint16_t model_type_key = 1024;
    constexpr uint16_t model_type_geographic = 2;
    uint16_t count = 0;
    const uint16_t* keys = nullptr;
    // `count` is the tag's real length, and bounds the loop below instead of the number of keys
    // that the header claims.
    if (!TIFFGetField(tif, TIFFTAG_GEOKEYDIRECTORY, &count, &keys) || keys == nullptr || count < 4)
        return false;
    // A header of four values, then four a key: id, location, count, value.
    for (size_t at = 4; at + 4 <= count; at += 4) {
        // The first such key decides. Location 0 means that the fourth value is the key's value
        // itself and not an offset.
        if (keys[at] == model_type_key)
            return keys[at + 1] == 0 && keys[at + 3] == model_type_geographic;
    }
    return false;
}

std::string elevation_hint(const std::string& inputname, const std::string& outputname, bool degrees)
{
    // The first command writes this file and the second reads it, joined by && so that a failed
    // shading stops there.
    const std::string shaded = replace_extension(inputname, "-hillshade.tif");
    // A degree of latitude is 111 120 metres.
    const std::string scale = degrees ? "-s 111120 " : "";
    return "\tShade it into an image first: gdaldem hillshade -compute_edges " + scale + shell_file_name(inputname) + " " +
           shell_file_name(shaded) + " && morvalen-palette " + shell_file_name(shaded) + " " + shell_file_name(outputname) +
           "\n\t(or colour it by height with gdaldem color-relief: see man morvalen-palette)\n";
}

std::string dim_samples_warning(const std::string& inputname, const std::string& outputname, unsigned largest,
                                unsigned colours, bool alpha, bool nodata)
{
    // The range of the fewest bits that hold the samples (4095 for 12-bit
    // imagery): the image's own colours, as its maker meant them.
    unsigned range = 255;
    // For a largest sample of 4000 this goes 255, 511, 1023, 2047, 4095. It never starts below
    // 255, so darker images are not stretched further.
    while (range < largest)
        range = range * 2 + 1;
    // One level is given up so that 255 is left to no-data alone.
    const unsigned top = nodata ? 254 : 255;
    std::string scale;
    if (!alpha) {
        // One -scale serves all bands. With alpha each band needs its own: three colours up to
        // 4095 give -scale_1 to -scale_3 from 0 4095, and -scale_4 from 0 65535.
        scale = format_text("-scale 0 %u 0 %u", range, top);
    } else {
        // Alpha keeps its full range.
        for (unsigned band = 1; band <= colours; ++band)
            scale += format_text("-scale_%u 0 %u 0 %u ", band, range, top);
        scale += format_text("-scale_%u 0 65535 0 255", colours + 1);
    }
    if (nodata)
        scale += " -a_nodata 255";
    const std::string stretched = replace_extension(inputname, "-8bit.tif");
    return format_text("WARNING - %s: its 16-bit samples reach only %u of 65535: the output is dark\n",
                       inputname.c_str(), largest) +
           "\tStretch them first: gdal_translate -ot Byte " + scale + " " + shell_file_name(inputname) + " " +
           shell_file_name(stretched) + " && morvalen-palette " + shell_file_name(stretched) + " " +
           shell_file_name(outputname) + "\n";
}
