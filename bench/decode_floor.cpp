// The floor for any converter that must read every row: open the TIFF through
// libtiff and decode each row once (strips by scanline, tiles a band at a
// time), doing nothing else. With --buffered, the file is read through
// morvalen's own read-ahead instead of libtiff's seek and read per strip or
// tile: what decoding alone costs morvalen.
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "input/buffered_tiff.h"

int main(int argc, char** argv)
{
    const bool buffered = argc == 3 && std::strcmp(argv[1], "--buffered") == 0;
    if (argc != 2 && !buffered) {
        std::fprintf(stderr, "usage: decode_floor [--buffered] INPUT.tif\n");
        return 2;
    }
    // Read, not memory-mapped, as morvalen reads its input.
    const char* name = argv[argc - 1];
    TIFF* tif = buffered ? open_buffered_tiff(name, "rbm", nullptr) : TIFFOpen(name, "rbm");
    if (tif == nullptr)
        return 1;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    unsigned sum = 0; // keeps the reads from being optimised away
    if (TIFFIsTiled(tif)) {
        uint32_t width = 0, tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize64(tif)));
        for (uint32_t y = 0; y < height; y += th) {
            for (uint32_t x = 0; x < width; x += tw) {
                if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0)
                    return 1;
                sum += tile[0];
            }
        }
    } else {
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tif)));
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0)
                return 1;
            sum += row[0];
        }
    }
    TIFFClose(tif);
    return sum == 0xFFFFFFFFu ? 3 : 0;
}
