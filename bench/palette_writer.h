// Writing the benchmarks' 8-bit palette TIFFs in a chosen layout.
#pragma once

#include <cstdint>
#include <vector>

#include <tiffio.h>

// How the pixels are stored: compression, and strips of `rowsperstrip` rows
// (0: libtiff's default) or square tiles of `tile` pixels (0: strips).
struct PaletteLayout {
    uint16_t compression = COMPRESSION_LZW;
    uint32_t rowsperstrip = 0;
    uint32_t tile = 0;
};

// Writes a width x height palette image with the 256-entry colour table
// red, green, blue; pixel(x, y) gives each pixel. False on any failure.
template <class Pixel>
bool write_palette_tiff(const char* path, uint32_t width, uint32_t height, std::vector<uint16_t> red,
                        std::vector<uint16_t> green, std::vector<uint16_t> blue, const PaletteLayout& layout,
                        Pixel pixel)
{
    TIFF* out = TIFFOpen(path, width * uint64_t(height) > 3500000000ull ? "w8" : "w");
    if (out == nullptr)
        return false;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    TIFFSetField(out, TIFFTAG_COMPRESSION, layout.compression);
    bool ok = true;
    if (layout.tile != 0) {
        const uint32_t side = layout.tile;
        TIFFSetField(out, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(out, TIFFTAG_TILELENGTH, side);
        std::vector<uint8_t> tile(size_t(side) * side);
        for (uint32_t y0 = 0; y0 < height && ok; y0 += side) {
            for (uint32_t x0 = 0; x0 < width && ok; x0 += side) {
                for (uint32_t y = 0; y < side; ++y) {
                    for (uint32_t x = 0; x < side; ++x) {
                        const bool inside = x0 + x < width && y0 + y < height;
                        tile[size_t(y) * side + x] = inside ? pixel(x0 + x, y0 + y) : 0;
                    }
                }
                ok = TIFFWriteTile(out, tile.data(), x0, y0, 0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP,
                     layout.rowsperstrip != 0 ? layout.rowsperstrip : TIFFDefaultStripSize(out, 0));
        std::vector<uint8_t> row(width);
        for (uint32_t y = 0; y < height && ok; ++y) {
            for (uint32_t x = 0; x < width; ++x)
                row[x] = pixel(x, y);
            ok = TIFFWriteScanline(out, row.data(), y, 0) >= 0;
        }
    }
    TIFFClose(out);
    return ok;
}
