// Reading any image libtiff decodes as bands of RGBA rows, composited over
// the background (white unless chosen), eight bits a channel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <tiffio.h>

struct SourceImage {
    TIFF* tiff = nullptr; // open for reading until the output is written
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 0;         // per sample: 1 to 8, or 16
    uint16_t samples = 0;      // per pixel
    uint16_t photometric = 0;  // 0 or 1 grey, 2 RGB, 3 palette
    uint16_t planar = 0;       // 1 contiguous, 2 separate planes
    uint16_t colourchannels = 0; // 3 for RGB, otherwise 1
    uint16_t alpha = 0;        // EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNASSALPHA or 0 for none
    // ColorMap of a palette image, 2^bits entries each, owned by libtiff.
    const uint16_t* red = nullptr;
    const uint16_t* green = nullptr;
    const uint16_t* blue = nullptr;
    uint32_t tilewidth = 0; // non-zero: tiled
    uint32_t tilelength = 0;
    // GDAL's no-data value: pixels whose colour samples all equal it are
    // the background, as fully transparent ones are.
    bool hasnodata = false;
    unsigned nodata = 0;
    // Set before opening: what no-data and transparent pixels become, and
    // the output that commands in messages name.
    std::array<uint8_t, 3> background{255, 255, 255};
    std::string outputname;
};

// Opens `name` and checks that its pixels can be read; into `image`, which
// holds the open handle as soon as there is one. Ends the run on failure.
void open_source_image(const std::string& name, SourceImage& image);

// Hands out the image band by band, from the first row down.
struct BandReader {
    SourceImage* image = nullptr;
    uint32_t bandrows = 0;     // rows in every band but perhaps the last
    size_t scanlinebytes = 0;  // one row of one plane, as libtiff decodes it
    uint16_t planes = 0;
    std::unique_ptr<uint8_t[]> raw;  // planes x bandrows decoded rows
    std::unique_ptr<uint8_t[]> tile; // one decoded tile
    // Tiles taller than a band are converted in slices of bandrows rows. The
    // row of tiles a slice lies in is held whole (planes x tilelength decoded
    // rows), or, for one tile across in one plane, the tile itself is kept:
    // each tile is decoded once.
    bool slices = false;
    std::unique_ptr<uint8_t[]> tilerow;
    uint32_t tilerowfirst = UINT32_MAX; // first image row held in tilerow
    uint32_t tilex = UINT32_MAX;        // the tile held in `tile`: its column, row and plane
    uint32_t tiley = UINT32_MAX;
    uint16_t tileplane = 0;
    // Eight-bit values of the ColorMap, or the scale of a grey or colour sample.
    std::unique_ptr<uint8_t[]> lut_red, lut_green, lut_blue;
    // The largest colour sample of the rows before `examined`, no-data
    // aside: kept for 16-bit MinIsBlack grey and RGB images only.
    unsigned largest = 0;
    uint32_t examined = 0;
};

BandReader make_band_reader(SourceImage& image);

// Decodes the band of rows starting at `first` (a multiple of bandrows) into
// `rgba`, which holds bandrows x width pixels of four bytes; returns the
// number of rows. A row libtiff cannot decode ends the run.
uint32_t read_band(BandReader& reader, uint32_t first, uint8_t* rgba);
