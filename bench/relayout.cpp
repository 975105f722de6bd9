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

    TIFF* out = TIFFOpen(argv[2], "w");
    if (out == nullptr)
        return 1;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    const bool deflate = layout == "deflate" || layout == "tiled-deflate";
    const bool tiled = layout.compare(0, 6, "tiled-") == 0;
    TIFFSetField(out, TIFFTAG_COMPRESSION,
                 layout == "none" ? COMPRESSION_NONE : deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_LZW);
    bool ok = true;
    if (tiled) {
        const uint32_t side = 256;
        TIFFSetField(out, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(out, TIFFTAG_TILELENGTH, side);
        std::vector<uint8_t> tile(side * side);
        for (uint32_t y0 = 0; y0 < height && ok; y0 += side) {
            for (uint32_t x0 = 0; x0 < width && ok; x0 += side) {
                for (uint32_t y = 0; y < side; ++y) {
                    for (uint32_t x = 0; x < side; ++x) {
                        const bool inside = x0 + x < width && y0 + y < height;
                        tile[y * side + x] = inside ? pixels[size_t(y0 + y) * width + x0 + x] : 0;
                    }
                }
                ok = TIFFWriteTile(out, tile.data(), x0, y0, 0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
        for (uint32_t y = 0; y < height && ok; ++y)
            ok = TIFFWriteScanline(out, pixels.data() + size_t(y) * width, y, 0) >= 0;
    }
    TIFFClose(out);
    return ok ? 0 : 1;
}
