// Opening and checking a palette TIFF, counting its colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <tiffio.h>

// Largest width or height a chart can record: sizes, row numbers and run
// lengths are 16-bit quantities in the format.
constexpr uint32_t max_chart_size = 65535;

// The tile sizes libtiff reports are trusted only this far, in both
// programs: a decoded tile, or a band of tiles held while its rows are handed
// out, takes at most this much.
constexpr uint64_t max_tile_bytes = uint64_t(256) << 20;

struct PaletteImage {
    TIFF* tiff = nullptr; // open for reading until the raster is written
    std::string name;
    uint32_t widthin = 0;
    uint32_t heightin = 0;
    uint16_t bitspersample = 0;
    uint16_t photometric = 0;
    uint16_t planarconfig = 0;
    uint16_t samplesperpixel = 0;
    // ColorMap, 2^bitspersample entries each, owned by libtiff; or, for a
    // table of 8-bit values, the table widened to 16 bits in `widened`.
    const uint16_t* red = nullptr;
    const uint16_t* green = nullptr;
    const uint16_t* blue = nullptr;
    std::unique_ptr<uint16_t[]> widened;
    uint16_t colourcount = 0;
    uint16_t depth = 0;
    // The count ended at an all-black entry, taken for the first free slot:
    // a pixel that uses it or an entry after it shows that it was a colour.
    bool blackended = false;
};

// Opens `name` and runs every check; returns only an image that can become a
// chart, otherwise reports and ends the run.
PaletteImage open_palette_tiff(const std::string& name);

// The same, into `image`, which holds the open handle as soon as there is
// one (so that a caller that regains control after a failure can close it).
// An image wider or taller than `largest` is refused (morvalen-set reads
// maps of any size and cuts them into charts).
void open_palette_tiff(const std::string& name, PaletteImage& image, uint32_t largest = max_chart_size);

// The command that makes a set of charts of a map: morvalen-set 'bay.tif'
// 'bay-charts/'.
std::string set_command(const std::string& name);

// Whether a ColorMap of `entries` entries a colour holds 8-bit values: none
// is above 255. Older software writes such tables; libtiff's own tools and
// GDAL take each value as the colour's byte. Any other table holds 16-bit
// values, whose high byte is the colour's.
bool colour_map_holds_bytes(const uint16_t* red, const uint16_t* green, const uint16_t* blue, size_t entries);

// Whether the pixels of an open TIFF are a palette image that can become a
// chart as it is: one sample of 1 to 8 bits, stored contiguously, with a
// colour table of at most 128 entries in use. Anything else needs
// morvalen-palette first.
bool chart_ready_palette(TIFF* tif);

// Entries 0 and 1 always count; the first all-black entry from 2 on ends the
// count. Needs bitspersample <= 8 and a colour table when bitspersample > 1.
uint16_t count_palette_colours(const PaletteImage& image);

// Sets colourcount and depth; more than 128 colours are refused with the
// colour hint and end the run.
void settle_colours(PaletteImage& image, unsigned colourcount);

// For a chart whose pixels use colour 0, which GDAL (and so QGIS) shows in
// colour 1's colour.
std::string colour_zero_warning(const std::string& name);

// Bits per chart pixel: ceil(log2(colourcount)), at least 1.
uint16_t depth_for_colours(uint16_t colourcount);
