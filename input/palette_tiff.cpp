/*
 * Turns a TIFF file name into a PaletteImage whose size, colour tables, colour count and depth are
 * settled, or ends the run with a message that names a way forward. Layout comes first, since the
 * bit depth sizes the colour table; the table is then brought to 16-bit form, counted, and only
 * then is a tiled file's layout tested. Size and layout problems are gathered into one message,
 * while too many colours or a bad tile layout are reported alone. chart_ready_palette puts an open
 * TIFF through the same layout, table and count tests but answers yes or no.
 */
#include "input/palette_tiff.h"

#include "driver/command_line.h"
#include "driver/report.h"
#include "input/georef.h"
#include "input/tiff_open.h"

namespace {

const char* const colour_hint =
    "\tTry max 128 colors.\n\tE.g. ImageMagick or graphicsmagick\n"
    "\tgm convert filein -colors 128 fileout\n\n";

// The image as a palette TIFF that keeps its GeoTIFF tags and leaves entry 0
// free, named after it.
std::string palette_command(const std::string& name)
{
    return "morvalen-palette " + shell_file_name(name) + " " + shell_file_name(replace_extension(name, "-palette.tif"));
}

// After the colour hint: the way that keeps a GeoTIFF's tags, which the
// hint's tools drop.
std::string palette_route(const std::string& name)
{
#ifdef MORVALEN_PALETTE_REPROJECTS
    // A file that places itself is charted in the same line.
    bool opened = false;
    // The file is opened a second time, by name, just to read its tags. Any status but mercator
    // falls through to the plain command, and the && keeps the chart step from running when the
    // palette step fails.
    if (read_georef(name, opened).status == GeorefStatus::mercator)
        return "\tOr keep its georeferencing: " + palette_command(name) + " && morvalen " +
               shell_file_name(replace_extension(name, "-palette.tif")) + "\n";
#endif
    return "\tOr keep its georeferencing: " + palette_command(name) + "\n";
}


void check_tile_layout(const PaletteImage& image)
{
    // TIFFGetField leaves its argument alone when a tag is absent, so these zeros are what the
    // test below catches.
    uint32_t tilewidth = 0;
    uint32_t tilelength = 0;
    TIFFGetField(image.tiff, TIFFTAG_TILEWIDTH, &tilewidth);
    TIFFGetField(image.tiff, TIFFTAG_TILELENGTH, &tilelength);
    const uint64_t tilebytes = TIFFTileSize64(image.tiff);
    // A band is one tile's height of full-width rows. At 65535 bytes a row, 4096 rows take
    // 268431360 bytes and fit under the limit of 268435456; 4112 rows do not. The 64-bit operands
    // keep the product from wrapping before it is compared.
    const uint64_t bandbytes = uint64_t(tilelength) * uint64_t(TIFFScanlineSize64(image.tiff));
    // A tile row has to fill whole bytes: 16 pixels of 1 bit make 2 bytes and pass, 5 pixels of 4
    // bits make 20 bits and are refused.
    if (tilewidth == 0 || tilelength == 0 || (uint64_t(tilewidth) * image.bitspersample) % 8 != 0 ||
        tilebytes == 0 || tilebytes > max_tile_bytes || bandbytes > max_tile_bytes) {
        fail(format_text("ERROR - Unsupported tile layout (tile width=%u,height=%u) in Tiff file \"%s\"\n",
                         tilewidth, tilelength, image.name.c_str()));
    }
}

// How the pixels are stored, with libtiff's defaults for what is not given.
void read_pixel_layout(TIFF* tif, PaletteImage& image)
{
    // A file without BITSPERSAMPLE reads as 1 bit. Where libtiff supplies no value, the field
    // keeps the 0 of a fresh PaletteImage, which as a photometric is not PHOTOMETRIC_PALETTE and
    // so gets refused.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &image.bitspersample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &image.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &image.planarconfig);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &image.samplesperpixel);
}

// The ColorMap as libtiff holds it, into image.red, green and blue; false
// when there is none.
bool read_colour_map(TIFF* tif, PaletteImage& image)
{
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr || green == nullptr ||
        blue == nullptr)
        return false;
    // Only the pointers are kept, so the tables last no longer than the open handle.
    image.red = red;
    image.green = green;
    image.blue = blue;
    return true;
}

