// Writes small TIFF files through libtiff for tests, fuzz seeds and benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>

struct TiffFixture {
    uint32_t width = 4;
    uint32_t height = 4;
    uint16_t bits = 8;
    uint16_t photometric = 3; // palette
    uint16_t samples = 1;
    uint16_t planar = 1;
    uint16_t compression = 1; // none
    uint32_t rowsperstrip = 0; // 0: libtiff's default
    uint32_t tilewidth = 0;    // non-zero: tiled
    uint32_t tilelength = 0;
    bool colormap = true;
    const char* mode = "w"; // libtiff's: byte order, classic or BigTIFF
    // ColorMap; empty means 2^bits distinct, non-black entries.
    std::vector<uint16_t> red, green, blue;
    // One value per sample, row by row; empty means all zero.
    std::vector<uint8_t> pixels;
};

// A colour table of 2^bits entries whose first `used` entries are non-black
// and the rest black.
void set_palette(TiffFixture& fixture, unsigned used);

// A palette image of the given size and depth whose first `colours` entries
// are in use; pixels all zero until set.
TiffFixture palette_fixture(uint32_t width, uint32_t height, uint16_t bits, unsigned colours);

// Writes the fixture; returns false (with libtiff's message) on failure.
// `moretags`, when given, sets further tags before the image is written.
bool write_tiff_fixture(const std::string& path, const TiffFixture& fixture,
                        const std::function<void(TIFF*)>& moretags = nullptr);
