// Rewrites an 8-bit palette TIFF with another layout, pixels and colour table
// unchanged (GeoTIFF tags are dropped: morvalen takes the corners from its
// command line), as `tiffcp -c` would.
//
//   relayout IN OUT LAYOUT
//   LAYOUT: none | lzw | deflate (strips of libtiff's default size)
//           | tiled-lzw | tiled-deflate (256 x 256 tiles)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "palette_writer.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: relayout IN OUT none|lzw|deflate|tiled-lzw|tiled-deflate\n");
        return 2;
    }
    const std::string layout = argv[3];
    TIFFSetWarningHandler(nullptr); // the GeoTIFF tags it does not know
    TIFF* in = TIFFOpen(argv[1], "r");
    if (in == nullptr)
        return 1;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    if (bits != 8 || TIFFIsTiled(in) || !TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        std::fprintf(stderr, "relayout: %s is not an 8-bit palette TIFF in strips\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(in, pixels.data() + size_t(y) * width, y, 0) < 0)
            return 1;
    }
    const std::vector<uint16_t> r(red, red + 256), g(green, green + 256), b(blue, blue + 256);
    TIFFClose(in);

    PaletteLayout how;
    const bool deflate = layout == "deflate" || layout == "tiled-deflate";
    how.compression = layout == "none" ? COMPRESSION_NONE : deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_LZW;
    how.tile = layout.compare(0, 6, "tiled-") == 0 ? 256 : 0;
    const bool ok = write_palette_tiff(argv[2], width, height, r, g, b, how,
                                       [&](uint32_t x, uint32_t y) { return pixels[size_t(y) * width + x]; });
    return ok ? 0 : 1;
}
