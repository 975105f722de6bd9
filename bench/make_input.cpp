// Writes a large benchmark input: the sample map scaled up (nearest
// neighbour, so its runs stay as long as a real chart's) and tiled to the
// requested size, or a worst case where no two neighbouring pixels are equal.
// Prints the corners that give the image its exact Mercator proportions.
//
//   make_input SAMPLE OUT WIDTH HEIGHT LAYOUT [worst]
//   LAYOUT: none | lzw | deflate | strips4 (LZW, four rows a strip) | tiled (LZW, 256 x 256)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "geometry/mercator.h"
#include "palette_writer.h"

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: make_input SAMPLE OUT WIDTH HEIGHT none|lzw|deflate|strips4|tiled [worst]\n");
        return 2;
    }
    const uint32_t width = static_cast<uint32_t>(std::stoul(argv[3]));
    const uint32_t height = static_cast<uint32_t>(std::stoul(argv[4]));
    const std::string layout = argv[5];
    const bool worst = argc > 6 && std::strcmp(argv[6], "worst") == 0;

    TIFF* sample = TIFFOpen(argv[1], "r");
    if (sample == nullptr)
        return 1;
    uint32_t sw = 0, sh = 0;
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    TIFFGetField(sample, TIFFTAG_IMAGEWIDTH, &sw);
    TIFFGetField(sample, TIFFTAG_IMAGELENGTH, &sh);
    TIFFGetField(sample, TIFFTAG_COLORMAP, &red, &green, &blue);
    std::vector<uint8_t> pixels(size_t(sw) * sh);
    for (uint32_t y = 0; y < sh; ++y)
        TIFFReadScanline(sample, pixels.data() + size_t(y) * sw, y, 0);
    std::vector<uint16_t> r(red, red + 256), g(green, green + 256), b(blue, blue + 256);
    TIFFClose(sample);

    PaletteLayout how;
    how.compression = layout == "none" ? COMPRESSION_NONE
                      : layout == "deflate" ? COMPRESSION_ADOBE_DEFLATE
                                            : COMPRESSION_LZW;
    how.rowsperstrip = layout == "strips4" ? 4 : 0;
    how.tile = layout == "tiled" ? 256 : 0;

    // Scaled up four times, then repeated.
    const uint32_t scale = 4;
    const auto pixel = [&](uint32_t x, uint32_t y) -> uint8_t {
        if (worst)
            return static_cast<uint8_t>(1 + (x + (y & 1)) % 8); // 1..8: every neighbour differs
        return pixels[size_t(y / scale % sh) * sw + x / scale % sw];
    };
    const bool ok = write_palette_tiff(argv[2], width, height, r, g, b, how, pixel);
    if (!ok)
        return 1;

    // Corners: 60 N, 10 E at the top left, two hundredths of a degree of
    // longitude per hundred pixels, the latitude span from the proportions.
    const double lat0 = 60;
    const double lon0 = 10;
    const double lon1 = lon0 + width * 0.0002;
    const double dy = (radians(lon1) - radians(lon0)) * height / width;
    const double lat1 = mercator_latitude(mercator_y(lat0) - dy);
    std::printf("%.10f %.10f %.10f %.10f\n", lat0, lon0, lat1, lon1);
    return 0;
}