// The refusals of a pixel layout that is not one palette sample of 1 to 8
// bits a pixel, in one plane.
std::string layout_problems(const PaletteImage& image)
{
    // An empty result means the layout is accepted. Problems add up: a 16-bit RGB file gets both
    // the BITSPERSAMPLE line and the PHOTOMETRIC line.
    std::string problems;
    if (image.bitspersample > 8)
        problems += "ERROR - Support only TIFF files with BITSPERSAMPLE max 8\n";
    if (image.photometric != PHOTOMETRIC_PALETTE) {
        problems += format_text("ERROR - No support for TIFF files with PHOTOMETRIC=%d (only images "
                                "containing color maps supported)\n",
                                image.photometric);
    }
    if (image.planarconfig != PLANARCONFIG_CONTIG) {
        problems += format_text("ERROR - No support for TIFF files with PLANARCONFIG=%d (only single "
                                "plane images supported)\n",
                                image.planarconfig);
    }
    // Only a palette image is worth the extra line; others are already refused.
    if (image.photometric == PHOTOMETRIC_PALETTE && image.samplesperpixel != 1) {
        problems += format_text("ERROR - No support for TIFF files with SAMPLESPERPIXEL=%d (only one "
                                "sample per pixel supported)\n",
                                image.samplesperpixel);
    }
    // Zero slips under the upper limit tested above, yet would give a table of 1 << 0 = 1 entry
    // while the colour count is at least 2.
    if (image.bitspersample == 0)
        problems += "ERROR - No support for TIFF files with BITSPERSAMPLE=0\n";
    return problems;
}

} // namespace

uint16_t depth_for_colours(uint16_t colourcount)
{
    // Starting at 1 gives even 0 or 1 colours one bit. 3 colours need 2 bits, 128 need 7 and 129
    // would need 8.
    uint16_t depth = 1;
    while ((1u << depth) < colourcount)
        ++depth;
    return depth;
}

bool colour_map_holds_bytes(const uint16_t* red, const uint16_t* green, const uint16_t* blue, size_t entries)
{
    // One value above 255 in any of the three tables settles the matter. An all-zero table counts
    // as bytes, and widening leaves it unchanged.
    for (size_t i = 0; i < entries; ++i) {
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255)
            return false;
    }
    return true;
}

uint16_t count_palette_colours(const PaletteImage& image)
{
    const unsigned n = 1u << image.bitspersample;
    // Returning here means a 1-bit image is counted without touching the tables.
    if (n <= 2)
        return 2;
    // With 4 bits and the first all-black entry at 5, the answer is 5; with none from 2 on, it is
    // 16. A real black at 2 or later ends the count too, which is why the image records
    // blackended.
    for (unsigned i = 2; i < n; ++i) {
        if (image.red[i] == 0 && image.green[i] == 0 && image.blue[i] == 0)
            return static_cast<uint16_t>(i);
    }
    return static_cast<uint16_t>(n);
}

std::string colour_zero_warning(const std::string& name)
{
    // The command is appended outside format_text, so a percent sign in the file name is not read
    // as a format there.
    return format_text("WARNING - Tiff file \"%s\" has pixels of palette entry 0: GDAL and QGIS show them in entry "
                       "1's colour\n",
                       name.c_str()) +
           "\tmorvalen-palette leaves entry 0 free: " + palette_command(name) + "\n";
}

bool chart_ready_palette(TIFF* tif)
{
    PaletteImage image;
    read_pixel_layout(tif, image);
    // The order matters: the layout test bounds the shift in the count, and the table must be
    // found before its entries are read. The table is not widened here, as the count only compares
    // with zero.
    return layout_problems(image).empty() && read_colour_map(tif, image) && count_palette_colours(image) <= 128;
}

void settle_colours(PaletteImage& image, unsigned colourcount)
{
    // Tested before narrowing to 16 bits, where 65537 would become 1 and pass.
    if (colourcount > 128)
        fail(format_text("ERROR - Too many colors for BSB format (%u > 128 max.)\n", colourcount) + colour_hint +
             palette_route(image.name));
    image.colourcount = static_cast<uint16_t>(colourcount);
    image.depth = depth_for_colours(image.colourcount);
}

PaletteImage open_palette_tiff(const std::string& name)
{
    PaletteImage image;
    // Returning the image keeps its colour pointers good: moving `widened` hands over the same
    // heap buffer.
    open_palette_tiff(name, image);
    return image;
}

std::string set_command(const std::string& name)
{
    // The slash is added before quoting, so it ends up inside the quotes.
    return "morvalen-set " + shell_file_name(name) + " " +
           shell_file_name(replace_extension(name, "-charts") + "/");
}

void open_palette_tiff(const std::string& name, PaletteImage& image, uint32_t largest)
{
    image.name = name;
    image.tiff = open_input_tiff(name);
    if (image.tiff == nullptr)
        fail(format_text("ERROR - Could not open Tiff file\"%s\"\n", name.c_str()));

    TIFF* tif = image.tiff;
    // Missing size tags leave the zeros of a fresh image, which are refused below.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.widthin);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.heightin);
    read_pixel_layout(tif, image);

    std::string problems;
    bool toolarge = false;
    if (image.widthin == 0 || image.heightin == 0) {
        problems += format_text("ERROR - Invalid image size (width=%u,height=%u)\n", image.widthin,
                                image.heightin);
    } else if (image.widthin > largest || image.heightin > largest) {
        problems += format_text("ERROR - Image too large for BSB format (width=%u,height=%u > %u max.)\n",
                                image.widthin, image.heightin, max_chart_size);
        toolarge = true;
    }
    problems += layout_problems(image);

    // The table is looked for only when nothing else is wrong, so its absence is not reported on
    // top of other problems.
    if (problems.empty() && !read_colour_map(tif, image))
        problems += "ERROR - No ColorMap in palette TIFF file\n";
    if (!problems.empty()) {
        // A map too large for one chart becomes a set of them.
        const std::string set = toolarge ? "\tOr make a set of charts from it: " + set_command(name) + "\n"
                                         : std::string();
        fail(problems + "ERROR - No color in image\n" + colour_hint + palette_route(name) + set);
    }

    // The checks above leave 1 to 8 bits, hence 2 to 256 entries.
    const size_t entries = size_t(1) << image.bitspersample;
    if (colour_map_holds_bytes(image.red, image.green, image.blue, entries)) {
        // Each byte b becomes b * 257, whose high byte is b: everything that
        // reads the table then reads it as it does a 16-bit one.
        image.widened = allocate_buffer<uint16_t>(3 * entries);
        // One buffer holds the three tables end to end. For 4 bits that is 48 values: red from 0,
        // green from 16, blue from 32.
        uint16_t* wide = image.widened.get();
        for (size_t i = 0; i < entries; ++i) {
            wide[i] = static_cast<uint16_t>(image.red[i] * 257u);
            wide[entries + i] = static_cast<uint16_t>(image.green[i] * 257u);
            wide[2 * entries + i] = static_cast<uint16_t>(image.blue[i] * 257u);
        }
        // Switched only after the loop, which still reads libtiff's tables through these pointers.
        image.red = wide;
        image.green = wide + entries;
        image.blue = wide + 2 * entries;
    }
    settle_colours(image, count_palette_colours(image));
    // True for 5 colours in a 4-bit table of 16, false when all 16 count. A 1-bit image has 2 of
    // 2, so false.
    image.blackended = image.colourcount < (1u << image.bitspersample);

    if (TIFFIsTiled(tif))
        check_tile_layout(image);
}
